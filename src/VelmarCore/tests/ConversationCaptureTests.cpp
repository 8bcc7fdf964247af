/*
 * Drives the conversation record of an agent through its whole life under a temporary home:
 * reserved by recordExpected, filled in by capture or captureCodex from hook input, and read back
 * from conversation.json. Three outcomes are kept apart throughout: a record written, input
 * ignored with success and nothing written, and an error with a particular kind. The Codex tests
 * go from the inside out, from the first line of a transcript to the hook that names it and then
 * to captureCodex, which also consults the launch marker. File modes, links and size limits are
 * tested on real files, so the tests depend on the modes they set with chmod.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;
namespace fs = std::filesystem;
using Kind = ConversationCaptureError::Kind;

using VelmarTesting::modeOf;
using VelmarTesting::namesIn;
using VelmarTesting::readText;
using VelmarTesting::writeText;

namespace {

// An adapter folder with the launcher's "persona-launch" entry.
struct Adapter {
    // Members initialise in declaration order: the home is in place and agent has its value before
    // dir is computed from them. Reordering these three would compute dir from an identifier not
    // yet set.
    VelmarTesting::TemporaryHome home;
    UUID agent = UUID::random();
    fs::path dir = PersonaConversation::directory(agent);
    // Passing false leaves out the launcher's entry; capture then succeeds without writing a
    // record.
    explicit Adapter(bool launched = true) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        if (launched) writeText(dir / "persona-launch", "");
    }
    fs::path file() const { return dir / "conversation.json"; }
    // An empty result means that no file exists. A file that does not decode makes value() throw,
    // so a damaged record fails the test instead of passing for an absent one.
    std::optional<PersonaConversation> stored() const {
        if (!fs::exists(file())) return std::nullopt;
        return decodeText<PersonaConversation>(readText(file())).value();
    }
};

}  // namespace

TEST(PersonaConversation, DirectoryAndIdentifierRules) {
    VelmarTesting::TemporaryHome home;
    // The identifier is given in upper case and the folder name below is expected in lower case,
    // which matters on case-sensitive file systems.
    auto id = UUID::fromString("ABCDEF01-2345-6789-ABCD-EF0123456789").value();
    EXPECT_EQ(PersonaConversation::directory(id),
              VelmarPlatform::applicationSupportDirectory() / "AgentAdapters/abcdef01-2345-6789-abcd-ef0123456789");

    // Both sides of the length limit are tried: 160 characters pass here and 161 fail below. The
    // last two refused strings are a non-ASCII letter and a non-ASCII digit, which a locale-aware
    // or Unicode-aware character test could let through.
    for (std::string good : std::vector<std::string>{"a", "Ab-9_z", std::string(160, 'x')}) EXPECT_TRUE(PersonaConversation::valid(good)) << good;
    for (std::string bad : std::vector<std::string>{"", std::string(161, 'x'), "a b", "a.b", "a/b", "a\nb", "caf\u00e9", "\u0663"})
        EXPECT_FALSE(PersonaConversation::valid(bad)) << bad;
}

TEST(PersonaConversation, JSONForm) {
    PersonaConversation c{"s1", std::nullopt, true};
    // An absent transcript path leaves its key out of the object; it is not written as null.
    EXPECT_EQ(c.toJSON(), (JSON{{"sessionID", "s1"}, {"pending", true}}));
    // Reading is more lenient than writing: a null path counts as absent, a missing pending counts
    // as false and an unknown key is ignored. The session identifier is the one key that must be
    // there.
    auto read = decode<PersonaConversation>(JSON{{"sessionID", "x"}, {"transcriptPath", nullptr}, {"other", 1}});
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->transcriptPath || read->pending);
    EXPECT_FALSE(decode<PersonaConversation>(JSON{{"pending", false}}));
}

TEST(PersonaConversation, RecordExpectedReservesOnce) {
    VelmarTesting::TemporaryHome home;
    UUID agent = UUID::random();
    auto dir = PersonaConversation::directory(agent);

    // The identifier is checked before the disk is touched, so a refused one does not even create
    // the agent's folder.
    auto bad = PersonaConversation::recordExpected(agent, "has space");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Kind::fileWriteInvalidFileName);
    EXPECT_FALSE(fs::exists(dir));

    ASSERT_TRUE(PersonaConversation::recordExpected(agent, "ses_1"));
    // Both modes are checked because recordExpected creates the folder itself here; no Adapter has
    // prepared it.
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "conversation.json"), 0600u);
    EXPECT_EQ(parseJSON(readText(dir / "conversation.json")).value(), (JSON{{"sessionID", "ses_1"}, {"pending", true}}));

    // Reserving the same identifier again succeeds, so a caller may repeat the call. A different
    // one is refused and the first reservation, ses_1, stays in place.
    ASSERT_TRUE(PersonaConversation::recordExpected(agent, "ses_1"));
    auto other = PersonaConversation::recordExpected(agent, "ses_2");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), Kind::fileReadCorruptFile);
    EXPECT_EQ(PersonaConversation::read(agent).value().sessionID, "ses_1");
    // The folder listing proves that writing left no temporary or lock file beside the record.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"conversation.json"});
}

TEST(PersonaConversation, ReadPassesErrorsAndRefusesInvalidIdentifier) {
    // The folder exists but holds no conversation.json, so the system error ENOENT comes from the
    // file itself and is passed on with its code.
    Adapter a;
    auto missing = PersonaConversation::read(a.agent);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::system);
    EXPECT_EQ(missing.error().code, ENOENT);

    writeText(a.file(), "{not json");
    EXPECT_EQ(PersonaConversation::read(a.agent).error().kind, Kind::decoding);
    // This text is well-formed JSON with the right key, so decoding works; it is the space in the
    // identifier that turns it into a corrupt file.
    writeText(a.file(), R"({"sessionID":"a b"})");
    EXPECT_EQ(PersonaConversation::read(a.agent).error(), Kind::fileReadCorruptFile);
    // A reservation looks at the existing record first: "ab" is a valid identifier, yet it does
    // not overwrite a record that cannot be accepted.
    EXPECT_EQ(PersonaConversation::recordExpected(a.agent, "ab").error(), Kind::fileReadCorruptFile);
}

TEST(PersonaConversation, CaptureFromHookInput) {
    // An empty expected value means that capture reports success and writes nothing, as for events
    // of sub-agents.
    struct Case {
        const char* name;
        std::string input;
        std::optional<PersonaConversation> expected;
    };
    std::vector<Case> cases{
        {"main hook", R"({"session_id":"s1","transcript_path":"/t.jsonl"})", PersonaConversation{"s1", "/t.jsonl", false}},
        {"pending true", R"({"session_id":"s1","pending":true})", PersonaConversation{"s1", std::nullopt, true}},
        {"pending text", R"({"session_id":"s1","pending":"yes"})", PersonaConversation{"s1", std::nullopt, false}},
        {"empty agent", R"({"session_id":"s1","agent_id":""})", PersonaConversation{"s1", std::nullopt, false}},
        {"null agent", R"({"session_id":"s1","agent_id":null})", PersonaConversation{"s1", std::nullopt, false}},
        {"sub-agent event", R"({"session_id":"s1","hook_event_name":"SubagentStop"})", std::nullopt},
        {"sub-agent id", R"({"session_id":"s1","agent_id":"x"})", std::nullopt},
        {"numeric agent id", R"({"session_id":"s1","agent_id":3})", std::nullopt},
        {"parent session", R"({"session_id":"s1","parent_session_id":"p"})", std::nullopt},
        {"invalid session", R"({"session_id":"s 1"})", std::nullopt},
        {"no session", R"({"transcript_path":"/t"})", std::nullopt},
        {"array", R"([1,2])", std::nullopt},
    };
    // A new Adapter for each case starts with an empty folder, so a record from an earlier case
    // cannot satisfy or spoil a later one.
    for (const auto& c : cases) {
        Adapter a;
        ASSERT_TRUE(PersonaConversation::capture(c.input, a.agent)) << c.name;
        EXPECT_EQ(a.stored(), c.expected) << c.name;
        if (c.expected) {
            EXPECT_EQ(modeOf(a.file()), 0600u);
        }
    }
}

TEST(PersonaConversation, CaptureBoundariesAndErrors) {
    Adapter a;
    std::string prefix = R"({"session_id":"big","pad":")";
    // The 2 stands for the closing quote and brace. The prefix has 27 bytes, so 65507 filler bytes
    // bring the input to exactly 65536, the largest size that is still read.
    std::string exact = prefix + std::string(65536 - prefix.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 65536u);
    ASSERT_TRUE(PersonaConversation::capture(exact, a.agent));
    EXPECT_EQ(a.stored()->sessionID, "big");
    // One filler byte more makes 65537. The input is then ignored with success, and the earlier
    // record has to be removed first or stored() would still find it.
    std::string over = prefix + std::string(65536 - prefix.size() - 1, 'x') + "\"}";
    fs::remove(a.file());
    ASSERT_TRUE(PersonaConversation::capture(over, a.agent));
    EXPECT_FALSE(a.stored());

    // A bare string or number is valid JSON but still a decoding error, unlike the array in the
    // cases above, which is ignored with success.
    for (std::string bad : std::vector<std::string>{"", "nope", "\"text\"", "42"}) {
        auto r = PersonaConversation::capture(bad, a.agent);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, Kind::decoding);
    }
    EXPECT_FALSE(a.stored());

    // A later capture replaces a reservation.
    ASSERT_TRUE(PersonaConversation::recordExpected(a.agent, "reserved"));
    ASSERT_TRUE(PersonaConversation::capture(R"({"session_id":"actual"})", a.agent));
    // The reservation's pending flag is gone as well: the record is replaced as a whole, not
    // merged with the old one.
    EXPECT_EQ(a.stored(), (PersonaConversation{"actual", std::nullopt, false}));

    // Without the launch entry the hook input is accepted and dropped, so a hook that runs outside
    // a launch sees no error.
    Adapter quiet(false);
    ASSERT_TRUE(PersonaConversation::capture(R"({"session_id":"s1"})", quiet.agent));
    EXPECT_FALSE(quiet.stored());
    // An explicit folder is used instead of the session's own.
    ASSERT_TRUE(PersonaConversation::capture(R"({"session_id":"s2"})", quiet.agent, a.dir));
    // The record lands in a.dir although quiet's own folder lacks the launch entry, so that folder
    // has no say once another is passed.
    EXPECT_EQ(a.stored()->sessionID, "s2");
}

namespace {

// Written in upper case on purpose: the comparisons below are exact, so they would notice if the
// identifier's case were changed.
const std::string thread = "0198A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B";

// The extra text goes in right after the closing quote of source, so it must begin with a comma to
// keep the line valid JSON.
std::string metaLine(std::string source, std::string extra = "", std::string id = thread) {
    return R"({"type":"session_meta","payload":{"id":")" + id + R"(","source":")" + source + "\"" + extra + "}}";
}

// The session_id here differs from the thread in the transcript. A record holding the thread
// therefore proves that the identifier came from the file and not from the hook.
std::string hook(const fs::path& transcript, std::string event = "Stop") {
    return JSON{{"hook_event_name", event}, {"transcript_path", transcript.string()}, {"session_id", "ignored"}}.dump();
}

}  // namespace

TEST(CodexConversationCapture, ThreadFromTranscriptFirstLine) {
    EXPECT_EQ(CodexConversationCapture::threadID(metaLine("cli"), false), thread);
    // The lower-case identifier comes back in lower case: it is validated as a UUID but returned
    // as written.
    EXPECT_EQ(CodexConversationCapture::threadID(metaLine("cli", "", "0198a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"), false),
              "0198a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_FALSE(CodexConversationCapture::threadID(metaLine("vscode"), false));
    // The flag admits the "vscode" source in addition to "cli". It does not lift the check on the
    // source, as "exec" is refused even with the flag set.
    EXPECT_EQ(CodexConversationCapture::threadID(metaLine("vscode"), true), thread);
    EXPECT_FALSE(CodexConversationCapture::threadID(metaLine("exec"), true));
    // A null parent counts as no parent; a parent with a value marks a child thread, which is not
    // captured.
    EXPECT_EQ(CodexConversationCapture::threadID(metaLine("cli", R"(,"parent_thread_id":null)"), false), thread);
    EXPECT_FALSE(CodexConversationCapture::threadID(metaLine("cli", R"(,"parent_thread_id":"p")"), false));
    EXPECT_FALSE(CodexConversationCapture::threadID(metaLine("cli", "", "not-a-uuid"), false));
    EXPECT_FALSE(CodexConversationCapture::threadID(R"({"type":"other","payload":{}})", false));
    EXPECT_FALSE(CodexConversationCapture::threadID("{}", false));
}

TEST(CodexConversationCapture, ParseReadsOnlyAcceptableTranscripts) {
    VelmarTesting::TemporaryDirectory tmp;
    auto transcript = tmp.path() / "rollout.jsonl";
    writeText(transcript, metaLine("cli") + "\n{\"later\":1}\n");

    // The result has two layers: the outer one tells whether parsing failed, the inner one whether
    // there is something to capture. Calling value() below throws on an error, so those lines also
    // prove that the input was ignored and not reported as a failure.
    auto r = CodexConversationCapture::parse(hook(transcript), false);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, (PersonaConversation{thread, transcript.string(), false}));
    EXPECT_FALSE(CodexConversationCapture::parse(hook(transcript, "PreToolUse"), false).value());
    EXPECT_FALSE(CodexConversationCapture::parse(hook(transcript, "stop"), false).value());
    EXPECT_FALSE(CodexConversationCapture::parse("{}", false).value());

    // Takes a string instead of a path so that the test controls the exact bytes, including a
    // relative path and an embedded null byte.
    auto pathHook = [](std::string path) { return JSON{{"hook_event_name", "Stop"}, {"transcript_path", path}}.dump(); };
    EXPECT_FALSE(CodexConversationCapture::parse(pathHook("rollout.jsonl"), false).value());
    EXPECT_FALSE(CodexConversationCapture::parse(pathHook("/" + std::string(16384, 'a')), false).value());
    // A C file call stops at the null byte and would open the real transcript, so the path has to
    // be refused as a whole. The explicit length 2 keeps the null byte and the x in the string.
    EXPECT_FALSE(CodexConversationCapture::parse(pathHook(transcript.string() + std::string("\0x", 2)), false).value());

    // The link leads to the transcript accepted above, so its being a link is the sole reason for
    // refusal.
    auto link = tmp.path() / "link.jsonl";
    fs::create_symlink(transcript, link);
    EXPECT_FALSE(CodexConversationCapture::parse(hook(link), false).value());
    auto folder = tmp.path() / "folder";
    fs::create_directory(folder);
    EXPECT_FALSE(CodexConversationCapture::parse(hook(folder), false).value());
    EXPECT_FALSE(CodexConversationCapture::parse(hook(tmp.path() / "missing"), false).value());

    // Another user's transcript (only root can make one here).
    auto foreign = tmp.path() / "foreign.jsonl";
    fs::copy_file(transcript, foreign);
    // Changing the owner needs privileges, so without them this check is skipped and the test
    // still passes.
    if (::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0) {
        EXPECT_FALSE(CodexConversationCapture::parse(hook(foreign), false).value());
    }
}

TEST(CodexConversationCapture, FirstLineLimits) {
    VelmarTesting::TemporaryDirectory tmp;
    auto file = tmp.path() / "t";
    // Calling value() throws on a read error, so an empty result below means that there is no
    // usable line, not that reading failed.
    auto line = [&](std::string content) {
        writeText(file, content);
        return CodexConversationCapture::firstLine(file).value();
    };
    // The limit of 1048576 bytes counts the content without its line feed; one byte more gives no
    // line, whether a line feed follows or not.
    EXPECT_EQ(line(std::string(1048576, 'a') + "\nrest"), std::string(1048576, 'a'));
    EXPECT_FALSE(line(std::string(1048577, 'a') + "\n"));
    EXPECT_FALSE(line(std::string(1048577, 'a')));
    EXPECT_EQ(line("no line feed"), "no line feed");
    // An empty file has no first line, whereas a file that starts with a line feed has one that is
    // empty.
    EXPECT_FALSE(line(""));
    EXPECT_EQ(line("\nsecond"), "");
}

TEST(CodexAppServerCaptureScope, RecordAndMatch) {
    Adapter a;
    UUID launch = UUID::random();
    auto marker = a.dir / "codex-app-server-launch.json";
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));

    // Two markers are recorded in a row. The launch matching afterwards shows that the second
    // replaced the first.
    ASSERT_TRUE(CodexAppServerCaptureScope::record(a.dir, UUID::random()));
    ASSERT_TRUE(CodexAppServerCaptureScope::record(a.dir, launch));
    EXPECT_EQ(modeOf(marker), 0600u);
    EXPECT_EQ(parseJSON(readText(marker)).value(), (JSON{{"launchID", launch.uuidString()}}));
    // The marker holds the upper-case form and the lower-case form still matches, so identifiers
    // are compared by value and not as text.
    EXPECT_TRUE(CodexAppServerCaptureScope::matches(a.dir, launch.lowercaseString()));
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, std::nullopt));
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, "launch"));
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, UUID::random().uuidString()));

    ::chmod(marker.c_str(), 0644);
    // From here one condition at a time is broken and then restored: the marker's mode, its link
    // count, the folder's mode. The match at the end shows that nothing else had caused the
    // refusals.
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));
    ::chmod(marker.c_str(), 0600);
    ::link(marker.c_str(), (a.dir / "second").c_str());
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));
    fs::remove(a.dir / "second");
    ::chmod(a.dir.c_str(), 0755);
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));
    ::chmod(a.dir.c_str(), 0700);
    EXPECT_TRUE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));

    writeText(marker, "");
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));
    // Trailing spaces are legal in JSON, so the padding changes the size and not the meaning. The
    // object has 51 bytes; 461 spaces make 512, which is accepted, and 462 make 513, which is
    // refused.
    std::string padded = R"({"launchID":")" + launch.uuidString() + "\"}";
    writeText(marker, padded + std::string(513 - padded.size(), ' '));
    EXPECT_FALSE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));
    writeText(marker, padded + std::string(512 - padded.size(), ' '));
    EXPECT_TRUE(CodexAppServerCaptureScope::matches(a.dir, launch.uuidString()));
}

TEST(CodexAppServerCaptureScope, RecordRefusesUnsafePlaces) {
    Adapter a;
    // A refused record must not leave a half-finished file behind, so the folder is searched for
    // names ending in .tmp.
    auto noTemporaryFiles = [&] {
        for (const auto& name : namesIn(a.dir)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    };
    ::chmod(a.dir.c_str(), 0755);
    // A folder that is too open and a missing one both give the read permission error; a bad
    // marker further down gives the write permission error, which tells the two stages apart.
    EXPECT_EQ(CodexAppServerCaptureScope::record(a.dir, UUID::random()).error(), Kind::fileReadNoPermission);
    ::chmod(a.dir.c_str(), 0700);
    EXPECT_EQ(CodexAppServerCaptureScope::record(a.dir / "missing", UUID::random()).error(), Kind::fileReadNoPermission);

    auto elsewhere = a.home.root() / "elsewhere";
    writeText(elsewhere, "{}");
    fs::create_symlink(elsewhere, a.dir / "codex-app-server-launch.json");
    EXPECT_EQ(CodexAppServerCaptureScope::record(a.dir, UUID::random()).error(), Kind::fileWriteNoPermission);
    // The target keeps its content, so nothing was written through the link.
    EXPECT_EQ(readText(elsewhere), "{}");
    noTemporaryFiles();

    auto link = a.home.root() / "adapter-link";
    fs::create_directory_symlink(a.dir, link);
    // The marker in this folder is still a link, which would give the write error. Getting the
    // read error shows that the folder is examined first.
    EXPECT_EQ(CodexAppServerCaptureScope::record(link, UUID::random()).error(), Kind::fileReadNoPermission);
}

TEST(PersonaConversation, CaptureCodexFollowsTheMarker) {
    Adapter a;
    VelmarTesting::TemporaryDirectory tmp;
    auto cliTranscript = tmp.path() / "cli.jsonl";
    auto appTranscript = tmp.path() / "app.jsonl";
    writeText(cliTranscript, metaLine("cli") + "\n");
    writeText(appTranscript, metaLine("vscode") + "\n");
    UUID launch = UUID::random();

    // App-server conversations need the marker of this launch.
    ASSERT_TRUE(PersonaConversation::captureCodex(hook(appTranscript), a.agent, std::nullopt, launch.uuidString()));
    // The call succeeded although no marker exists yet; the app-server transcript is passed over
    // quietly.
    EXPECT_FALSE(a.stored());
    ASSERT_TRUE(CodexAppServerCaptureScope::record(a.dir, launch));
    ASSERT_TRUE(PersonaConversation::captureCodex(hook(appTranscript), a.agent, std::nullopt, launch.uuidString()));
    EXPECT_EQ(a.stored(), (PersonaConversation{thread, appTranscript.string(), false}));

    // The old record is removed so that the check below sees what the next call does. The marker
    // then names another launch, which makes the same hook input go unrecorded.
    fs::remove(a.file());
    ASSERT_TRUE(CodexAppServerCaptureScope::record(a.dir, UUID::random()));
    ASSERT_TRUE(PersonaConversation::captureCodex(hook(appTranscript), a.agent, std::nullopt, launch.uuidString()));
    EXPECT_FALSE(a.stored());
    // The command-line source is captured whatever the marker says.
    ASSERT_TRUE(PersonaConversation::captureCodex(hook(cliTranscript), a.agent, std::nullopt, std::nullopt));
    // The marker still names another launch and no launch identifier was passed, yet the "cli"
    // transcript is stored.
    EXPECT_EQ(a.stored()->transcriptPath, cliTranscript.string());
}
