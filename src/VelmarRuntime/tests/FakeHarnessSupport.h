/*
 * Lets a test launch sessions through the real TmuxProjectSessions and watch what reaches the
 * harness. The fixture lays out folders, scripts and a preparation object, and addSession adds to
 * the project that the launcher is given. A started harness writes a JSON record that
 * waitForRecord picks up. From then on a trigger file makes it run one of its hooks, the hook sets
 * a status option on its tmux pane, and waitForStatus polls the launcher until that status comes
 * back.
 */
#pragma once
// A launcher on a private socket folder with fake harnesses: small node
// programs that take the same arguments as the real ones, read the hook
// configuration they are given and run its commands when a test asks, and
// record what they received. The tmux program is a wrapper that logs every
// command line; the login shell records its environment.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <thread>

#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "SessionFields.h"
#include "TmuxTestSupport.h"

namespace VelmarRuntimeTesting {

namespace fs = std::filesystem;
using namespace VelmarRuntime;

// The stream is a temporary, so the file is closed before chmod and before anyone runs it; Linux
// refuses to execute a file that is still open for writing.
inline void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// A file that is missing gives an empty string, which lets waitForRecord poll for a record before
// it exists.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fake harness: `harness` is "claude", "codex", "gemini" or "opencode".
inline std::string fakeHarnessProgram(const std::string& harness, const fs::path& records) {
    // The version, help and app-server probes exit before the record is written, so only a real
    // start leaves one. Hooks are gathered first, so a record also shows which events can be
    // triggered. For Codex, an argument after -c such as hooks.Stop=... yields the event "Stop"
    // and the quoted command inside it. The trigger file is deleted before its hook runs, so each
    // trigger fires once, and an event without a hook is dropped silently. The harness name and
    // records path are pasted into single-quoted JavaScript strings and must not contain a quote
    // or backslash.
    return "#!/usr/bin/node\n"
           "const fs = require('fs'), cp = require('child_process');\n"
           "const harness = '" + harness + "', records = '" + records.string() + "';\n"
           "const argv = process.argv.slice(2);\n"
           "if (argv[0] === '--version') { console.log(harness === 'opencode' ? '1.4.2' : process.env.FAKE_CLAUDE_VERSION || '2.1.10 (Claude Code)'); process.exit(0); }\n"
           "if (argv[0] === '--help') { console.log(process.env.FAKE_CODEX_HELP || 'Usage: codex [OPTIONS]\\n  --no-daemon  stay in the foreground'); process.exit(0); }\n"
           "if (argv[0] === 'app-server') { console.log(process.env.FAKE_APP_SERVER_HELP || 'app-server --listen <URL>'); process.exit(0); }\n"
           "let hooks = {};\n"
           "const after = (flag) => { const i = argv.indexOf(flag); return i >= 0 ? argv[i + 1] : undefined; };\n"
           "const fromSettings = (s) => { for (const [event, groups] of Object.entries(s.hooks || {}))\n"
           "  for (const g of groups) for (const h of g.hooks) hooks[event] = h.command; };\n"
           "if (harness === 'claude' && after('--settings')) fromSettings(JSON.parse(after('--settings')));\n"
           "if (harness === 'codex') argv.forEach((a, i) => { if (argv[i - 1] === '-c' && a.startsWith('hooks.')) {\n"
           "  const m = /command=(\"(?:[^\"\\\\]|\\\\.)*\")/.exec(a);\n"
           "  if (m) hooks[a.slice(6, a.indexOf('='))] = JSON.parse(m[1]); } });\n"
           "if (harness === 'gemini' && process.env.GEMINI_CLI_SYSTEM_DEFAULTS_PATH)\n"
           "  fromSettings(JSON.parse(fs.readFileSync(process.env.GEMINI_CLI_SYSTEM_DEFAULTS_PATH)));\n"
           "if (harness === 'opencode' && process.env.OPENCODE_CONFIG_CONTENT)\n"
           "  for (const p of JSON.parse(process.env.OPENCODE_CONFIG_CONTENT).plugin || [])\n"
           "    if (!p.startsWith('file:')) Object.assign(hooks, JSON.parse(fs.readFileSync(p)).events);\n"
           "const id = process.env.VELMARIX_AGENT_ID;\n"
           "const env = {}; for (const k of Object.keys(process.env)) env[k] = process.env[k];\n"
           "fs.writeFileSync(records + '/' + id + '.json', JSON.stringify({harness, argv, env, cwd: process.cwd(), hooks}));\n"
           "const trigger = records + '/' + id + '.trigger';\n"
           "setInterval(() => { if (!fs.existsSync(trigger)) return;\n"
           "  const event = fs.readFileSync(trigger, 'utf8').trim(); fs.unlinkSync(trigger);\n"
           "  if (!hooks[event]) return;\n"
           // A hook that never reads its input may exit before node has written
           // it; like the real harnesses, that is no failure of the hook.
           "  try { cp.execFileSync('/bin/sh', ['-c', hooks[event]], {input: '{}'}); }\n"
           "  catch (e) { if (e.code !== 'EPIPE') throw e; } }, 20);\n";
}

// The runtime's own status hooks for Claude Code, Codex and Gemini CLI; for
// OpenCode, whose plug-in is a JavaScript module, a plain file of hook
// commands named in its inline configuration stands in.
class FakeHarnessPreparation : public HarnessPreparation {
public:
    // The variables are left for the shell that runs the hook, so each pane reports on itself
    // through its own TMUX_PANE. With -N a hook that runs late cannot start a new server on the
    // socket.
    static std::string hook(const std::string& status) {
        return "\"$VELMARIX_TMUX\" -u -N -S \"$VELMARIX_SOCKET\" set-option -p -t \"$TMUX_PANE\" @velmarix_status " + status;
    }
    static VelmarCore::JSON settings() {
        VelmarCore::JSON hooks = VelmarCore::JSON::object();
        for (auto [event, status] : {std::pair{"UserPromptSubmit", "working"}, {"Stop", "idle"}, {"Notification", "question"}})
            hooks[event] = VelmarCore::JSON::array({{{"hooks", VelmarCore::JSON::array({{{"type", "command"}, {"command", hook(status)}}})}}});
        return {{"hooks", hooks}};
    }

    std::expected<std::optional<HarnessStatusLaunch>, SessionError> statusHooks(
        std::optional<HarnessKind> harness, std::optional<std::int64_t> major, const HarnessStatusContext& context) override {
        // Counted before the call can block and for every harness, including those handed to the
        // base class.
        ++statusCalls;
        // Lets a test hold a launch at this point: set blockStatus, wait for entered, act, then
        // clear blockStatus from another thread. entered is not reset here, so a test that blocks
        // twice must clear it itself.
        if (blockStatus) {
            entered = true;
            while (blockStatus) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (harness != HarnessKind::opencode) return HarnessPreparation::statusHooks(harness, major, context);
        HarnessStatusLaunch launch;
        if (harness == HarnessKind::claude) {
            launch.arguments = {"--settings", VelmarCore::encodeJSON(settings())};
        } else if (harness == HarnessKind::codex) {
            for (auto [event, status] : {std::pair{"UserPromptSubmit", "working"}, {"Stop", "idle"}, {"Notification", "question"}})
                launch.arguments.insert(launch.arguments.end(),
                                        {"-c", std::string("hooks.") + event + "=" + VelmarCore::encodeJSON(hook(status))});
        } else if (harness == HarnessKind::gemini) {
            auto file = context.write(VelmarCore::encodeJSON(settings()), "gemini-defaults.json");
            if (!file) return std::unexpected(file.error());
            launch.environment["GEMINI_CLI_SYSTEM_DEFAULTS_PATH"] = file->string();
        } else if (harness == HarnessKind::opencode) {
            // The keys are the event names a test passes to trigger, so triggering "Stop" sets the
            // status "idle".
            VelmarCore::JSON events = {{"UserPromptSubmit", hook("working")}, {"Stop", hook("idle")}, {"Notification", hook("question")}};
            auto file = context.write(VelmarCore::encodeJSON({{"events", events}}), "opencode-status.json");
            if (!file) return std::unexpected(file.error());
            VelmarCore::JSON config = VelmarCore::JSON::object();
            // Starts from the configuration already in the environment, so settings such as a
            // model provider survive when the plug-in is added.
            if (auto it = context.environment.find("OPENCODE_CONFIG_CONTENT"); it != context.environment.end())
                config = *VelmarCore::parseJSON(it->second);
            // Replaces any plug-in list already present. The plain path, without a file: prefix,
            // is what makes the fake harness read it as a file of hook commands.
            config["plugin"] = VelmarCore::JSON::array({file->string()});
            launch.environment["OPENCODE_CONFIG_CONTENT"] = VelmarCore::encodeJSON(config);
        } else {
            return std::optional<HarnessStatusLaunch>{};
        }
        return launch;
    }

    // Gives fixed launch settings without contacting a model server. The model id is put behind
    // "ollama/", so "qwen3" becomes "ollama/qwen3".
    std::expected<HarnessStatusLaunch, SessionError> localModel(const LocalModelBinding& binding, const Environment&,
                                                              std::int64_t) override {
        return HarnessStatusLaunch{{"--model", "ollama/" + binding.modelID},
                                   {{"OPENCODE_CONFIG_CONTENT", R"({"provider":{"ollama":{}}})"},
                                    {"VELMARIX_LOCAL_API_KEY", "local-api-key-4242"}}};
    }

    // Fails on request, so a test can follow the launcher's error path; otherwise the real
    // preparation runs.
    std::expected<PreparedCommand, SessionError> codexAppServerLaunch(
        const HarnessStatusContext& context, const std::filesystem::path& executable,
        const std::vector<std::string>& server, const std::vector<std::string>& client) override {
        if (refuseCodexAppServer) return std::unexpected(CommandFailure("Invalid private background socket directory"));
        return HarnessPreparation::codexAppServerLaunch(context, executable, server, client);
    }

    // Atomic because a test may change or read these while a launch is running on another thread.
    std::atomic<bool> refuseCodexAppServer = false;
    std::atomic<int> statusCalls = 0;
    std::atomic<bool> blockStatus = false;
    std::atomic<bool> entered = false;
};

// An attach client on a real pseudo-terminal (script(1)) for as long as it
// lives. Its keyboard stays silent: an input at its end would type an
// end-of-file into the pane.
class AttachedClient {
public:
    // script hands the command line to a shell, so each word is put in single quotes. A word that
    // itself contains a single quote would break the line.
    explicit AttachedClient(const TerminalAttachment& attachment) {
        std::string line = "'" + attachment.executable + "'";
        for (const auto& a : attachment.arguments) line += " '" + a + "'";
        // execve needs null-terminated arrays of writable pointers. The two string vectors own the
        // text and must stay unchanged once the pointers are taken. All of it is built before the
        // fork, so the child has no memory to allocate.
        std::vector<std::string> argStore = {"/usr/bin/script", "-q", "-f", "-c", line, "/dev/null"};
        std::vector<char*> args, envp;
        for (auto& a : argStore) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> envStore = attachment.environment;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The child reads from this pipe as its keyboard. The parent keeps the write end open
        // without writing, so the client sees neither input nor an end of file.
        if (::pipe(keyboard_) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        // The child becomes the leader of its own session and process group, which lets the
        // destructor signal the whole group through the negative process id.
        if (child_ == 0) {
            ::setsid();
            ::dup2(keyboard_[0], STDIN_FILENO);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~AttachedClient() {
        if (child_ > 0) {
            // script(1) runs the client in a session of its own, which the
            // end of script only hangs up: that session is ended here too,
            // so that no client (nor the tmux that logs) outlives the test.
            std::set<pid_t> sessions = {child_};
            // The process tree has to be read before the kill: once script is gone its children
            // get another parent and can no longer be found from child_.
            for (const auto& process : processTree({child_})) sessions.insert(process.session);
            ::kill(-child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            (void)endSessions(sessions, 0);
        }
        ::close(keyboard_[0]);
        ::close(keyboard_[1]);
    }
    // A copy would signal the same process group and close the same descriptors a second time.
    AttachedClient(const AttachedClient&) = delete;
    AttachedClient& operator=(const AttachedClient&) = delete;

private:
    int keyboard_[2] = {-1, -1};
    pid_t child_ = -1;
};

// Owns everything a launcher test touches. Tests use the public members directly, and the fixture
// must outlive any client or harness that works in its home.
class LauncherFixture {
public:
    LauncherFixture() {
        const fs::path root = home.root();
        socketRoot = root / "sockets";
        controlRoot = home.dataHome() / "Velmarix/Control";
        adapterRoot = home.dataHome() / "Velmarix/AgentAdapters";
        records = root / "records";
        projectRoot = root / "project";
        fs::create_directories(records);
        fs::create_directories(projectRoot);
        const fs::path runtime = root / "Runtime";
        fs::create_directories(runtime / "bin");
        fs::create_directories(runtime / "Resources");
        fs::create_symlink("/lib/terminfo", runtime / "Resources/terminfo");
        tmuxLog = root / "tmux-commands.log";
        runtimePath = (runtime / "bin/tmux").string();
        // "$*" joins the arguments with spaces, so each tmux call becomes one log line, while "$@"
        // passes them on unchanged. exec lets the real tmux take over the wrapper's process.
        writeExecutable(runtimePath, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + tmuxLog.string() + "'\nexec /usr/bin/tmux \"$@\"\n");
        writeExecutable(runtime / "bin/velmar-question-bridge", "#!/bin/sh\nexit 0\n");
        writeExecutable(runtime / "bin/velmar-mcp", "#!/bin/sh\nexit 2\n");
        shellPath = (root / "login-shell").string();
        // The agent id stands outside the single quotes, so it is expanded when the shell runs and
        // each agent gets its own login-<id>.env. The script then carries on as /bin/sh with the
        // arguments it was given.
        writeExecutable(shellPath, "#!/bin/sh\nenv > '" + records.string() + "/login-'\"$VELMARIX_AGENT_ID\"'.env'\nexec /bin/sh \"$@\"\n");
        for (auto harness : {"claude", "codex", "gemini", "opencode"})
            writeExecutable(root / harness, fakeHarnessProgram(harness, records));
        // Shared with the launcher, so a test can still set its flags and read its counters after
        // the launcher has been built.
        preparation = std::make_shared<FakeHarnessPreparation>();
        sessions = std::make_unique<TmuxProjectSessions>(socketRoot, controlRoot, adapterRoot, std::nullopt, preparation);
    }

    // The server's panes have ended before the home goes: what they run on
    // their way out goes through the tmux that logs into it.
    ~LauncherFixture() {
        // The launcher goes first, so it no longer uses the server while that is being shut down.
        sessions.reset();
        // Without an added session the fixture's project has nothing to launch, so there is no
        // server to end.
        if (project.sessions.empty()) return;
        (void)endTmuxServer(socketRoot / project.id().lowercaseString());
    }

    // Writes the permissions and the background mode into the control folder, which is narrowed to
    // its owner first. The mode is pasted into the JSON text as it is, giving {"mode":"off"} by
    // default, so it must not contain quotes or backslashes. A failed save throws instead of
    // letting the test go on with control disabled.
    void enableControl(const std::string& mode = "off") {
        fs::create_directories(controlRoot);
        fs::permissions(controlRoot, fs::perms::owner_all, fs::perm_options::replace);
        auto permissions = VelmarControl::ControlPermissions::initial();
        permissions.enabled = true;
        if (!VelmarControl::ControlPermissionStore(controlRoot).save(permissions)) throw std::runtime_error("permissions");
        VelmarPlatform::writeFileAtomically(controlRoot / "background-settings.json", R"({"mode":")" + mode + R"("})",
                                            {.mode = 0600});
    }

    // The change runs after the defaults are filled in, so it can override any of them. Unless it
    // sets another path, harness must name one of the four programs written by the constructor.
    // Adding a session only extends the project; it starts nothing.
    template <typename Change = void (*)(SessionFields&)>
    AgentSession addSession(const std::string& harness, Change&& change = [](SessionFields&) {}) {
        SessionFields fields;
        fields.runtimePath = runtimePath;
        fields.shellPath = shellPath;
        fields.harnessPath = (home.root() / harness).string();
        fields.harnessID = harness;
        if (harness == "opencode") fields.localModel = LocalModelBinding{"ollama", "qwen3"};
        change(fields);
        project.sessions.push_back(fields.build());
        return project.sessions.back();
    }

    // Calls the system tmux and not the logging wrapper, so a test's own queries do not appear in
    // tmuxLog. A failure comes back as text starting with "tmux failed: ", which a comparison with
    // the expected output will show.
    std::string tmux(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {"-u", "-N", "-S", (socketRoot / project.id().lowercaseString()).string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto output = CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        return output ? *output : "tmux failed: " + output.error().message;
    }

    // The fake harness's record once it has started (empty when it never did).
    VelmarCore::JSON waitForRecord(const AgentSession& session, const VelmarCore::JSON& previous = {}) const {
        // The harness names its record after VELMARIX_AGENT_ID, so this finds it only when that
        // variable holds the session id in the same spelling.
        const fs::path file = records / (session.id().uuidString() + ".json");
        for (int i = 0; i < 400; ++i) {
            const std::string text = readText(file);
            // A half-written record does not parse and is simply read again. After a relaunch,
            // pass the earlier record as previous so that the old file is not taken for the new
            // one; a new record identical to it would wait out the full 400 times 25 ms, 10
            // seconds.
            if (auto json = VelmarCore::parseJSON(text); json && *json != previous) return *json;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return {};
    }

    // Returns without waiting for the hook, which the harness runs after its next 20 ms check. A
    // second trigger sent before that check replaces the first, so wait for the effect of one
    // before sending the next.
    void trigger(const AgentSession& session, const std::string& event) const {
        // renamed into place, so the harness never reads a half-written trigger
        const fs::path trigger = records / (session.id().uuidString() + ".trigger");
        std::ofstream(trigger.string() + ".tmp") << event;
        fs::rename(trigger.string() + ".tmp", trigger);
    }

    // Polls statuses() until the session reports `wanted` (at most 10 s).
    AgentStatus waitForStatus(const AgentSession& session, AgentStatus wanted) {
        // On a time-out the caller gets the last status seen, or unknown if there was none, so the
        // result still has to be compared with the wanted one. Waiting for unknown can succeed on
        // the first poll, before the session has reported anything.
        AgentStatus last = AgentStatus::unknown;
        for (int i = 0; i < 400; ++i) {
            auto statuses = sessions->statuses(project);
            // A failed query or a session not listed yet leaves the last status as it was, and
            // polling goes on.
            if (statuses && statuses->contains(session.tmuxName())) last = statuses->at(session.tmuxName());
            if (last == wanted) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return last;
    }

    // Declared first because project is initialised from it, and so that it is destroyed last,
    // after the members that use its folders.
    VelmarTesting::TemporaryHome home;
    fs::path socketRoot, controlRoot, adapterRoot, records, projectRoot, tmuxLog;
    std::string runtimePath, shellPath;
    // Spells out the same path as projectRoot, because this initialiser runs before the
    // constructor body assigns that member.
    VelmarProject project = makeProject((home.root() / "project").string(), "claude");
    std::shared_ptr<FakeHarnessPreparation> preparation;
    std::unique_ptr<TmuxProjectSessions> sessions;
};

}  // namespace VelmarRuntimeTesting
