#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "TmuxTestSupport.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GeminiExtension.h"
#include "VelmarRuntime/HarnessStatusAdapters.h"

using namespace VelmarRuntime;
using VelmarCore::AgentSession;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

AgentSession geminiSession() {
    return AgentSession(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/true", UUID::random(), std::nullopt,
                        std::string("gemini"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// The launch's status step, which installs the extension beside its own file.
std::expected<HarnessStatusLaunch, HarnessStatusError> prepareLaunch(const VelmarTesting::TemporaryHome& home,
                                                                     const AgentSession& session) {
    return GeminiStatusAdapter().prepare(HarnessStatusContext(
        session, "/s", home.root() / "launch",
        {{"GEMINI_CLI_SYSTEM_SETTINGS_PATH", (home.root() / "none/settings.json").string()}}));
}

// Every command hook of the extension, by event, in order.
std::vector<std::pair<std::string, std::string>> hookCommands(const JSON& hooks) {
    std::vector<std::pair<std::string, std::string>> commands;
    for (const auto& [event, groups] : hooks["hooks"].items())
        for (const auto& group : groups)
            for (const auto& hook : group["hooks"]) commands.emplace_back(event, hook["command"].get<std::string>());
    return commands;
}

}  // namespace

TEST(GeminiExtension, EveryGeminiLaunchInstallsItAndKeepsItCurrent) {
    VelmarTesting::TemporaryHome home;
    const fs::path folder = home.home() / ".gemini/extensions/velmarix";
    ASSERT_TRUE(prepareLaunch(home, geminiSession()));
    // The launch's own file stays as it was, for the releases that read it.
    EXPECT_TRUE(fs::exists(home.root() / "launch/gemini-defaults.json"));

    const JSON manifest = JSON::parse(readText(folder / "gemini-extension.json"));
    EXPECT_EQ(manifest["name"], "velmarix");
    EXPECT_TRUE(manifest["version"].is_string());
    EXPECT_EQ(manifest["mcpServers"],
              (JSON{{"velmarix",
                     {{"command", "${VELMARIX_MCP_HELPER:-}"},
                      {"args", JSON::array()},
                      {"env",
                       {{"VELMARIX_CONTROL_TOKEN", "${VELMARIX_CONTROL_TOKEN:-}"},
                        {"VELMARIX_CONTROL_ROOT", "${VELMARIX_CONTROL_ROOT:-}"}}}}}}));

    // The launch's own hooks, except that the conversation's identifier comes
    // from the launch and each command does nothing without its variables;
    // the identical status hooks are run once where both are read.
    const JSON hooks = JSON::parse(readText(folder / "hooks/hooks.json"));
    const JSON own = JSON::parse(readText(home.root() / "launch/gemini-defaults.json"))["hooks"];
    ASSERT_EQ(hooks["hooks"].size(), 6u);
    for (const auto& [event, groups] : own.items()) {
        const JSON& mine = hooks["hooks"][event];
        ASSERT_EQ(mine.size(), event == "BeforeAgent" ? 2u : 1u) << event;
        if (event == "SessionStart") {
            EXPECT_EQ(mine[0]["hooks"][0]["command"],
                      HarnessStatusContext::statusCommand(VelmarCore::AgentStatus::idle) +
                          "; if [ -n \"$VELMARIX_SESSION_BRIDGE\" ]; then \"$VELMARIX_SESSION_BRIDGE\" "
                          "--record-session \"$VELMARIX_AGENT_ID\"; fi");
        } else {
            EXPECT_EQ(mine[0], groups.back()) << event;
        }
    }
    EXPECT_EQ(hooks["hooks"]["BeforeAgent"][1],
              (JSON{{"hooks", JSON::array({{{"type", "command"},
                                            {"name", "Velmarix background events"},
                                            {"command", "[ -z \"$VELMARIX_BACKGROUND_HELPER\" ] || "
                                                        "\"$VELMARIX_BACKGROUND_HELPER\" --background-gemini-hook"},
                                            {"timeout", 3000}}})}}));

    // Unchanged files are left alone; a stale one is replaced.
    struct stat before {};
    ASSERT_EQ(::stat((folder / "gemini-extension.json").c_str(), &before), 0);
    std::ofstream(folder / "hooks/hooks.json", std::ios::trunc) << R"({"hooks":{}})";
    ASSERT_TRUE(prepareLaunch(home, geminiSession()));
    struct stat after {};
    ASSERT_EQ(::stat((folder / "gemini-extension.json").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(JSON::parse(readText(folder / "hooks/hooks.json")), hooks);

    // A home where the extension cannot be written fails the launch.
    fs::remove_all(home.home() / ".gemini/extensions");
    std::ofstream(home.home() / ".gemini/extensions") << "";
    EXPECT_FALSE(prepareLaunch(home, geminiSession()));
}

// Gemini CLI runs a hook through the shell with the hook's JSON on standard
// input and shows what it prints; without the launch's variables every hook
// must print nothing and succeed.
TEST(GeminiExtension, HooksDoNothingOutsideAVelmarixLaunchAndRunWithin) {
    VelmarTesting::TemporaryHome home;
    const JSON hooks = JSON::parse(GeminiExtension::hooks());
    const fs::path log = home.root() / "ran.log";
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    for (auto name : {"tmux", "bridge", "background"})
        writeExecutable(bin / name, std::string("#!/bin/sh\necho ") + name + " \"$@\" >> '" + log.string() + "'\n");

    const Environment outside = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.home().string()}};
    Environment inside = outside;
    inside.insert({{"VELMARIX_TMUX", (bin / "tmux").string()},
                   {"VELMARIX_SOCKET", "/run/s"},
                   {"TMUX_PANE", "%3"},
                   {"VELMARIX_SESSION_BRIDGE", (bin / "bridge").string()},
                   {"VELMARIX_AGENT_ID", "8C1F0E52-7A3B-4D6E-9F10-2B3C4D5E6F70"},
                   {"VELMARIX_BACKGROUND_HELPER", (bin / "background").string()}});
    for (const auto& [event, command] : hookCommands(hooks)) {
        auto quiet = CommandRunner().execute("/bin/sh", {"-c", command}, outside, std::chrono::seconds(30), 65536, {});
        ASSERT_TRUE(quiet);
        EXPECT_EQ(quiet->exitCode, 0) << event;
        EXPECT_EQ(quiet->output, "") << event;
        auto ran = CommandRunner().execute("/bin/sh", {"-c", command}, inside, std::chrono::seconds(30), 65536, {});
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->exitCode, 0) << event;
    }
    // Each hook once, in whatever order the events are listed.
    std::vector<std::string> lines;
    std::istringstream ran(readText(log));
    for (std::string line; std::getline(ran, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    const std::string status = "tmux -S /run/s set-option -p -t %3 @velmarix_status ";
    EXPECT_EQ(lines, (std::vector<std::string>{"background --background-gemini-hook",
                                               "bridge --record-session 8C1F0E52-7A3B-4D6E-9F10-2B3C4D5E6F70",
                                               status + "completed", status + "idle", status + "question",
                                               status + "question", status + "working", status + "working"}));
}

// MARK: - the real Gemini CLI, where it is installed

namespace {

// VELMAR_TEST_GEMINI_CLI, else the version pinned with the test peers, else
// "gemini" on PATH.
std::optional<fs::path> geminiCLI() {
    if (const char* named = std::getenv("VELMAR_TEST_GEMINI_CLI"); named && *named) return fs::path(named);
    if (::access(VELMAR_PINNED_GEMINI_CLI, X_OK) == 0) return fs::path(VELMAR_PINNED_GEMINI_CLI);
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / "gemini").c_str(), X_OK) == 0) return fs::path(folder) / "gemini";
    return std::nullopt;
}

// A home with the extension installed by a launch, signed in with an API key
// (never used: nothing here reaches the model) and trusting the project.
struct GeminiHome {
    GeminiHome() {
        fs::create_directories(project);
        fs::create_directories(bin);
        fs::create_directories(home.home() / ".gemini");
        std::ofstream(home.home() / ".gemini/settings.json") << R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})";
        std::ofstream(home.home() / ".gemini/trustedFolders.json") << JSON{{project.string(), "TRUST_FOLDER"}}.dump();
        auto launch = prepareLaunch(home, session);
        if (!launch) throw std::runtime_error("launch preparation failed");
        launchDefaults = launch->environment.at("GEMINI_CLI_SYSTEM_DEFAULTS_PATH");
        for (auto name : {"bridge", "background"})
            writeExecutable(bin / name, std::string("#!/bin/sh\necho ") + name + " \"$@\" >> '" + log.string() + "'\n");
        // Records what it was started with, then ends as the helper does
        // without a control plane.
        writeExecutable(bin / "velmar-mcp", "#!/bin/sh\nenv > '" + (home.root() / "mcp.env").string() + "'\nexit 2\n");
    }

    // The user's own environment: only the home and the programs, with the
    // tests' Node.js first, since Gemini CLI starts through "env node" and
    // needs a newer one than the system may have.
    Environment outside() const {
        const char* path = std::getenv("PATH");
        const std::string node = fs::path(VELMAR_TEST_NODE_PROGRAM).parent_path().string();
        return {{"HOME", home.home().string()},
                {"PATH", node + ":" + (path ? path : "/usr/bin:/bin")},
                {"GEMINI_API_KEY", "unused"},
                {"TERM", "xterm-256color"}};
    }

    // What a Velmarix launch adds.
    Environment inside(const std::string& socket) const {
        Environment env = outside();
        env.insert({{"VELMARIX_TMUX", "/usr/bin/tmux"},
                    {"VELMARIX_SOCKET", socket},
                    {"VELMARIX_AGENT_ID", session.id().uuidString()},
                    {"VELMARIX_SESSION_BRIDGE", (bin / "bridge").string()},
                    {"VELMARIX_BACKGROUND_HELPER", (bin / "background").string()},
                    {"VELMARIX_MCP_HELPER", (bin / "velmar-mcp").string()},
                    {"VELMARIX_CONTROL_TOKEN", token},
                    {"VELMARIX_CONTROL_ROOT", (home.root() / "control").string()},
                    {"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", launchDefaults}});
        return env;
    }

    VelmarTesting::TemporaryHome home;
    AgentSession session = geminiSession();
    fs::path project = home.root() / "project";
    fs::path bin = home.root() / "bin";
    fs::path log = home.root() / "ran.log";
    std::string launchDefaults;
    std::string token = std::string(64, 'a');
};

}  // namespace

// Gemini CLI's own loading: the extension's server gets its command and the
// launch's credentials from the variables, and is not there at all without.
TEST(RealGeminiCLI, LoadsTheExtensionServerFromTheLaunchVariables) {
    const auto gemini = geminiCLI();
    if (!gemini) GTEST_SKIP() << "needs Gemini CLI (scripts/setup.sh --tests, VELMAR_TEST_GEMINI_CLI or gemini on PATH)";
    GeminiHome g;
    CommandOptions inProject;
    inProject.directory = g.project;

    auto listed = CommandRunner().execute(*gemini, {"mcp", "list"}, g.inside("/unused"), std::chrono::seconds(120),
                                          1 << 20, inProject);
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->output.find("velmarix (from velmarix): " + (g.bin / "velmar-mcp").string()), std::string::npos)
        << listed->output;
    const std::string started = readText(g.home.root() / "mcp.env");
    EXPECT_NE(started.find("VELMARIX_CONTROL_TOKEN=" + g.token + "\n"), std::string::npos) << started;
    EXPECT_NE(started.find("VELMARIX_CONTROL_ROOT=" + (g.home.root() / "control").string() + "\n"), std::string::npos);

    fs::remove(g.home.root() / "mcp.env");
    listed = CommandRunner().execute(*gemini, {"mcp", "list"}, g.outside(), std::chrono::seconds(120), 1 << 20, inProject);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->output.find("velmar-mcp"), std::string::npos) << listed->output;
    EXPECT_EQ(listed->output.find("VELMARIX_"), std::string::npos) << listed->output;
    EXPECT_FALSE(fs::exists(g.home.root() / "mcp.env"));
}

// The real program in a real tmux pane: in a Velmarix launch the extension's
// hooks set the pane's status, record the conversation and fetch background
// events; in the user's own run beside it nothing of that happens and no
// failure is shown.
TEST(RealGeminiCLI, RunsTheExtensionHooksOnlyInAVelmarixPane) {
    const auto gemini = geminiCLI();
    if (!gemini) GTEST_SKIP() << "needs Gemini CLI (scripts/setup.sh --tests, VELMAR_TEST_GEMINI_CLI or gemini on PATH)";
    GeminiHome g;
    const fs::path sockets = g.home.root() / "sockets";
    fs::create_directories(sockets);
    fs::permissions(sockets, fs::perms::owner_all);
    const std::string socket = (sockets / "project").string();
    VelmarRuntimeTesting::TmuxServer server(socket);
    ASSERT_TRUE(server.started()) << server.startError();

    const auto start = [&](const std::string& name, const Environment& environment) {
        std::vector<std::string> command = {"new-session", "-d", "-s", name, "-x", "160", "-y", "50", "-c",
                                            g.project.string()};
        for (const auto& [key, value] : environment) command.insert(command.end(), {"-e", key + "=" + value});
        command.push_back("/usr/bin/env");
        for (const auto& [key, value] : environment) command.push_back(key + "=" + value);
        command.insert(command.end(), {gemini->string()});
        return server.run(command);
    };
    ASSERT_TRUE(start("agent", g.inside(socket)));
    ASSERT_TRUE(start("own", g.outside()));

    const auto screen = [&](const std::string& name) {
        auto out = server.run({"capture-pane", "-p", "-t", "=" + name + ":"});
        return out ? *out : std::string();
    };
    const auto status = [&](const std::string& name) {
        auto out = server.run({"list-panes", "-t", "=" + name, "-F", "#{@velmarix_status}"});
        return out ? *out : std::string();
    };
    // Bounded by a count: Gemini CLI's start takes seconds on a busy machine.
    const auto waitUntil = [](const auto& done) {
        for (int i = 0; i < 1200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return done();
    };
    const std::string ready = "Type your message";
    ASSERT_TRUE(waitUntil([&] { return screen("agent").find(ready) != std::string::npos; })) << screen("agent");
    ASSERT_TRUE(waitUntil([&] { return screen("own").find(ready) != std::string::npos; })) << screen("own");

    EXPECT_TRUE(waitUntil([&] { return status("agent") == "idle"; })) << screen("agent");
    EXPECT_TRUE(waitUntil([&] { return readText(g.log).find("bridge --record-session") != std::string::npos; }));
    EXPECT_EQ(readText(g.log), "bridge --record-session " + g.session.id().uuidString() + "\n");

    // Keys that arrive together are taken as a paste, whose return is a new
    // line: the prompt is submitted by a return of its own.
    const auto fetched = [&] { return readText(g.log).find("background --background-gemini-hook") != std::string::npos; };
    ASSERT_TRUE(server.run({"send-keys", "-t", "=agent:", "-l", "hello"}));
    ASSERT_TRUE(waitUntil([&] { return screen("agent").find("> hello") != std::string::npos; })) << screen("agent");
    for (int i = 0; i < 10 && !fetched(); ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(server.run({"send-keys", "-t", "=agent:", "Enter"}));
        for (int j = 0; j < 50 && !fetched(); ++j) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(waitUntil(fetched)) << screen("agent");
    EXPECT_NE(status("agent"), "idle");

    // The user's own run: no status, no server and no hook failure (Gemini
    // CLI names a hook while it runs, as it does every hook).
    std::string own = screen("own");
    EXPECT_EQ(status("own"), "");
    std::transform(own.begin(), own.end(), own.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* shown : {"mcp issues", "fail", "error"})
        EXPECT_EQ(own.find(shown), std::string::npos) << shown << "\n" << own;
}
