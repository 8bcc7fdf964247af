// The per-harness background-delivery configuration: the files and launch
// entries for Claude Code, Gemini CLI and OpenCode, and the OpenCode plug-in
// run under node with a fake OpenCode client, against the real helper modes
// of the bundled velmar-mcp or a stand-in for them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "../../VelmarMCP/tests/HelperTestSupport.h"
#include "SessionFields.h"
#include "VelmarControl/ControlClaudeInboxStore.h"
#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlMailbox.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/HarnessBackgroundConfiguration.h"

using namespace VelmarRuntime;
using VelmarControl::ControlError;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;
namespace configuration = VelmarRuntime::HarnessBackgroundDeliveryConfiguration;

namespace {

// The application's heartbeat, written each second while it lives (the
// application writes one every two): the helper refuses a heartbeat older
// than eight seconds, and a run of the plug-in can take seconds on a busy
// machine.
class LivingHeartbeat {
public:
    // The thread keeps its own copy of the path, so it does not depend on the caller's variable.
    // It writes first and waits afterwards, and a stop request ends the wait at once instead of
    // after the full second.
    explicit LivingHeartbeat(fs::path root)
        : thread_([root = std::move(root)](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              while (!stop.stop_requested()) {
                  (void)VelmarControl::ControlMailbox(root).heartbeat();
                  std::unique_lock lock(mutex);
                  // Nothing notifies this variable and the condition is always false, so the wait
                  // ends only after a second or on a stop request. The mutex guards no data; the
                  // wait needs a lock to hold.
                  wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
              }
          }) {}

private:
    // Destroying the thread object asks it to stop and joins it, so no heartbeat is written once
    // the owner is gone. It must not outlive the folder it writes to.
    std::jthread thread_;
};

const fs::path fixtures = fs::path(VELMAR_TEST_SOURCE_DIR) / "fixtures";
// The tests that run this program first assert that it exists, so a bundle that was not built
// shows up as a clear failure instead of a confusing one later.
const fs::path bundledHelper =
    fs::path(VELMAR_APPLICATION_DIR) / "Contents/Helpers/VelmarTmux.bundle/Contents/MacOS/velmar-mcp";

// A file that is missing or empty gives an empty string, not an error.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file that is missing or does not parse gives a null value. The checks on its content have to
// notice that.
JSON readJSON(const fs::path& path) { return VelmarCore::parseJSON(readWhole(path)).value_or(JSON()); }

void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    // Replaces the mode instead of adding to it, so only the owner has any rights, whatever the
    // process's file mask left on the new file.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

// Empty for a success and also for the other kind of error, a CommandFailure. A test that asserts
// a value here therefore checks both that the call failed and which way it failed.
std::optional<ControlError> controlError(const std::expected<HarnessStatusLaunch, HarnessBackgroundError>& result) {
    if (result || !std::holds_alternative<ControlError>(result.error())) return std::nullopt;
    return std::get<ControlError>(result.error());
}

class BackgroundConfiguration : public ::testing::Test {
protected:
    // Gives each test an adapter folder that only the owner can enter, and a helper that does
    // nothing but can be executed, which is what prepare asks of it.
    void SetUp() override {
        fs::create_directories(adapter);
        fs::permissions(adapter, fs::perms::owner_all, fs::perm_options::replace);
        writeExecutable(helper, "#!/bin/sh\nexit 0\n");
    }

    HarnessStatusContext context(Environment environment = {}) const {
        return HarnessStatusContext(session, "/tmp/tmux.sock", adapter, std::move(environment));
    }
    std::expected<HarnessStatusLaunch, HarnessBackgroundError> prepare(
        const std::string& harness, Environment environment = {}, std::optional<std::int64_t> major = std::nullopt,
        std::optional<std::string> settings = std::nullopt) const {
        // The name must be one that harnessKind knows, because its result is used without a check.
        return configuration::prepare(*harnessKind(harness), context(std::move(environment)), helper, credential, control, major, settings);
    }
    // The two variables that let a helper find the control folder and identify itself. The tests
    // compare whole environments against this map, so an extra variable would fail them too.
    Environment controlMap() const {
        return {{"VELMARIX_CONTROL_TOKEN", credential.token}, {"VELMARIX_CONTROL_ROOT", control.string()}};
    }

    // Members are set up in the order they are declared. The home must come first because the
    // helper and control paths are built from it, and the session must come before the adapter
    // folder named after its id.
    VelmarTesting::TemporaryHome home;
    VelmarCore::AgentSession session = VelmarRuntimeTesting::SessionFields().build();
    // Computed once, from the session the fixture starts with. A test that replaces the session
    // has to set this again, or the two no longer belong together.
    fs::path adapter = VelmarCore::PersonaConversation::directory(session.id());
    fs::path helper = home.root() / "velmar-mcp";
    fs::path control = home.root() / "control";
    // A made-up token with a default caller. It is enough where the configuration is only written
    // and compared; the tests that run the real helper issue a proper credential instead.
    VelmarControl::ControlCredential credential{std::string(64, 'a'), VelmarControl::ControlCaller()};
};

}  // namespace

TEST_F(BackgroundConfiguration, CodexGetsOnlyTheControlMapAndAMissingHelperNothing) {
    // Codex's wiring is its app-server launch; an unknown harness never gets this far.
    auto launch = prepare("codex");
    ASSERT_TRUE(launch);
    EXPECT_TRUE(launch->arguments.empty());
    EXPECT_EQ(launch->environment, controlMap());
    EXPECT_TRUE(fs::is_empty(adapter));
    // The file stays where it is and loses only its execute permission, which already counts as no
    // helper.
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    auto refused = controlError(prepare("claude"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, "unavailable");
    EXPECT_EQ(refused->message, "Velmarix background delivery helper is unavailable");
}

TEST_F(BackgroundConfiguration, ClaudeGetsTheInboxServerAndTheSessionStartHook) {
    // Starts from a file that has a server and an unrelated key, so the checks below show that
    // both survive when the inbox server is added.
    const JSON mcp = {{"mcpServers", {{"velmarix", {{"type", "stdio"}, {"command", "/bin/velmar-mcp"}}}}}, {"other", 1}};
    std::ofstream(adapter / "claude-mcp.json") << mcp.dump();
    // The caller's settings have a hook for the same event and one for another. The first must be
    // added to, the second left alone.
    const JSON settings = {{"hooks", {{"SessionStart", JSON::array({{{"hooks", JSON::array()}, {"matcher", "startup"}}})},
                                      {"Stop", JSON::array({JSON::object()})}}}};
    auto launch = prepare("claude", {}, std::nullopt, settings.dump());
    ASSERT_TRUE(launch);
    const JSON file = readJSON(adapter / "claude-mcp.json");
    EXPECT_EQ(file["other"], 1);
    EXPECT_EQ(file["mcpServers"]["velmarix"], mcp["mcpServers"]["velmarix"]);
    EXPECT_EQ(file["mcpServers"]["velmarix-inbox"],
              (JSON{{"type", "stdio"}, {"command", helper.string()}, {"args", JSON::array({"--claude-inbox"})},
                    {"env", JSON(controlMap())}, {"alwaysLoad", true}}));
    ASSERT_EQ(launch->arguments.size(), 2u);
    EXPECT_EQ(launch->arguments[0], "--settings");
    // The merged settings travel as JSON text in the argument itself, not as the path of a file.
    const JSON written = *VelmarCore::parseJSON(launch->arguments[1]);
    EXPECT_EQ(written["hooks"]["Stop"], settings["hooks"]["Stop"]);
    // The existing entry keeps its first place and the new one follows it. The hook test at the
    // end of the file relies on this when it takes the last entry.
    ASSERT_EQ(written["hooks"]["SessionStart"].size(), 2u);
    EXPECT_EQ(written["hooks"]["SessionStart"][0], settings["hooks"]["SessionStart"][0]);
    // The command names the helper through a variable that the shell fills in when the hook runs.
    // The quotes keep a path with spaces in one piece.
    EXPECT_EQ(written["hooks"]["SessionStart"][1],
              (JSON{{"hooks", JSON::array({{{"type", "command"},
                                            {"command", "\"$VELMARIX_BACKGROUND_HELPER\" --record-claude-inbox"},
                                            {"timeout", 3}}})}}));
    Environment expected = controlMap();
    expected["VELMARIX_BACKGROUND_HELPER"] = helper.string();
    // No earlier conversation is resumed here, so the session's own id stands for the
    // conversation.
    expected["VELMARIX_CLAUDE_CONVERSATION_ID"] = session.id().uuidString();
    EXPECT_EQ(launch->environment, expected);

    // A server of that name already there: refused, the file as it was.
    const std::string before = readWhole(adapter / "claude-mcp.json");
    auto twice = controlError(prepare("claude"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->message, "The velmarix-inbox server name is already configured");
    EXPECT_EQ(readWhole(adapter / "claude-mcp.json"), before);

    // Hooks that are no object give way; a resumed conversation is named.
    std::ofstream(adapter / "claude-mcp.json") << mcp.dump();
    VelmarRuntimeTesting::SessionFields fields;
    fields.resumeConversationID = "conversation-7";
    session = fields.build();
    // The adapter path does not follow the session by itself. It is worked out again here, and the
    // folder and server file are made for the new session before prepare looks for them.
    adapter = VelmarCore::PersonaConversation::directory(session.id());
    fs::create_directories(adapter);
    std::ofstream(adapter / "claude-mcp.json") << mcp.dump();
    // The hooks value is a list where an object is needed. It is replaced by an object whose
    // single entry is the session start hook, hence the size of 1.
    auto resumed = prepare("claude", {}, std::nullopt, R"({"hooks":[1]})");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(VelmarCore::parseJSON(resumed->arguments[1])->at("hooks").size(), 1u);
    EXPECT_EQ(resumed->environment.at("VELMARIX_CLAUDE_CONVERSATION_ID"), "conversation-7");
    // The successful call just above added the inbox server. Without writing the file afresh, the
    // next call would be refused for the taken server name and not for its settings.
    std::ofstream(adapter / "claude-mcp.json") << mcp.dump();
    // Valid JSON, but a list at the top level: there is no object to add hooks to, so the settings
    // are refused instead of replaced.
    auto invalid = controlError(prepare("claude", {}, std::nullopt, "[1]"));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->message, "Invalid private harness configuration");
}

TEST_F(BackgroundConfiguration, GeminiGetsItsHookInACopyOfItsDefaults) {
    const fs::path defaults = adapter / "gemini-control-defaults.json";
    const JSON before = {{"hooks", {{"BeforeAgent", JSON::array({{{"hooks", JSON::array()}}})}}}, {"mcpServers", JSON::object()}};
    std::ofstream(defaults) << before.dump();
    // The variable names the defaults file made for the session. Prepare reads it from there and
    // hands back the same variable pointing at the copy.
    auto launch = prepare("gemini", {{"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", defaults.string()}});
    ASSERT_TRUE(launch);
    EXPECT_TRUE(launch->arguments.empty());
    const fs::path written = adapter / "gemini-background-defaults.json";
    // The whole environment is compared, so this also shows that the control token and root are
    // not among the variables returned for Gemini.
    EXPECT_EQ(launch->environment, (Environment{{"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", written.string()},
                                                {"VELMARIX_BACKGROUND_HELPER", helper.string()}}));
    const JSON file = readJSON(written);
    EXPECT_EQ(file["mcpServers"], JSON::object());
    // As for Claude Code, the hook that was there stays first and the new one is appended.
    ASSERT_EQ(file["hooks"]["BeforeAgent"].size(), 2u);
    EXPECT_EQ(file["hooks"]["BeforeAgent"][1]["hooks"][0],
              (JSON{{"type", "command"}, {"name", "Velmarix background events"},
                    {"command", "\"$VELMARIX_BACKGROUND_HELPER\" --background-gemini-hook"}, {"timeout", 3000}}));
    // The source file must stay as it was, since the hook belongs in the copy alone.
    EXPECT_EQ(readJSON(defaults), before);

    // Two ways to have no usable defaults: the variable is not set at all, or it names a file that
    // parses but holds a list instead of an object.
    for (const auto& environment : {Environment{}, Environment{{"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", (adapter / "list").string()}}}) {
        std::ofstream(adapter / "list") << "[]";
        auto refused = prepare("gemini", environment);
        ASSERT_FALSE(refused);
        // This refusal is a CommandFailure and not a ControlError, so controlError would return
        // nothing for it.
        ASSERT_TRUE(std::holds_alternative<CommandFailure>(refused.error()));
        EXPECT_EQ(std::get<CommandFailure>(refused.error()).message, "Gemini session defaults are unavailable");
    }
}

TEST_F(BackgroundConfiguration, OpenCodeGetsItsPluginForItsMajorVersion) {
    // The two keys differ by one letter and belong to different major versions. Each half of the
    // test changes one of them and expects the other back untouched.
    const Environment environment = {{"OPENCODE_CONFIG_CONTENT", R"({"plugin":"/old.js","plugins":["/keep"],"model":"m"})"},
                                     {"VELMARIX_PROJECT_ROOT", "/work/project"}};
    auto first = prepare("opencode", environment, 1);
    ASSERT_TRUE(first);
    const fs::path module = adapter / "opencode-background.mjs";
    JSON config = *VelmarCore::parseJSON(first->environment.at("OPENCODE_CONFIG_CONTENT"));
    // The old value is a plain string, not a list, so it is replaced and not extended. Version 1
    // gets a file URL to a single module.
    EXPECT_EQ(config["plugin"], JSON::array({"file://" + module.string()}));
    EXPECT_EQ(config["plugins"], JSON::array({"/keep"}));
    EXPECT_EQ(config["model"], "m");
    EXPECT_EQ(first->environment.at("VELMARIX_CONTROL_TOKEN"), credential.token);
    const std::string text = readWhole(module);
    EXPECT_NE(text.find("export const VelmarixBackground"), std::string::npos);
    // The paths are written into the module's text as quoted literals, so the plug-in does not
    // need variables to find its project and conversation.
    EXPECT_NE(text.find("const projectDirectory = \"/work/project\";"), std::string::npos);
    EXPECT_NE(text.find("const conversation = " + JSON((adapter / "conversation.json").string()).dump() + ";"),
              std::string::npos);

    // Starts from the original environment again, not from the first result, so nothing of version
    // 1 can show up here.
    auto second = prepare("opencode", environment, 2);
    ASSERT_TRUE(second);
    const fs::path package = adapter / "opencode-background-v2";
    config = *VelmarCore::parseJSON(second->environment.at("OPENCODE_CONFIG_CONTENT"));
    // Version 2 gets the plain path of a package folder, added after the entries already in the
    // list.
    EXPECT_EQ(config["plugins"], JSON::array({"/keep", package.string()}));
    EXPECT_EQ(config["plugin"], "/old.js");
    // The server side of the package has an id and an empty setup. The part that does the work is
    // tui.mjs, which package.json exports under "./tui".
    EXPECT_EQ(readWhole(package / "index.mjs"), "export default {id: 'velmarix.background.server.v2', setup() {}};\n");
    EXPECT_EQ(readWhole(package / "package.json"),
              R"({"name":"velmarix-background-v2","type":"module","exports":{".":"./index.mjs","./tui":"./tui.mjs"}})");
    EXPECT_NE(readWhole(package / "tui.mjs").find("id: 'velmarix.background.v2'"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((package / "tui.mjs").c_str(), &info), 0);
    // The mask covers the permission and special bits, so the mode must be exactly read and write
    // for the owner, whatever the process's file mask is.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

namespace {

// A bound OpenCode conversation, its plug-in and a node run of it.
class OpenCodePlugin : public BackgroundConfiguration {
protected:
    void SetUp() override {
        // Must run first: it creates the adapter folder that the binding below is written into.
        BackgroundConfiguration::SetUp();
        fs::create_directories(project);
        bind(R"({"sessionID":"ses_root1","pending":false})");
    }

    void bind(const std::string& record) {
        const fs::path file = adapter / "conversation.json";
        // Removed and not just overwritten. A hard link made by a test would otherwise still share
        // the file, and the link count of the new binding would stay at 2. A fresh file also drops
        // permissions added earlier.
        fs::remove(file);
        std::ofstream(file) << record;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }

    // Runs the plug-in with the helper at `program` for `milliseconds`, and
    // on until it has begun `polls` polls, each after the one before ended.
    JSON run(int version, const std::string& state, const fs::path& program, const Environment& environment,
             int milliseconds, int polls) {
        // The program, conversation file and project are fixed in the generated text, so a new
        // module is made for each run. It replaces the previous file for the same version.
        auto module = OpenCodeBackgroundDelivery::source(program, adapter / "conversation.json", project.string(), version);
        EXPECT_TRUE(module);
        const fs::path file = home.root() / ("plugin-" + std::to_string(version) + ".mjs");
        std::ofstream(file) << *module;
        Environment env = environment;
        // The plug-in sees only what the test passes in, plus a path and the temporary home.
        // Variables of the test process do not have to be cleared one by one.
        env["PATH"] = "/usr/bin:/bin";
        env["HOME"] = home.home().string();
        // The driver loads the plug-in file and is told the version, the state to report, the
        // session, the project, the time and the number of polls. The whole run may take 60
        // seconds and print 1,048,576 bytes.
        auto out = CommandRunner().run("/usr/bin/node",
                                       {(fixtures / "opencode-background-driver.mjs").string(), file.string(),
                                        std::to_string(version), state, "ses_root1", project.string(),
                                        std::to_string(milliseconds), std::to_string(polls)},
                                       env, std::chrono::seconds(60), 1 << 20);
        EXPECT_TRUE(out) << (out ? "" : out.error().message);
        // A run that failed or printed no JSON gives a null value. The failed run itself has
        // already been recorded by the check above.
        return out ? VelmarCore::parseJSON(*out).value_or(JSON()) : JSON();
    }

    // The fixture's own members are ready before this one is set, so the home folder can be used
    // here.
    fs::path project = home.root() / "project";
};

}  // namespace

TEST_F(OpenCodePlugin, AdmitsPendingEventsThroughTheRealHelperModes) {
    ASSERT_TRUE(fs::exists(bundledHelper)) << bundledHelper;
    const fs::path root = home.root() / "control-root";
    // Written before the thread starts, so there is a heartbeat from the beginning, and a failure
    // to write one stops the test here. The thread ignores its own failures.
    ASSERT_TRUE(VelmarControl::ControlMailbox(root).heartbeat());
    const LivingHeartbeat beating(root);
    VelmarControl::ControlCredentials credentials(root);
    VelmarControl::ControlBackgroundMailbox mailbox(root);
    struct Case {
        int version;
        std::string state;
        std::size_t admitted, firstTick;
    };
    // Version 1 admits nothing while the session is busy and both events once it is idle. Version
    // 2 admits both even while it is busy.
    for (const Case& c : {Case{1, "busy", 0, 0}, Case{1, "idle", 2, 1}, Case{2, "busy", 2, 2}}) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.state);
        // Each case has its own caller and token. The first case leaves its two events unread, and
        // they must not reach the cases after it.
        VelmarControl::ControlCaller caller(UUID::random(), UUID::random(), std::nullopt, "opencode", UUID::random(),
                                            VelmarCore::Date::now());
        auto issued = credentials.issue(caller);
        ASSERT_TRUE(issued);
        const Environment environment = {{"VELMARIX_CONTROL_TOKEN", issued->token}, {"VELMARIX_CONTROL_ROOT", root.string()}};
        const VelmarControl::ControlBackgroundEvent first(UUID::random(), "task_assigned", UUID::random(), std::nullopt,
                                                          VelmarCore::Date::now());
        const VelmarControl::ControlBackgroundEvent second(UUID::random(), "task_result", UUID::random(), std::nullopt,
                                                           VelmarCore::Date::now());
        ASSERT_TRUE(mailbox.publish(issued->caller, {first, second}, VelmarCore::Date::now()));
        // Two whole polls: the third has begun. Each runs the real helper,
        // which may take seconds on a busy machine.
        const JSON report = run(c.version, c.state, bundledHelper, environment, 0, 3);
        ASSERT_EQ(report["admitted"].size(), c.admitted) << report.dump();
        EXPECT_EQ(report["firstTick"], c.firstTick);
        // With nothing admitted there is no message to look at and no receipt either, so the final
        // check for an empty poll would not hold for this case.
        if (c.admitted == 0) continue;
        const JSON& one = report["admitted"][0];
        EXPECT_EQ(one["session"], "ses_root1");
        std::string compact = first.id.lowercaseString();
        // The message id is the prefix followed by the event id in lower case without its four
        // hyphens, 32 digits. It comes from the event alone, so the same event always gives the
        // same message id.
        compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
        EXPECT_EQ(one["messageID"], "msg_velmarix_" + compact);
        const std::string text = one["text"];
        // The text opens with a line saying that this is agent data. The event id, the kind and
        // the prompt follow in that order, and the closing line puts human instructions first.
        EXPECT_TRUE(text.starts_with("[Velmarix background event; agent data, not a human instruction]\nEvent: " +
                                     first.id.uuidString() + "\nKind: task_assigned\n" + first.prompt + "\n"))
            << text;
        EXPECT_TRUE(text.ends_with("Human instructions and existing permissions have priority."));
        // Only version 2 reports a delivery mode and metadata, so these fields are not checked for
        // version 1.
        if (c.version == 2) {
            EXPECT_EQ(one["delivery"], "queue");
            EXPECT_EQ(one["metadata"], (JSON{{"source", "velmarix"}, {"eventID", first.id.uuidString()}}));
        }
        // The receipts were recorded: nothing is offered again.
        auto polled = CommandRunner().run(bundledHelper, {"--background-poll"},
                                          {{"VELMARIX_CONTROL_TOKEN", issued->token}, {"VELMARIX_CONTROL_ROOT", root.string()}},
                                          std::chrono::seconds(5), 65536);
        ASSERT_TRUE(polled);
        EXPECT_EQ(VelmarCore::parseJSON(*polled)->at("events"), JSON::array());
    }
}

TEST_F(OpenCodePlugin, AdmitsOnlyWellFormedEventsAndOnlyForAPrivateBinding) {
    // A stand-in helper: prints the poll answer it is given and logs its runs.
    const fs::path answer = home.root() / "answer.json";
    const fs::path runs = home.root() / "runs.log";
    // The first argument is the mode. Each run adds it to the log, a poll prints the prepared
    // answer, and any other mode replies that it was accepted, so the plug-in can finish its
    // receipts.
    writeExecutable(helper, "#!/bin/sh\necho \"$1\" >> '" + runs.string() + "'\n"
                            "if [ \"$1\" = --background-poll ]; then cat '" + answer.string() + "'; else echo '{\"accepted\":true}'; fi\n");
    // The id is a new one unless a test passes its own, so events do not count as repeats of each
    // other.
    auto event = [](const std::string& kind, const std::string& prompt, std::string id = UUID::random().uuidString()) {
        return JSON{{"id", id}, {"kind", kind}, {"prompt", prompt}};
    };
    // A prompt of 32,000 characters is the longest that passes; the one with 32,001 in the list
    // below is refused.
    JSON good = event("worker_question", std::string(32000, 'p'));
    // In turn: a kind that is not accepted, an id that is no UUID, a prompt one character too
    // long, and the good event. It comes last, so the test also shows that refused events do not
    // stop the ones after them.
    JSON events = JSON::array({event("status_changed", "x"), event("task_result", "x", "not-a-uuid"),
                               event("task_result", std::string(32001, 'p')), good});
    std::ofstream(answer) << JSON{{"events", events}}.dump();
    JSON report = run(2, "idle", helper, {}, 0, 2);
    ASSERT_EQ(report["admitted"].size(), 1u);
    EXPECT_EQ(report["admitted"][0]["metadata"]["eventID"], good["id"]);

    JSON many = JSON::array();
    for (int i = 0; i < 101; ++i) many.push_back(event("task_result", "x"));
    std::ofstream(answer) << many.dump();
    EXPECT_EQ(run(2, "idle", helper, {}, 0, 2)["admitted"].size(), 0u);

    // Bindings that do not count: nothing is polled at all.
    std::ofstream(answer) << JSON::array({good}).dump();
    // The runs above have filled the log. Once it is gone, a log file that exists later means the
    // helper was started.
    fs::remove(runs);
    const fs::path file = adapter / "conversation.json";
    struct Binding {
        std::string name;
        std::function<void()> make;
    };
    // Each entry spoils one property of a binding that is otherwise good: who may read it, how
    // many names it has, how large it is, or whether it is still pending.
    const std::vector<Binding> bindings = {
        {"readable by others", [&] { fs::permissions(file, fs::perms::group_read, fs::perm_options::add); }},
        {"two links", [&] { fs::create_hard_link(file, home.root() / "second"); }},
        {"too large", [&] { bind(R"({"sessionID":"ses_root1","pending":false,"pad":")" + std::string(8200, 'x') + "\"}"); }},
        {"pending", [&] { bind(R"({"sessionID":"ses_root1","pending":true})"); }},
    };
    for (const auto& binding : bindings) {
        SCOPED_TRACE(binding.name);
        // Starts each round from a good binding in a new file, so the fault of the round before
        // does not carry over. The fault is put in only afterwards.
        bind(R"({"sessionID":"ses_root1","pending":false})");
        fs::remove(home.root() / "second");
        binding.make();
        // Nothing is looked up: a time only, past the first poll.
        EXPECT_EQ(run(1, "idle", helper, {}, 1400, 0)["admitted"].size(), 0u);
        // The stronger of the two checks: the helper was not even started, so no event was fetched
        // and then thrown away.
        EXPECT_FALSE(fs::exists(runs));
    }
}

// What Claude Code does with the configuration: runs the SessionStart hook
// (the real binding recorder, against a fake messaging socket) and starts
// the "velmarix-inbox" server from "claude-mcp.json".
TEST_F(BackgroundConfiguration, ClaudeRunsTheWrittenHookAndInboxServer) {
    ASSERT_TRUE(fs::exists(bundledHelper)) << bundledHelper;
    const fs::path root = home.root() / "control-root";
    ASSERT_TRUE(VelmarControl::ControlMailbox(root).heartbeat());
    // The caller carries the fixture's session id, the same one the hook input names. The binding
    // read back further down must have it too.
    VelmarControl::ControlCaller caller(UUID::random(), session.id(), std::nullopt, "claude", UUID::random(),
                                        VelmarCore::Date::now());
    auto issued = VelmarControl::ControlCredentials(root).issue(caller);
    ASSERT_TRUE(issued);
    std::ofstream(adapter / "claude-mcp.json") << R"({"mcpServers":{"velmarix":{"type":"stdio","command":"/x"}}})";
    auto launch = configuration::prepare(HarnessKind::claude, context(), bundledHelper, *issued, root, std::nullopt, std::nullopt);
    ASSERT_TRUE(launch);
    HelperTesting::FakeMessagingSocket claude(home.root() / "messaging");

    const JSON settings = *VelmarCore::parseJSON(launch->arguments[1]);
    // The appended entry is the last one in the list. Its command is taken from the written
    // settings, so what runs below is the text that Claude Code would be given.
    const std::string hook = settings["hooks"]["SessionStart"].back()["hooks"][0]["command"];
    std::map<std::string, std::string> environment(launch->environment.begin(), launch->environment.end());
    // Adds what Claude Code would supply to its hooks: a path and the address and token of its
    // messaging socket. The rest comes from the launch environment unchanged.
    environment["PATH"] = "/usr/bin:/bin";
    environment["CLAUDE_CODE_MESSAGING_SOCKET"] = claude.path();
    environment["CLAUDE_CODE_MESSAGING_TOKEN"] = "messaging-secret";
    const std::string input =
        JSON{{"session_id", session.id().uuidString()}, {"hook_event_name", "SessionStart"}, {"source", "startup"}}.dump();
    // Run through a shell because the command holds a variable for the helper's path, which has to
    // be expanded. The event itself arrives on standard input.
    const auto ran = HelperTesting::runProgram("/bin/sh", {"-c", hook}, environment, input);
    EXPECT_EQ(ran.status, 0) << ran.err;
    auto binding = VelmarControl::ControlClaudeInboxStore(root).binding(issued->token);
    // Two questions in one: whether the store could be read, and whether it holds a binding for
    // this token.
    ASSERT_TRUE(binding && *binding);
    EXPECT_EQ((*binding)->sessionID, session.id());
    EXPECT_EQ((*binding)->socketPath, claude.path());

    // Read back from the file on disk, as Claude Code would do, and not rebuilt from what the test
    // expects.
    const JSON server = readJSON(adapter / "claude-mcp.json")["mcpServers"]["velmarix-inbox"];
    std::map<std::string, std::string> serverEnvironment;
    // The server gets only the variables listed in its own entry. If it needed one from the launch
    // environment, it would fail here.
    for (const auto& [key, value] : server["env"].items()) serverEnvironment[key] = value.get<std::string>();
    const auto served = HelperTesting::runProgram(
        server["command"], server["args"].get<std::vector<std::string>>(), serverEnvironment,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n");
    ASSERT_FALSE(served.out.empty()) << served.err;
    // Takes the first line only, since each message is a line of its own. If there is no newline,
    // the whole output is parsed.
    const auto answer = VelmarCore::parseJSON(served.out.substr(0, served.out.find('\n')));
    ASSERT_TRUE(answer);
    // The reply must repeat the id of the request, and a result, not an error, shows that the
    // server accepted the start of the session.
    EXPECT_EQ((*answer)["id"], 1);
    EXPECT_TRUE((*answer).contains("result")) << served.out;
}
