/*
 * Tests how agent harnesses report their status through hooks, first end to end and then piece by
 * piece. The live test launches a prepared harness in a tmux pane, types event names into it, and
 * reads back the pane option and a file that a stub bridge appends to. The other tests start no
 * tmux server: most build a session with makeSession, wrap it in a HarnessStatusContext and
 * compare the resulting commands, JSON, arguments and files. The hook command text is spelled out
 * in statusCommandFor and again, with escapes, in the Codex test, so a change to it touches both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "TmuxTestSupport.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/HarnessStartupPrompt.h"
#include "VelmarRuntime/HarnessStatusAdapters.h"

using namespace VelmarRuntime;
using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(VELMAR_TEST_SOURCE_DIR) / "fixtures";

// Arguments are matched to the AgentSession constructor by position. std::nullopt converts to any
// optional type, so a misplaced one can still compile; check the order here whenever that
// constructor changes.
AgentSession makeSession(std::optional<std::string> harness, std::string runtimePath = "/usr/bin/tmux",
                         std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt,
                         std::optional<UUID> persona = std::nullopt, std::optional<bool> assistant = std::nullopt) {
    return AgentSession(1, std::move(runtimePath), "/bin/sh", "/usr/bin/true", UUID::random(), persona,
                        std::move(harness), std::nullopt, std::nullopt, kind, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, assistant);
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before it is made executable or run. owner_all replaces the mode, giving 0700.
void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// A file that can't be opened reads as an empty string, so a recording that never happened shows
// up as a text mismatch.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The dollar signs stay literal because the shell that runs the hook expands them, not this
// program. The closing "|| true" makes the status part succeed even when tmux fails.
std::string statusCommandFor(const char* word) {
    return "\"$VELMARIX_TMUX\" -S \"$VELMARIX_SOCKET\" set-option -p -t \"$TMUX_PANE\" @velmarix_status " +
           std::string(word) + " >/dev/null 2>&1 || true";
}

}  // namespace

// Each harness's own configuration, fired by a stand-in harness in a real
// tmux pane, drives the pane option through all four statuses and records
// the conversation on session start.
struct LiveCase {
    const char* harness;
    // This and the next three strings are typed into the pane exactly as written.
    const char* start;
    const char* working;
    const char* question;  // event and tool
    const char* completed;
    // First argument the stub bridge should receive; the agent id follows it.
    const char* recording;
    bool extension = false;  // Gemini CLI reading only the Velmarix extension
};

// GoogleTest finds this overload by argument-dependent lookup and prints the harness name in place
// of the struct's raw bytes.
void PrintTo(const LiveCase& c, std::ostream* out) { *out << c.harness; }

class LiveStatusHooks : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveStatusHooks, HooksSetThePaneOption) {
    const LiveCase& c = GetParam();
    VelmarTesting::TemporaryHome home;
    const fs::path sockets = home.root() / "sockets";
    fs::create_directories(sockets);
    fs::permissions(sockets, fs::perms::owner_all);
    VelmarRuntimeTesting::TmuxServer server(sockets / "project");
    ASSERT_TRUE(server.started()) << server.startError();

    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    // One script stands in for every harness; the link lets it be launched under the harness's own
    // name.
    fs::create_symlink(fixtures / "fake-harness.mjs", bin / c.harness);
    const fs::path recorded = home.root() / "recorded.txt";
    // Each call appends its arguments as one line, so the file keeps both the number and the order
    // of the recordings.
    writeExecutable(bin / "session-bridge", "#!/bin/sh\necho \"$@\" >> '" + recorded.string() + "'\n");

    AgentSession session = makeSession(c.harness);
    // The same map goes to the adapter's context and into the pane, so the hooks run with the
    // values that prepare was given. The Gemini settings path names a file this test never
    // creates, in place of the machine's own.
    Environment environment = {{"VELMARIX_SESSION_BRIDGE", (bin / "session-bridge").string()},
                               {"GEMINI_CLI_SYSTEM_SETTINGS_PATH", (home.root() / "none/settings.json").string()}};
    HarnessStatusContext context(session, (sockets / "project").string(), home.root() / "launch", environment);
    auto adapter = HarnessStatusAdapters::adapter(c.harness, std::nullopt);
    ASSERT_TRUE(adapter);
    auto launch = adapter->prepare(context);
    // The streamed part is evaluated only when the assertion fails, so std::get is not reached on
    // success.
    ASSERT_TRUE(launch) << std::get<CommandFailure>(launch.error()).message;

    // The hook commands expand these variables when they fire; tmux sets TMUX_PANE itself in each
    // pane. The session is detached, so its size has to be given here.
    std::vector<std::string> command = {"new-session", "-d", "-s", "agent", "-x", "120", "-y", "30",
                                        "-e", "VELMARIX_TMUX=/usr/bin/tmux",
                                        "-e", "VELMARIX_SOCKET=" + (sockets / "project").string(),
                                        "-e", "VELMARIX_AGENT_ID=" + session.id().uuidString()};
    if (c.extension) command.insert(command.end(), {"-e", "FAKE_GEMINI_READS=extension", "-e", "HOME=" + home.home().string()});
    for (const auto& [name, value] : environment) command.insert(command.end(), {"-e", name + "=" + value});
    for (const auto& [name, value] : launch->environment) command.insert(command.end(), {"-e", name + "=" + value});
    // Everything after the program path belongs to the harness, so the -e pairs must all be added
    // before this point and the adapter's arguments after it.
    command.push_back((bin / c.harness).string());
    command.insert(command.end(), launch->arguments.begin(), launch->arguments.end());
    auto started = server.run(command);
    ASSERT_TRUE(started) << started.error().message;

    // An option that was never set expands to an empty string. A tmux error is returned as text,
    // so the comparison that fails also shows the cause. The leading "=" demands an exact session
    // name.
    const auto paneStatus = [&] {
        auto out = server.run({"list-panes", "-t", "=agent", "-F", "#{@velmarix_status}"});
        return out ? *out : "error: " + out.error().message;
    };
    const auto screen = [&] {
        auto out = server.run({"capture-pane", "-p", "-t", "=agent:"});
        return out ? *out : std::string();
    };
    // Sleeps at most 250 times 20 ms, about five seconds, plus the time the captures take. The
    // last capture decides, so text that arrives during the final sleep still counts.
    const auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 250 && screen().find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return screen().find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("ready")) << screen();
    EXPECT_EQ(paneStatus(), "");

    // Each expected word differs from the one before it, so a hook that fails to fire leaves the
    // old value behind and is caught.
    const std::pair<const char*, const char*> steps[] = {
        {c.start, "idle"}, {c.working, "working"}, {c.question, "question"}, {c.completed, "completed"}};
    for (const auto& [event, expected] : steps) {
        // With -l tmux sends the text literally instead of looking words up as key names. Enter
        // has to be a key name, so it needs a call of its own.
        ASSERT_TRUE(server.run({"send-keys", "-t", "=agent:", "-l", std::string(event)}));
        ASSERT_TRUE(server.run({"send-keys", "-t", "=agent:", "Enter"}));
        std::string name(event);
        // Only the event name is awaited: "PreToolUse AskUserQuestion" is cut at index 10 to give
        // "ran PreToolUse". "Stop" has no space, so find returns npos and substr keeps the whole
        // word. The status is read only after this marker appears.
        ASSERT_TRUE(waitFor("ran " + name.substr(0, name.find(' ')))) << screen();
        EXPECT_EQ(paneStatus(), expected) << c.harness << " " << event;
    }
    // Codex records on every event but the two question events; the others
    // record only on session start.
    const std::string line = std::string(c.recording) + " " + session.id().uuidString() + "\n";
    // Of the four steps, Codex records on start, working and completed, giving three lines. Its
    // command takes the id from VELMARIX_AGENT_ID, which the pane was given above, so the same
    // expected line fits every harness. Comparing the whole file also rejects surplus recordings.
    const int recordings = std::string(c.harness) == "codex" ? 3 : 1;
    std::string expected;
    for (int i = 0; i < recordings; ++i) expected += line;
    EXPECT_EQ(readText(recorded), expected);
}

// Test names within a suite must be unique, and two cases share the harness "gemini"; the suffix
// turns the second into "geminiExtension".
INSTANTIATE_TEST_SUITE_P(
    Harnesses, LiveStatusHooks,
    ::testing::Values(
        LiveCase{"claude", "SessionStart", "UserPromptSubmit", "PreToolUse AskUserQuestion", "Stop", "--record-session"},
        LiveCase{"codex", "SessionStart", "UserPromptSubmit", "PreToolUse request_user_input", "Stop",
                 "--record-codex-session"},
        LiveCase{"gemini", "SessionStart", "BeforeAgent", "BeforeTool ask_user", "AfterAgent", "--record-session"},
        LiveCase{"gemini", "SessionStart", "BeforeAgent", "BeforeTool ask_user", "AfterAgent", "--record-session", true}),
    [](const auto& info) { return std::string(info.param.harness) + (info.param.extension ? "Extension" : ""); });

TEST(HarnessStatusContext, RecordingNeedsTheBridgeAndAnAgentSession) {
    VelmarTesting::TemporaryHome home;
    const Environment withBridge = {{"VELMARIX_SESSION_BRIDGE", "/x/bridge"}};
    auto agent = makeSession("gemini");
    auto terminal = makeSession(std::nullopt, "/usr/bin/tmux", VelmarCore::ProjectSessionKind::terminal);

    HarnessStatusContext recording(agent, "/s", home.root(), withBridge);
    // With no harness name the general flag is used, just as for gemini. Codex differs twice: it
    // has its own flag, and its id is a variable for the shell to expand rather than literal text.
    EXPECT_EQ(recording.recordingCommand(std::string("gemini")),
              "\"$VELMARIX_SESSION_BRIDGE\" --record-session " + agent.id().uuidString());
    EXPECT_EQ(recording.recordingCommand(std::nullopt),
              "\"$VELMARIX_SESSION_BRIDGE\" --record-session " + agent.id().uuidString());
    EXPECT_EQ(recording.recordingCommand(std::string("codex")),
              "\"$VELMARIX_SESSION_BRIDGE\" --record-codex-session \"$VELMARIX_AGENT_ID\"");
    // The status command comes first and is joined with ";", so the pane option is set before the
    // bridge runs.
    EXPECT_EQ(recording.hook(AgentStatus::idle, std::nullopt, 3)["hooks"][0]["command"],
              statusCommandFor("idle") + "; " + *recording.recordingCommand(std::string("gemini")));
    // Only the idle hook records.
    EXPECT_EQ(recording.hook(AgentStatus::working, "m", 3),
              (JSON{{"matcher", "m"},
                    {"hooks", JSON::array({{{"type", "command"}, {"command", statusCommandFor("working")},
                                            {"timeout", 3}}})}}));

    // Each context lacks one of the two requirements: the first is a terminal session with a
    // bridge, the second an agent session without one. Either way the idle hook shrinks to the
    // status command. An absent matcher leaves the key out instead of writing null.
    for (const auto& context : {HarnessStatusContext(terminal, "/s", home.root(), withBridge),
                                HarnessStatusContext(agent, "/s", home.root(), {})}) {
        EXPECT_EQ(context.recordingCommand(std::string("codex")), std::nullopt);
        EXPECT_EQ(context.hook(AgentStatus::idle, std::nullopt, 3)["hooks"][0]["command"], statusCommandFor("idle"));
        EXPECT_FALSE(context.hook(AgentStatus::idle, std::nullopt, 3).contains("matcher"));
    }
}

TEST(HarnessStatusContext, WritesPrivateFilesIntoANewLaunchFolder) {
    VelmarTesting::TemporaryHome home;
    // None of a, b or launch exists yet, so write has to create the whole chain.
    HarnessStatusContext context(makeSession("claude"), "/s", home.root() / "a/b/launch", {});
    auto path = context.write("{}", "file.json");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, home.root() / "a/b/launch/file.json");
    EXPECT_EQ(readText(*path), "{}");
    struct stat info {};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. The comparison is exact, so any group or
    // other permission fails the test.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.root() / "a/b/launch").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ClaudeStatusAdapter, QuestionHookUsesTheBridgeBesideTheRuntimeExceptForAssistants) {
    VelmarTesting::TemporaryHome home;
    const fs::path runtime = home.root() / "runtime";
    fs::create_directories(runtime);
    writeExecutable(runtime / "velmar-question-bridge", "#!/bin/sh\n");
    // No file named tmux is created here. The context's environment is empty too, so the bridge
    // can only be located through the folder part of this path.
    const std::string tmux = (runtime / "tmux").string();

    auto plain = makeSession("claude", tmux);
    auto launch = ClaudeStatusAdapter().prepare(HarnessStatusContext(plain, "/s", home.root() / "l", {}));
    ASSERT_TRUE(launch);
    ASSERT_EQ(launch->arguments.size(), 2u);
    EXPECT_EQ(launch->arguments[0], "--settings");
    // The settings travel inline as a single argument, which must not contain a line break.
    EXPECT_EQ(launch->arguments[1].find('\n'), std::string::npos);
    JSON settings = JSON::parse(launch->arguments[1]);
    EXPECT_EQ(settings["hooks"].size(), 8u);
    JSON question = settings["hooks"]["PreToolUse"][0];
    EXPECT_EQ(question["matcher"], "AskUserQuestion");
    // The longer timeout goes with the bridge command; the assistant session below gets the status
    // command alone and a timeout of 3.
    EXPECT_EQ(question["hooks"][0]["timeout"], 65);
    EXPECT_EQ(question["hooks"][0]["command"],
              statusCommandFor("question") + "; \"$VELMARIX_QUESTION_BRIDGE\" \"$VELMARIX_AGENT_ID\"");
    // The command names both variables unexpanded, so the launch has to supply them.
    EXPECT_EQ(launch->environment, (Environment{{"VELMARIX_QUESTION_BRIDGE", (runtime / "velmar-question-bridge").string()},
                                                {"VELMARIX_AGENT_ID", plain.id().uuidString()}}));
    EXPECT_EQ(settings["hooks"]["Notification"][0]["matcher"], "permission_prompt");
    EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], statusCommandFor("completed"));

    // The bridge file is still in place, so the change in result comes from the session itself,
    // which now has a persona and the assistant flag.
    auto assistant = makeSession("claude", tmux, std::nullopt, UUID::random(), true);
    launch = ClaudeStatusAdapter().prepare(HarnessStatusContext(assistant, "/s", home.root() / "l", {}));
    ASSERT_TRUE(launch);
    question = JSON::parse(launch->arguments[1])["hooks"]["PreToolUse"][0];
    EXPECT_EQ(question["hooks"][0]["timeout"], 3);
    EXPECT_EQ(question["hooks"][0]["command"], statusCommandFor("question"));
    EXPECT_TRUE(launch->environment.empty());
}

TEST(CodexStatusAdapter, SevenOverridesWithOneMatcherAndPlainSlashes) {
    VelmarTesting::TemporaryHome home;
    auto session = makeSession("codex");
    auto launch = CodexStatusAdapter().prepare(
        HarnessStatusContext(session, "/s", home.root(), {{"VELMARIX_SESSION_BRIDGE", "/b"}}));
    ASSERT_TRUE(launch);
    // Seven pairs of "-c" and an override. Overrides sit at odd indexes, so arguments[7] is the
    // fourth and arguments[11] the sixth.
    ASSERT_EQ(launch->arguments.size(), 14u);
    EXPECT_TRUE(launch->environment.empty());
    int matchers = 0;
    for (size_t i = 0; i < 14; i += 2) {
        EXPECT_EQ(launch->arguments[i], "-c");
        if (launch->arguments[i + 1].find("matcher") != std::string::npos) ++matchers;
        // Looks for a slash escaped with a backslash, a form JSON permits; paths such as /dev/null
        // must appear plain.
        EXPECT_EQ(launch->arguments[i + 1].find("\\/"), std::string::npos);
    }
    EXPECT_EQ(matchers, 1);
    // The command's own quotes are escaped because it sits inside a quoted TOML string. A bridge
    // is configured, yet this question hook carries no recording command, while the Stop hook
    // below does.
    EXPECT_EQ(launch->arguments[7],
              "hooks.PreToolUse=[{matcher = \"^(request_user_input|request_user_input_async)$\", "
              "hooks=[{type=\"command\",command=\"\\\"$VELMARIX_TMUX\\\" -S \\\"$VELMARIX_SOCKET\\\" set-option -p "
              "-t \\\"$TMUX_PANE\\\" @velmarix_status question >/dev/null 2>&1 || true\",timeout=3}]}]");
    EXPECT_EQ(launch->arguments[11],
              "hooks.Stop=[{hooks=[{type=\"command\",command=\"\\\"$VELMARIX_TMUX\\\" -S \\\"$VELMARIX_SOCKET\\\" "
              "set-option -p -t \\\"$TMUX_PANE\\\" @velmarix_status completed >/dev/null 2>&1 || true; "
              "\\\"$VELMARIX_SESSION_BRIDGE\\\" --record-codex-session \\\"$VELMARIX_AGENT_ID\\\"\",timeout=3}]}]");
}

TEST(GeminiStatusAdapter, AppendsToTheUsersDefaults) {
    VelmarTesting::TemporaryHome home;
    const fs::path defaults = home.root() / "system-defaults.json";
    auto session = makeSession("gemini");
    // Builds a new context on each call, so every prepare sees whatever the defaults file holds at
    // that moment.
    const auto prepare = [&] {
        return GeminiStatusAdapter().prepare(HarnessStatusContext(
            session, "/s", home.root() / "launch", {{"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", defaults.string()}}));
    };

    // Absent: only the hooks.
    auto launch = prepare();
    ASSERT_TRUE(launch) << std::get<CommandFailure>(launch.error()).message;
    const fs::path written = home.root() / "launch/gemini-defaults.json";
    // The same variable names the user's file on the way in and the merged file on the way out.
    EXPECT_EQ(launch->environment, (Environment{{"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", written.string()}}));
    EXPECT_TRUE(launch->arguments.empty());
    JSON result = JSON::parse(readText(written));
    EXPECT_EQ(result.size(), 1u);
    EXPECT_EQ(result["hooks"]["BeforeTool"][0]["matcher"], "ask_user");
    // Gemini CLI counts hook timeouts in milliseconds, so 3000 is the same three seconds that the
    // Claude and Codex hooks write as 3.
    EXPECT_EQ(result["hooks"]["AfterAgent"][0]["hooks"][0]["timeout"], 3000);

    // Opening the stream truncates the file, so each write replaces the previous defaults. The two
    // SessionStart entries here plus the adapter's own make three, with the user's first and the
    // added one at index 2. Unrelated keys such as theme carry over.
    std::ofstream(defaults) << R"({"theme":"dark","hooks":{"SessionStart":[{"a":1},{"b":2}],"AfterTool":"x"}})";
    launch = prepare();
    ASSERT_TRUE(launch);
    result = JSON::parse(readText(written));
    EXPECT_EQ(result["theme"], "dark");
    ASSERT_EQ(result["hooks"]["SessionStart"].size(), 3u);
    EXPECT_EQ(result["hooks"]["SessionStart"][0], (JSON{{"a", 1}}));
    EXPECT_EQ(result["hooks"]["SessionStart"][2]["hooks"][0]["command"], statusCommandFor("idle"));
    EXPECT_EQ(result["hooks"]["AfterTool"].size(), 1u);

    // Well-formed JSON that is not an object is refused with a message; text that does not parse,
    // tried next, also fails the launch.
    std::ofstream(defaults) << "[1,2]";
    launch = prepare();
    ASSERT_FALSE(launch);
    EXPECT_EQ(std::get<CommandFailure>(launch.error()).message, "Invalid Gemini defaults");

    std::ofstream(defaults) << "{oops";
    EXPECT_FALSE(prepare());
}

TEST(HarnessStatusAdapters, ChoiceByHarness) {
    // dynamic_cast of a null pointer yields null, so a missing adapter fails these checks just as
    // a wrong type does.
    EXPECT_TRUE(dynamic_cast<const ClaudeStatusAdapter*>(HarnessStatusAdapters::adapter("claude", {}).get()));
    EXPECT_TRUE(dynamic_cast<const CodexStatusAdapter*>(HarnessStatusAdapters::adapter("codex", {}).get()));
    EXPECT_TRUE(dynamic_cast<const GeminiStatusAdapter*>(HarnessStatusAdapters::adapter("gemini", 2).get()));
    // Names are matched by exact case.
    EXPECT_FALSE(HarnessStatusAdapters::adapter("Claude", {}));
    EXPECT_FALSE(HarnessStatusAdapters::adapter("aider", {}));
}

TEST(HarnessStartupPrompt, RecognisesPromptsAndTheCodexReadyScreen) {
    const std::string ready =
        ">_ OpenAI Codex (v0.50.0)\n  directory: ~/p\n\n   \u203A Ask Codex to do anything   \n";
    // An empty expected value means that no status is recognised. The trust question is found even
    // when a line break and indentation split it, and "esc to interrupt" cancels an otherwise idle
    // Codex screen. Gemini needs "Trust folder" as well as the question. Text that counts for
    // claude gives nothing for opencode. The last case ends in a byte that is not valid UTF-8 and
    // must still match.
    struct Case {
        const char* harness;
        std::string screen;
        std::optional<AgentStatus> expected;
    } cases[] = {
        {"codex", "  Do you trust the contents\n      of this directory?\n  1. Yes, continue", AgentStatus::question},
        {"codex", "run /hooks: 2 hooks need review", AgentStatus::question},
        {"codex", ready, AgentStatus::idle},
        {"codex", ready + "esc to interrupt", std::nullopt},
        {"codex", ">_ OpenAI Codex (v1)\ndirectory: x\n\u203A ask codex to do anything", std::nullopt},
        {"claude", "Do you trust the files in this folder?\n 1. Yes, I trust", AgentStatus::question},
        {"opencode", "Do you trust the files in this folder?\n 1. Yes, I trust", std::nullopt},
        {"gemini", "do you trust the files in this folder?\n  Trust folder", AgentStatus::question},
        {"gemini", "do you trust the files in this folder?", std::nullopt},
        // Unicode white space and letter case, as the other text rules read them.
        {"claude", "DO\u00A0YOU TRUST\u3000THE FILES IN THIS FOLDER?\u2028 1. Yes, I TRUST", AgentStatus::question},
        {"codex", "Do you trust the contents of this directory?\u0085Yes,\u2003continue", AgentStatus::question},
        {"codex", ">_ OpenAI Codex (v0.50.0)\n  directory: ~/p\n\u3000\u203A Ask Codex to do anything\u00A0\n",
         AgentStatus::idle},
        {"gemini", "DO YOU TRUST THE FILES IN THIS FOLDER?\n TRUST FOLDER \xff", AgentStatus::question},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HarnessStartupPrompt::status(c.harness, c.screen), c.expected) << c.harness << ": " << c.screen;
}

TEST(HarnessMultilineInput, LineFeedForKnownHarnessesOnly) {
    const std::vector<unsigned char> lineFeed = {0x0A};
    for (const char* harness : {"claude", "codex", "gemini", "opencode"})
        EXPECT_EQ(HarnessMultilineInput::shiftReturnSequence(std::string(harness)), lineFeed);
    // An unknown name, a different letter case and a missing harness all give no sequence at all,
    // not an empty one.
    EXPECT_EQ(HarnessMultilineInput::shiftReturnSequence(std::string("Claude")), std::nullopt);
    EXPECT_EQ(HarnessMultilineInput::shiftReturnSequence(std::nullopt), std::nullopt);
}
