/*
 * Checks how a session, together with the records in its conversation directory, becomes the
 * command-line arguments that resume or start its harness. The persona helper builds sessions with
 * a random id, writeRecord puts JSON below the directory for that id, and argumentsOf asks the
 * adapter for the result. Some tests rewrite the record of one session step by step, so their
 * order matters: each expectation rests on the files left by the lines before it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/PersonaResumeAdapter.h"

using namespace VelmarRuntime;
using VelmarCore::AgentSession;
using VelmarCore::PersonaConversation;
using VelmarCore::UUID;
using Arguments = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

AgentSession persona(std::optional<std::string> harness, std::optional<std::string> resume,
                     std::optional<std::int64_t> major = std::nullopt, std::optional<bool> assistant = std::nullopt,
                     bool withPersona = true) {
    return AgentSession(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/true", UUID::random(),
                        withPersona ? std::optional(UUID::random()) : std::nullopt, harness, resume, std::nullopt,
                        std::nullopt, std::nullopt, major, std::nullopt, std::nullopt, std::nullopt, assistant);
}

// Opening the stream truncates, so a second call replaces the record instead of merging into it.
// The name may contain a subdirectory, which is created as well.
void writeRecord(const AgentSession& session, const VelmarCore::JSON& record, const char* name = "conversation.json") {
    const fs::path path = PersonaConversation::directory(session.id()) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << record.dump();
}

// The session must name a harness, since harnessID is dereferenced here. major is passed
// separately from the version stored in the session, so a test can leave the latter empty.
std::expected<Arguments, PersonaResumeError> argumentsOf(const AgentSession& s,
                                                         std::optional<std::int64_t> major = std::nullopt) {
    return PersonaResumeAdapter::arguments(*s.harnessID(), s, major);
}

}  // namespace

TEST(PersonaResumeAdapter, ArgumentsWithoutARecord) {
    VelmarTesting::TemporaryHome home;
    const std::string uuid = UUID::random().lowercaseString();
    // Claude can be told which id to use, so a new conversation takes the session's own id in
    // lower case. Codex, gemini and unversioned opencode get no arguments when there is nothing to
    // resume.
    auto fresh = persona("claude", std::nullopt);
    EXPECT_EQ(argumentsOf(fresh), (Arguments{"--session-id", fresh.id().lowercaseString()}));

    struct Case {
        const char* harness;
        std::optional<std::string> id;
        std::optional<std::int64_t> major;
        Arguments expected;
    } cases[] = {
        {"claude", "abc_123", {}, {"--resume", "abc_123"}},
        {"claude", uuid, {}, {"--resume", uuid}},
        {"codex", std::nullopt, {}, {}},
        {"codex", "t-1", {}, {"resume", "t-1"}},
        {"gemini", std::nullopt, {}, {}},
        {"gemini", "g1", {}, {"--resume", "g1"}},
        {"opencode", std::nullopt, {}, {}},
        {"opencode", "ses_1", {}, {"--session", "ses_1"}},
        {"opencode", "ses_1", 1, {"--session", "ses_1"}},
        {"opencode", "ses_1", 2, {"--standalone", "--session", "ses_1"}},
    };
    for (const auto& c : cases) {
        auto result = argumentsOf(persona(c.harness, c.id), c.major);
        ASSERT_TRUE(result) << c.harness;
        EXPECT_EQ(*result, c.expected) << c.harness << " " << c.id.value_or("-");
    }

    // Version 2 gets an id even for a new conversation: 13 characters of prefix and 32 hex digits,
    // 45 in all. The search starts at index 13 and so rejects hyphens and capitals in the id part.
    auto v2 = argumentsOf(persona("opencode", std::nullopt), 2);
    ASSERT_TRUE(v2);
    ASSERT_EQ(v2->size(), 3u);
    EXPECT_TRUE((*v2)[2].starts_with("ses_velmarix_"));
    EXPECT_EQ((*v2)[2].size(), 45u);
    EXPECT_EQ((*v2)[2].find_first_not_of("0123456789abcdef", 13), std::string::npos);
}

TEST(PersonaResumeAdapter, Refusals) {
    VelmarTesting::TemporaryHome home;
    const auto failure = [](const auto& result) {
        return result ? std::nullopt : std::optional(std::get<PersonaActivationFailure>(result.error()));
    };
    EXPECT_EQ(failure(argumentsOf(persona("opencode", "abc"), 2)), PersonaActivationFailure::missingConversation);
    // A space or a length of 161 makes an id unusable, and the session is refused rather than
    // started without its conversation.
    EXPECT_EQ(failure(argumentsOf(persona("gemini", "bad id"))), PersonaActivationFailure::missingConversation);
    EXPECT_EQ(failure(argumentsOf(persona("codex", std::string(161, 'a')))), PersonaActivationFailure::missingConversation);
    EXPECT_EQ(failure(argumentsOf(persona("aider", std::nullopt))), PersonaActivationFailure::unsupportedHarness);
    EXPECT_EQ(failure(argumentsOf(persona("aider", "x1"))), PersonaActivationFailure::unsupportedHarness);
    // The harness has to be supported only for a persona: without one, aider gets no arguments and
    // its id x1 is ignored.
    EXPECT_EQ(argumentsOf(persona("aider", "x1", {}, {}, false)), Arguments{});
    EXPECT_FALSE(PersonaResumeAdapter::supports("Claude"));
    EXPECT_TRUE(PersonaResumeAdapter::supports("opencode"));
    EXPECT_EQ(localizationKey(PersonaActivationFailure::alreadyStarting), "persona.activation_error");
}

TEST(PersonaResumeAdapter, ClaudeStartsAConversationThatNeverBegan) {
    VelmarTesting::TemporaryHome home;
    const std::string id = UUID::random().lowercaseString();
    auto session = persona("claude", id);
    const fs::path transcript = home.root() / (id + ".jsonl");

    // A pending record means the conversation never began, so Claude must create it under the same
    // id instead of resuming it. A record for another id says nothing about this one, and resume
    // stays the default.
    writeRecord(session, {{"sessionID", id}, {"pending", true}});
    EXPECT_EQ(argumentsOf(session), (Arguments{"--session-id", id}));
    writeRecord(session, {{"sessionID", "other"}, {"pending", true}});
    EXPECT_EQ(argumentsOf(session), (Arguments{"--resume", id}));

    // Now the transcript decides: as long as the file named after the id is missing, the
    // conversation counts as never begun.
    writeRecord(session, {{"sessionID", id}, {"transcriptPath", transcript.string()}});
    EXPECT_EQ(argumentsOf(session), (Arguments{"--session-id", id}));
    std::ofstream(transcript) << "{}\n";
    EXPECT_EQ(argumentsOf(session), (Arguments{"--resume", id}));

    // Another name or a relative path is not this conversation's transcript.
    for (const std::string& path : {(home.root() / "other.jsonl").string(), id + ".jsonl"}) {
        writeRecord(session, {{"sessionID", id}, {"transcriptPath", path}});
        EXPECT_EQ(argumentsOf(session), (Arguments{"--resume", id})) << path;
    }

    // A transcript that cannot be checked is an error, not a fresh start.
    const fs::path blocked = home.root() / "plain-file" / (id + ".jsonl");
    std::ofstream(home.root() / "plain-file") << "x";
    writeRecord(session, {{"sessionID", id}, {"transcriptPath", blocked.string()}});
    auto result = argumentsOf(session);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<CommandFailure>(result.error()).code, ENOTDIR);
}

TEST(PersonaResumeAdapter, CodexThroughTheAssistantBridgeWaitsForItsPendingConversation) {
    VelmarTesting::TemporaryHome home;
    auto assistant = persona("codex", "thread-1", {}, true);
    writeRecord(assistant, {{"sessionID", "thread-1"}, {"pending", true}});
    EXPECT_EQ(argumentsOf(assistant), Arguments{});
    writeRecord(assistant, {{"sessionID", "thread-1"}, {"pending", false}});
    EXPECT_EQ(argumentsOf(assistant), (Arguments{"resume", "thread-1"}));

    // A terminal session counts as bridge-run through its launch record.
    auto terminal = persona("codex", "thread-2");
    writeRecord(terminal, {{"sessionID", "thread-2"}, {"pending", true}});
    EXPECT_EQ(argumentsOf(terminal), (Arguments{"resume", "thread-2"}));
    VelmarCore::AssistantLaunchInfo info{UUID::random(), terminal.id(), UUID::random(), "codex", "/x", std::nullopt};
    const fs::path launch = PersonaConversation::directory(terminal.id()) / "assistant" / "current.json";
    // A record anyone could have written is not the bridge's.
    writeRecord(terminal, info.toJSON(), "assistant/current.json");
    fs::permissions(launch, fs::perms(0644));
    EXPECT_EQ(argumentsOf(terminal), (Arguments{"resume", "thread-2"}));
    fs::remove(launch);
    // The directory is closed to others before the write, because writeRecord created it with the
    // default mode. conversation.json still says pending, so the accepted launch record alone
    // changes the answer from resume to no arguments.
    fs::permissions(launch.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(VelmarCore::AssistantFiles::write(info, launch, true));
    EXPECT_EQ(argumentsOf(terminal), Arguments{});
}

TEST(PersonaResumeAdapter, OpenCodeIdentifiers) {
    VelmarTesting::TemporaryHome home;
    auto pendingV2 = persona("opencode", "ses_abc", 2);
    PersonaConversation pending{"ses_abc", std::nullopt, true};
    PersonaConversation started{"ses_abc", std::nullopt, false};
    // The id is withheld while a version 2 conversation is pending; a started one, no record at
    // all, or version 1 gives the id to check. Without a resume id there is nothing to check.
    EXPECT_EQ(PersonaResumeAdapter::openCodeResumeValidationID(pendingV2, pending), std::nullopt);
    EXPECT_EQ(PersonaResumeAdapter::openCodeResumeValidationID(pendingV2, started), "ses_abc");
    EXPECT_EQ(PersonaResumeAdapter::openCodeResumeValidationID(pendingV2, std::nullopt), "ses_abc");
    EXPECT_EQ(PersonaResumeAdapter::openCodeResumeValidationID(persona("opencode", "ses_abc", 1), pending), "ses_abc");
    EXPECT_EQ(PersonaResumeAdapter::openCodeResumeValidationID(persona("opencode", std::nullopt, 2), pending),
              std::nullopt);
    EXPECT_EQ(PersonaResumeAdapter::openCodeV2SessionID(pendingV2), "ses_abc");
}
