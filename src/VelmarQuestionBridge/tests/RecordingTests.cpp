/*
 * Drives the bridge's two recording commands through BridgeProcess, feeding each a hook's JSON as
 * input, and then examines conversation.json in the agent's adapter directory. The persona-launch
 * marker written by prepareLaunch is the precondition: the same kind of hook sent before it must
 * leave no file. Two tests carry the record on through SessionRestartIdentity and
 * PersonaResumeAdapter, so they cover the path from a hook to the arguments of a restarted
 * harness.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "BridgeProcess.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/LaunchServices.h"
#include "VelmarRuntime/PersonaResumeAdapter.h"
#include "VelmarRuntime/SessionRestartIdentity.h"

using namespace VelmarQuestionBridgeTesting;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

// Members are initialised in the order of their declaration, and adapter is computed from agent,
// so agent has to stay above it. Keeping home first means the temporary home exists before that
// path is worked out.
class Recording : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    UUID agent = UUID::random();
    fs::path adapter = VelmarCore::PersonaConversation::directory(agent);
    // Numbers the work directories, since one test may start the bridge several times: the first
    // run uses run1, the next run2.
    int runs = 0;

    // What the launcher leaves before it starts a harness that records.
    void prepareLaunch() {
        // A failing ASSERT inside a helper leaves just the helper, not the calling test. The
        // directory has to exist before the marker can be placed in it.
        ASSERT_TRUE(VelmarPlatform::createDirectories(adapter, 0700));
        ASSERT_TRUE(VelmarPlatform::writeFileAtomically(adapter / "persona-launch", ""));
    }

    BridgeRun run(std::vector<std::string> arguments, const std::string& input,
                  std::map<std::string, std::string> extra = {}) {
        // HOME and XDG_DATA_HOME lead the bridge to the temporary home, where the tests look for
        // its files through adapter.
        std::map<std::string, std::string> environment = {{"HOME", home.home().string()},
                                                          {"XDG_DATA_HOME", home.dataHome().string()},
                                                          {"PATH", "/usr/bin:/bin"},
                                                          {"VELMARIX_AGENT_ID", agent.uuidString()}};
        // map::merge keeps the entries that are already there, so extra can add variables but
        // cannot replace the four above.
        environment.merge(extra);
        return BridgeProcess(home.root() / ("run" + std::to_string(++runs)), std::move(arguments), environment, input)
            .wait();
    }

    // Nothing about the conversation is passed in here. An id that turns up after a restart is
    // prepared must therefore come from the files found for agent, which is what the resume checks
    // rely on.
    VelmarCore::AgentSession session(const std::string& harness) const {
        return VelmarCore::AgentSession(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/" + harness, agent, UUID::random(),
                                        harness, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
};

// Recorded from Claude Code's SessionStart and Stop hooks.
std::string claudeHook(const std::string& event, const std::string& sessionID, const fs::path& transcript) {
    // Takes the event as a parameter but keeps source at "startup" for all events, so a Stop input
    // made here still has that key.
    return VelmarCore::encodeJSON(JSON{{"session_id", sessionID},
                                       {"transcript_path", transcript.string()},
                                       {"cwd", "/work/project"},
                                       {"hook_event_name", event},
                                       {"source", "startup"}});
}

}  // namespace

TEST_F(Recording, ClaudeConversationIsReadBackForResume) {
    prepareLaunch();
    const std::string conversation = "4c1e7a0e-2b6d-4f8e-9d3a-5b7c9e1f2a4d";
    const fs::path transcript = home.root() / (conversation + ".jsonl");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the bridge starts.
    std::ofstream(transcript) << "{}\n";
    auto result = run({"--record-session", agent.uuidString()}, claudeHook("SessionStart", conversation, transcript));
    EXPECT_EQ(result.status, 0);
    // A harness reads what its hook prints, so a successful recording has to be silent on both
    // streams.
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "");

    struct stat info {};
    // lstat does not follow a link, so a link in place of the record would be judged by its own
    // mode. The mask removes the file type: a regular file's 0100600 becomes 0600, while set-id
    // and sticky bits would still show.
    ASSERT_EQ(::lstat((adapter / "conversation.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    auto record = VelmarCore::PersonaConversation::read(adapter);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, conversation);
    EXPECT_EQ(record->transcriptPath, transcript.string());
    EXPECT_EQ(record->pending, false);

    // A restart resumes exactly that conversation.
    VelmarRuntime::HarnessPreparation preparation;
    auto restarting = VelmarRuntime::SessionRestartIdentity::prepare(session("claude"), "claude", preparation);
    // Stops the test here on failure, because the next lines dereference the result.
    ASSERT_TRUE(restarting);
    EXPECT_EQ(restarting->resumeConversationID(), conversation);
    auto arguments = VelmarRuntime::PersonaResumeAdapter::arguments("claude", *restarting, std::nullopt);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{"--resume", conversation}));
}

// Declined input is not an error to the harness: each run must still exit with 0, print nothing
// and leave no record. The first run has a plain SessionStart hook but no launch marker; the rest
// have the marker but unsuitable input.
TEST_F(Recording, NothingIsRecordedWithoutALaunchOrForASubAgent) {
    const fs::path transcript = home.root() / "t.jsonl";
    auto unprepared = run({"--record-session", agent.uuidString()}, claudeHook("SessionStart", "abc", transcript));
    EXPECT_EQ(unprepared.status, 0);
    EXPECT_FALSE(fs::exists(adapter / "conversation.json"));

    prepareLaunch();
    JSON sub = VelmarCore::parseJSON(claudeHook("SubagentStop", "abc", transcript)).value();
    // Covers a sub-agent's event, text that is not JSON, empty input, an id with a space and
    // punctuation, and an overlong input. Trailing spaces are legal in JSON, so the last case is
    // about length and not about syntax.
    for (const std::string& input : {VelmarCore::encodeJSON(sub), std::string("not json"), std::string(),
                                     claudeHook("Stop", "bad id!", transcript),
                                     claudeHook("Stop", "abc", transcript) + std::string(65537, ' ')}) {
        auto result = run({"--record-session", agent.uuidString()}, input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output + result.error, "");
        // The size tells which input failed, for example 8 for "not json" and 0 for the empty one.
        EXPECT_FALSE(fs::exists(adapter / "conversation.json")) << input.size();
    }
}

// One hook text serves all four runs, because it names the transcript by path and the source is
// inside that file. Rewriting the transcript or changing the launch variable is what alters the
// outcome.
TEST_F(Recording, CodexConversationComesFromItsTranscript) {
    prepareLaunch();
    const std::string thread = "0198a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    const fs::path rollout = home.root() / "rollout.jsonl";
    // Truncates and rewrites the transcript, so the session_meta line is always the first and the
    // source of an earlier call is gone.
    auto meta = [&](const std::string& source) {
        std::ofstream(rollout, std::ios::trunc)
            << VelmarCore::encodeJSON(JSON{{"type", "session_meta"}, {"payload", {{"id", thread}, {"source", source}}}})
            << "\n{\"type\":\"event\"}\n";
    };
    const std::string hook = VelmarCore::encodeJSON(JSON{{"session_id", thread},
                                                         {"transcript_path", rollout.string()},
                                                         {"hook_event_name", "SessionStart"}});
    // An app-server thread counts only under the launch's marker.
    meta("vscode");
    EXPECT_EQ(run({"--record-codex-session", agent.uuidString()}, hook).status, 0);
    EXPECT_FALSE(fs::exists(adapter / "conversation.json"));
    const UUID launch = UUID::random();
    // From here the adapter directory holds a launch identifier. A run with a different random one
    // must still be ignored, and the run that carries the same one must record.
    ASSERT_TRUE(VelmarCore::CodexAppServerCaptureScope::record(adapter, launch));
    EXPECT_EQ(run({"--record-codex-session", agent.uuidString()}, hook,
                  {{"VELMARIX_CODEX_APP_SERVER_LAUNCH_ID", UUID::random().uuidString()}}).status, 0);
    EXPECT_FALSE(fs::exists(adapter / "conversation.json"));
    EXPECT_EQ(run({"--record-codex-session", agent.uuidString()}, hook,
                  {{"VELMARIX_CODEX_APP_SERVER_LAUNCH_ID", launch.uuidString()}}).status, 0);
    ASSERT_TRUE(VelmarCore::PersonaConversation::read(adapter));
    // Without this removal the read below could succeed on the record left by the app-server run.
    fs::remove(adapter / "conversation.json");

    // A terminal thread is recorded without any launch identifier.
    meta("cli");
    EXPECT_EQ(run({"--record-codex-session", agent.uuidString()}, hook).status, 0);
    auto record = VelmarCore::PersonaConversation::read(adapter);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, thread);
    VelmarRuntime::HarnessPreparation preparation;
    auto restarting = VelmarRuntime::SessionRestartIdentity::prepare(session("codex"), "codex", preparation);
    ASSERT_TRUE(restarting);
    // Here resume is a plain word before the thread id, whereas the Claude test expects the option
    // --resume.
    EXPECT_EQ(*VelmarRuntime::PersonaResumeAdapter::arguments("codex", *restarting, std::nullopt),
              (std::vector<std::string>{"resume", thread}));
}
