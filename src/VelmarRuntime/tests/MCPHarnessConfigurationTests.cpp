/*
 * Checks how the MCP helper is registered with each harness, and how the helper and the first
 * task's arguments are found. The fixture puts an executable helper into a temporary home and
 * wraps session, credential and environment into one prepare call. The tests then compare what
 * comes back, arguments and environment, with the files written to the launch folder. Refusals
 * arrive in a variant of two error types, which controlError unpacks. The last two tests need no
 * credential and call the static functions and the resolver directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/MCPHarnessConfiguration.h"

using namespace VelmarRuntime;
using VelmarControl::ControlError;
using VelmarCore::AgentSession;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// One fixed value shared by the credential and the expectations, so a test can look for it in a
// file or, for codex, make sure it does not appear in an argument.
const std::string token(64, 'a');

class MCPRegistration : public ::testing::Test {
protected:
    // Has to stay the first member: the paths below are derived from it, and members are
    // initialised in the order of their declaration.
    VelmarTesting::TemporaryHome home;
    fs::path helper = home.root() / "bin/velmar-mcp";
    fs::path launchFolder = home.root() / "launch";
    fs::path controlRoot = home.root() / "Control";
    VelmarControl::ControlCredential credential{
        token, VelmarControl::ControlCaller(UUID::random(), UUID::random(), std::nullopt, "claude", UUID::random(),
                                            VelmarCore::Date::now())};

    // A helper must exist as a file before it can be registered. The launch folder is deliberately
    // not created here, so a test can tell whether prepare made it.
    void SetUp() override {
        fs::create_directories(helper.parent_path());
        std::ofstream(helper) << "#!/bin/sh\n";
        fs::permissions(helper, fs::perms::owner_all);
    }

    // The major version goes in twice, as part of the session and as prepare's last argument, so
    // both agree. Without a program of its own a call uses the fixture's helper.
    std::expected<HarnessStatusLaunch, MCPRegistrationError> prepare(const std::string& harness, Environment environment,
                                                                     std::optional<std::int64_t> major = std::nullopt,
                                                                     std::optional<fs::path> program = std::nullopt) {
        AgentSession session(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/true", UUID::random(), std::nullopt, harness,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, major, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
        return MCPHarnessConfiguration::prepare(harness, HarnessStatusContext(session, "/s", launchFolder, environment),
                                                program.value_or(helper), credential, controlRoot, major);
    }

    // The two values the helper's process needs, as process environment. The JSON twin below is
    // for the configurations that carry them inside the server entry.
    Environment serverEnvironment() const {
        return {{"VELMARIX_CONTROL_TOKEN", token}, {"VELMARIX_CONTROL_ROOT", controlRoot.string()}};
    }
    JSON serverEnvironmentJSON() const {
        return {{"VELMARIX_CONTROL_TOKEN", token}, {"VELMARIX_CONTROL_ROOT", controlRoot.string()}};
    }

    // Gives nullopt on success. A CommandFailure also gives nullopt but fails the test with its
    // message, so an unexpected kind of error cannot pass for a success.
    static std::optional<ControlError> controlError(const auto& result) {
        if (result) return std::nullopt;
        if (auto e = std::get_if<ControlError>(&result.error())) return *e;
        ADD_FAILURE() << std::get<CommandFailure>(result.error()).message;
        return std::nullopt;
    }
    // A file that is missing or cannot be opened reads as an empty string, which then fails the
    // comparison or the JSON parse in the caller.
    static std::string readText(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

}  // namespace

TEST_F(MCPRegistration, ClaudeGetsAPrivateFile) {
    auto launch = prepare("claude", {});
    ASSERT_TRUE(launch);
    const fs::path file = launchFolder / "claude-mcp.json";
    EXPECT_EQ(launch->arguments, (std::vector<std::string>{"--mcp-config", file.string()}));
    EXPECT_EQ(launch->environment, serverEnvironment());
    // Parsed before comparing, so white space in the written file does not matter. The args entry
    // must be an empty array and present, not left out.
    EXPECT_EQ(JSON::parse(readText(file)),
              (JSON{{"mcpServers",
                     {{"velmarix",
                       {{"type", "stdio"}, {"command", helper.string()}, {"args", JSON::array()},
                        {"env", serverEnvironmentJSON()}, {"alwaysLoad", true}}}}}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also holds. Read and write for the owner
    // alone is required because the env entry contains the token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MCPRegistration, CodexGetsOverridesWithoutTheToken) {
    auto launch = prepare("codex", {});
    ASSERT_TRUE(launch);
    // Each override is a pair of -c and a key with its value, the path in double quotes. env_vars
    // lists the names of the variables and not their values: arguments can be seen in the process
    // list, so the token travels in the environment.
    EXPECT_EQ(launch->arguments,
              (std::vector<std::string>{"-c", "mcp_servers.velmarix.command=\"" + helper.string() + "\"", "-c",
                                        "mcp_servers.velmarix.args=[]", "-c",
                                        "mcp_servers.velmarix.env_vars=[\"VELMARIX_CONTROL_TOKEN\",\"VELMARIX_CONTROL_ROOT\"]"}));
    for (const auto& argument : launch->arguments) EXPECT_EQ(argument.find(token), std::string::npos);
    EXPECT_EQ(launch->environment, serverEnvironment());
}

TEST_F(MCPRegistration, GeminiExtendsTheDefaultsChain) {
    const fs::path defaults = home.root() / "gemini-defaults.json";
    const Environment environment = {{"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", defaults.string()}};
    // Without the variable in the environment there is no defaults file to extend, and the launch
    // is refused instead of going on with an empty set.
    EXPECT_EQ(controlError(prepare("gemini", {})),
              ControlError("invalid_request", "Gemini session defaults are unavailable"));

    std::ofstream(defaults) << R"({"hooks":{"x":1},"mcpServers":{"other":{}}})";
    auto launch = prepare("gemini", environment);
    ASSERT_TRUE(launch);
    const fs::path written = launchFolder / "gemini-control-defaults.json";
    Environment expected = serverEnvironment();
    // The variable is pointed at the extended copy in the launch folder. The copy therefore has to
    // carry over what the original held, which the checks on hooks and on the other server
    // confirm.
    expected["GEMINI_CLI_SYSTEM_DEFAULTS_PATH"] = written.string();
    expected["VELMARIX_MCP_HELPER"] = helper.string();  // the extension's server
    EXPECT_EQ(launch->environment, expected);
    JSON result = JSON::parse(readText(written));
    EXPECT_EQ(result["hooks"], (JSON{{"x", 1}}));
    EXPECT_EQ(result["mcpServers"]["velmarix"],
              (JSON{{"command", helper.string()}, {"args", JSON::array()}, {"env", serverEnvironmentJSON()}}));
    EXPECT_TRUE(result["mcpServers"].contains("other"));

    // An expected value of nullopt means that the content is accepted. The size limit includes
    // both braces: 1 + 1048574 + 1 is 1048576 bytes and passes, while one more space makes 1048577
    // and is refused.
    struct Case {
        std::string content;
        std::optional<ControlError> expected;
    } cases[] = {
        {R"({"mcpServers":[]})", ControlError("invalid_request", "Invalid MCP configuration")},
        {R"({"mcpServers":{"velmarix":{}}})",
         ControlError("invalid_request", "The velmarix MCP server name is already configured")},
        {"[]", ControlError("invalid_request", "Invalid harness configuration")},
        {"{" + std::string(1048576 - 2, ' ') + "}", std::nullopt},
        {"{" + std::string(1048576 - 1, ' ') + "}", ControlError("invalid_request", "Invalid harness configuration")},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before prepare reads it on the next line.
        std::ofstream(defaults, std::ios::trunc) << c.content;
        EXPECT_EQ(controlError(prepare("gemini", environment)), c.expected) << c.content.substr(0, 40);
    }
    std::ofstream(defaults, std::ios::trunc) << "{bad";
    // Text that does not parse is a CommandFailure, unlike the parsed but unusable contents above.
    // The variant is checked directly because controlError would fail the test on this kind.
    auto bad = prepare("gemini", environment);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(std::holds_alternative<CommandFailure>(bad.error()));
}

TEST_F(MCPRegistration, OpenCodeInlineConfiguration) {
    const std::string hint = (launchFolder / "control-bootstrap.md").string();
    // The entry for version 1, also used when no major version is known. The command is an array
    // with the helper's path as its one element, and the switch is called enabled; version 2 has
    // disabled instead.
    const JSON v1Entry = {{"type", "local"}, {"command", {helper.string()}}, {"environment", serverEnvironmentJSON()},
                          {"enabled", true}};
    const auto content = [](const auto& launch) { return JSON::parse(launch->environment.at("OPENCODE_CONFIG_CONTENT")); };

    // The hint file is already in the list, and the result must not name it twice. The unrelated
    // key k and the order of the list are kept.
    auto launch = prepare("opencode", {{"OPENCODE_CONFIG_CONTENT", JSON{{"instructions", {"a.md", hint}}, {"k", 1}}.dump()}});
    ASSERT_TRUE(launch);
    EXPECT_EQ(content(launch), (JSON{{"instructions", {"a.md", hint}}, {"k", 1}, {"mcp", {{"velmarix", v1Entry}}}}));
    EXPECT_EQ(readText(hint), ControlBootstrapHint::text);
    EXPECT_EQ(std::count(ControlBootstrapHint::text.begin(), ControlBootstrapHint::text.end(), '\n'), 10);

    // A plain string under instructions is not a list and is replaced by one that holds just the
    // hint. In this layout the name is looked for directly below mcp, so an entry below servers is
    // no conflict and stays.
    launch = prepare("opencode", {{"OPENCODE_CONFIG_CONTENT", R"({"instructions":"x.md","mcp":{"servers":{"velmarix":{}}}})"}});
    ASSERT_TRUE(launch);
    EXPECT_EQ(content(launch)["instructions"], JSON::array({hint}));
    EXPECT_TRUE(content(launch)["mcp"]["servers"].contains("velmarix"));

    // With major version 2 the positions are swapped: the new entry goes below mcp.servers, and an
    // entry directly below mcp is left as it is.
    launch = prepare("opencode", {{"OPENCODE_CONFIG_CONTENT", R"({"mcp":{"velmarix":{"x":1}}})"}}, 2);
    ASSERT_TRUE(launch);
    EXPECT_EQ(content(launch)["mcp"],
              (JSON{{"velmarix", {{"x", 1}}},
                    {"servers",
                     {{"velmarix",
                       {{"type", "local"}, {"command", {helper.string()}}, {"environment", serverEnvironmentJSON()},
                        {"disabled", false}, {"codemode", false}, {"protocol", "legacy"}}}}}}));
    // The version 2 configuration does not gain an instructions list, although the version 1 path
    // above adds one.
    EXPECT_FALSE(content(launch).contains("instructions"));

    // A name that is taken is refused in the place the given version uses. These are the two
    // layouts accepted above, each now tried with the other version.
    const ControlError taken("invalid_request", "The velmarix MCP server name is already configured");
    EXPECT_EQ(controlError(prepare("opencode", {{"OPENCODE_CONFIG_CONTENT", R"({"mcp":{"velmarix":{}}})"}})), taken);
    EXPECT_EQ(controlError(prepare("opencode", {{"OPENCODE_CONFIG_CONTENT", R"({"mcp":{"servers":{"velmarix":{}}}})"}}, 2)),
              taken);
    EXPECT_EQ(controlError(prepare("opencode", {{"OPENCODE_CONFIG_CONTENT", R"({"mcp":{"servers":[]}})"}}, 2)),
              ControlError("invalid_request", "Invalid MCP configuration"));
}

TEST_F(MCPRegistration, RefusesMissingHelpersAndOtherHarnesses) {
    const ControlError unavailable("unavailable", "Velmarix MCP helper is unavailable");
    EXPECT_EQ(controlError(prepare("claude", {}, std::nullopt, home.root() / "missing")), unavailable);
    // The home folder exists but is a directory, so existence alone is not enough for a helper.
    EXPECT_EQ(controlError(prepare("claude", {}, std::nullopt, home.root())), unavailable);
    // The helper is checked before anything is written, so a refused launch leaves no folder
    // behind.
    EXPECT_FALSE(fs::exists(launchFolder));
    EXPECT_EQ(controlError(prepare("aider", {})),
              ControlError("unavailable", "This harness does not support Velmarix MCP integration"));
}

TEST(MCPInitialArguments, PerHarness) {
    using Arguments = std::vector<std::string>;
    // The longest text that is accepted; one character more is refused further down.
    const std::string exact(16000, 'x');
    // The "--" ends the options, so a task that starts with a dash is still read as text. Gemini
    // and OpenCode get the text joined to their flag with "=" for the same effect.
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("claude", "do it", false, std::nullopt),
              (Arguments{"--", "do it"}));
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("codex", "do it", false, std::nullopt),
              (Arguments{"--", "do it"}));
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("gemini", exact, false, std::nullopt),
              (Arguments{"--prompt-interactive=" + exact}));
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("opencode", "go", false, std::nullopt), (Arguments{"--prompt=go"}));
    // Either a true third argument or a value in the fourth suppresses the task, and the result is
    // an empty list and not an error. The same holds for an unknown harness when there is no task
    // to pass on.
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("claude", "go", true, std::nullopt), Arguments{});
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("claude", "go", false, "c1"), Arguments{});
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("aider", std::nullopt, false, std::nullopt), Arguments{});

    const ControlError invalid("invalid_request", "Invalid initial task instructions");
    // The text is checked before the harness: 16001 characters for aider give the complaint about
    // the instructions, while a short text for the same harness gives the one about support.
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("aider", exact + "x", false, std::nullopt).error(), invalid);
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("claude", "", false, std::nullopt).error(), invalid);
    EXPECT_EQ(MCPHarnessConfiguration::initialArguments("aider", "go", false, std::nullopt).error(),
              ControlError("unavailable", "This harness does not support initial task instructions"));
}

TEST(MCPHelperResolver, FindsHelpersWithoutFallingBackFromAPreferredOne) {
    VelmarTesting::TemporaryHome home;
    const fs::path runtime = home.root() / "runtime";
    fs::create_directories(runtime);
    for (const char* name : {"velmar-mcp", "velmar-question-bridge"}) {
        std::ofstream(runtime / name) << "#!/bin/sh\n";
        fs::permissions(runtime / name, fs::perms::owner_all);
    }
    // Just a path; no tmux file is created. The resolver uses it to find the folder in which the
    // helpers lie.
    const std::string tmux = (runtime / "tmux").string();
    const auto unavailable = ControlError("unavailable", "Velmarix MCP helper is unavailable");

    // The build folder does not exist, so the helpers can come just from the folder of the tmux
    // path. Asking for a tmux in another folder then finds nothing.
    MCPHelperResolver unpackaged(home.root() / "build", std::nullopt, std::nullopt);
    EXPECT_EQ(unpackaged.resolve(tmux), runtime / "velmar-mcp");
    EXPECT_EQ(unpackaged.resolveRecorder(tmux), runtime / "velmar-question-bridge");
    EXPECT_EQ(std::get<ControlError>(unpackaged.resolveBundled((home.root() / "x/tmux").string(), "velmar-mcp").error()),
              unavailable);

    // The preferred helper is a directory here and so cannot be used. The right helper lies next
    // to tmux, yet the resolver reports an error: a preferred path that fails is not replaced by
    // another.
    MCPHelperResolver preferredFolder(home.root() / "build", std::nullopt, runtime);
    EXPECT_EQ(std::get<ControlError>(preferredFolder.resolve(tmux).error()), unavailable);

    // The upper-case suffix shows that the application folder is recognised whatever the case of
    // its ending. It then has to bring its own helpers, and the ones beside tmux are not used.
    MCPHelperResolver application(home.root() / "Velmarix.APP", std::nullopt, std::nullopt);
    EXPECT_EQ(std::get<ControlError>(application.resolve(tmux).error()),
              ControlError("unavailable", "The current Velmarix app is missing a session helper"));
}
