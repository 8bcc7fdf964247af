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
