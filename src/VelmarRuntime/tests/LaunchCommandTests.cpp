/*
 * Checks what a launch is made of before an agent runs: the probes that read a harness's version
 * or help text, the launch script, the pane command, and the environments handed to tmux. The
 * LaunchCommand cases feed literal input to functions and compare exact results, so a changed
 * order or quote fails them. One Environment is split between two channels: private values travel
 * in the script, public ones as tmux arguments. The last test goes through TmuxProjectSessions and
 * reads the real process environment, so it must put back what it sets.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "VelmarRuntime/LaunchCommand.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "SessionFields.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarRuntime;
namespace LC = VelmarRuntime::LaunchCommand;

TEST(LaunchCommand, ClaudeVersionDecidesBackgroundDelivery) {
    struct Case {
        const char* output;
        bool capable;
    } cases[] = {
        {"2.1.248 (Claude Code)", true}, {"2.1.247 (Claude Code)", false}, {"2.2.0", true},
        {"3.0.0", true},                 {"2.1", false},                   {"", false},
        {"1.9.999", false},              {"2.x.1", false},
        // any white space ends the version, not only a space
        {"2.1.248\n(Claude Code)", true}, {"2.1.300\tbuild", true},
    };
    // Parts compare as numbers from the left, with 2.1.248 the lowest accepted version: 2.2.0
    // passes although 0 is below 248, while 1.9.999 fails on its first part. Fewer than three
    // parts, or a part that is no number, counts as not capable.
    for (const auto& c : cases) EXPECT_EQ(LC::claudeSupportsBackground(c.output), c.capable) << c.output;
}

TEST(LaunchCommand, CodexProbes) {
    EXPECT_TRUE(LC::offersNoDaemon(std::string("Options:\n  --no-daemon  run inline")));
    // The option has to stand as a word followed by white space; a comma or further letters after
    // it make the probe answer no.
    EXPECT_FALSE(LC::offersNoDaemon(std::string("  --no-daemon, -n")));
    EXPECT_FALSE(LC::offersNoDaemon(std::string("--no-daemonize")));
    EXPECT_FALSE(LC::offersNoDaemon(std::nullopt));

    const std::string help = "  --remote <URL>";
    EXPECT_TRUE(LC::codexSupportsBackground(help, "proxy mode; --listen unix://"));
    // The server help must name both "proxy" and "--listen"; either help text falling short turns
    // background delivery off.
    EXPECT_FALSE(LC::codexSupportsBackground(help, "--listen only"));
    EXPECT_FALSE(LC::codexSupportsBackground(std::string("no remote"), "proxy --listen"));
    EXPECT_FALSE(LC::codexSupportsBackground(std::nullopt, "proxy --listen"));
}

TEST(LaunchCommand, LaunchScriptExportsPrivateValuesSortedThenExecs) {
    Environment env = {{"VELMARIX_AGENT_ID", "A"},        {"VELMARIX_CONTROL_ROOT", "/c"},
                       {"VELMARIX_CONTROL_TOKEN", "t"},   {"VELMARIX_NOTES_DIR", "/p/it's"},
                       {"VELMARIX_SESSION_BRIDGE", "/b"}, {"PATH", "/usr/bin"},
                       {"VELMARIX_SOCKET", "/s"}};
    // The script removes itself first because nothing after exec would run. PATH and
    // VELMARIX_SOCKET are in the input but not exported here. A quote inside a value closes the
    // string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    EXPECT_EQ(LC::launchScript(env, true, std::nullopt).value(),
              "/bin/rm -f -- \"$0\"\n"
              "export VELMARIX_AGENT_ID='A'\n"
              "export VELMARIX_CONTROL_ROOT='/c'\n"
              "export VELMARIX_CONTROL_TOKEN='t'\n"
              "export VELMARIX_NOTES_DIR='/p/it'\\''s'\n"
              "export VELMARIX_SESSION_BRIDGE='/b'\n"
              "exec \"$@\"\n");
    // With the flag off and no database path, these same variables give no script at all, not an
    // empty one.
    EXPECT_FALSE(LC::launchScript(env, false, std::nullopt).has_value());

    const Environment openCode = {{"OPENCODE_CONFIG_CONTENT", "{}"}, {"VELMARIX_LOCAL_API_KEY", ""}};
    // The database path is merged into the sorted exports as OPENCODE_DB, and an empty value is
    // still exported.
    EXPECT_EQ(LC::launchScript(openCode, false, std::string("/db")).value(),
              "/bin/rm -f -- \"$0\"\nexport OPENCODE_CONFIG_CONTENT='{}'\nexport OPENCODE_DB='/db'\nexport VELMARIX_LOCAL_API_KEY=''\nexec \"$@\"\n");
}

TEST(LaunchCommand, PaneCommandByShellAndKind) {
    const std::vector<std::string> removals = {
        "/usr/bin/env", "-u", "NO_COLOR", "-u", "FORCE_COLOR", "-u", "CLICOLOR", "-u", "CLICOLOR_FORCE",
        "-u", "VELMARIX_CONTROL_TOKEN", "-u", "VELMARIX_CONTROL_ROOT", "-u", "VELMARIX_CODEX_APP_SERVER_LAUNCH_ID",
        "-u", "VELMARIX_CLAUDE_CONVERSATION_ID", "-u", "VELMARIX_LOCAL_API_KEY", "-u", "OPENCODE_CONFIG_CONTENT",
        "-u", "VELMARIX_BACKGROUND_HELPER", "-u", "VELMARIX_MCP_HELPER"};
    auto with = [&](std::vector<std::string> tail) {
        auto all = removals;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // An interactive pane drops the command words and starts the login shell alone.
    EXPECT_EQ(LC::paneCommand("/bin/zsh", true, {"ignored"}), with({"/bin/zsh", "-l", "-i"}));
    EXPECT_EQ(LC::paneCommand("/usr/bin/fish", false, {"/h", "x"}), with({"/usr/bin/fish", "-l", "-c", "exec $argv", "/h", "x"}));
    // Only a file named exactly fish gets $argv; fish.sh is treated as a POSIX shell. There the
    // first word after the script becomes $0, so without "velmarix-agent" the program /h would be
    // lost from "$@".
    EXPECT_EQ(LC::paneCommand("/opt/fish.sh", false, {"/h"}),
              with({"/opt/fish.sh", "-l", "-c", "exec \"$@\"", "velmarix-agent", "/h"}));
}

TEST(LaunchCommand, TmuxReceivesOnlyPublicVariables) {
    const Environment env = {{"PATH", "/bin"},          {"HOME", "/h"},
                             {"VELMARIX_AGENT_ID", "A"}, {"VELMARIX_CONTROL_TOKEN", "secret"},
                             {"VELMARIX_LOCAL_API_KEY", "key"}, {"OPENCODE_CONFIG_CONTENT", "{}"},
                             {"VELMARIX_BACKGROUND_HELPER", "/m"}};
    // Arguments can be read in a process listing, so the token, key and configuration stay out of
    // them.
    EXPECT_EQ(LC::environmentArguments(env, std::string("/db")),
              (std::vector<std::string>{"-e", "OPENCODE_DB=/db", "-e", "PATH=/bin", "-e", "VELMARIX_AGENT_ID=A"}));
    EXPECT_EQ(LC::clientEnvironment(env), (Environment{{"HOME", "/h"}, {"PATH", "/bin"}}));
}

TEST(SessionEnvironment, StripsColourAndControlVariablesAndBuildsPath) {
    VelmarTesting::TemporaryHome home;
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("TMUX", "/tmp/x,1,0", 1);
    ::setenv("VELMARIX_CONTROL_TOKEN", "leak", 1);
    const char* oldPath = std::getenv("PATH");
    // Copied into a string because a later setenv may invalidate the pointer from getenv.
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);

    VelmarRuntimeTesting::SessionFields fields;
    fields.runtimePath = "/rt/Runtime/bin/tmux";
    fields.shellPath = "/bin/zsh";
    fields.harnessPath = "/home/ann/.local/share/Harnesses/bin/codex";
    const AgentSession agent = fields.build();
    const auto env = TmuxProjectSessions::environment(agent);
    fields.kind = ProjectSessionKind::terminal;
    const AgentSession terminal = fields.build();
    const auto terminalEnv = TmuxProjectSessions::environment(terminal);

    ::unsetenv("NO_COLOR");
    ::unsetenv("TMUX");
    ::unsetenv("VELMARIX_CONTROL_TOKEN");
    ::setenv("PATH", savedPath.c_str(), 1);

    // The variables were restored before the first expectation, so these checks use only the
    // stored results.
    for (auto name : {"NO_COLOR", "TMUX", "VELMARIX_CONTROL_TOKEN"}) EXPECT_FALSE(env.contains(name)) << name;
    EXPECT_EQ(env.at("TERM"), "xterm-256color");
    EXPECT_EQ(env.at("COLORTERM"), "truecolor");
    EXPECT_EQ(env.at("SHELL"), "/bin/zsh");
    EXPECT_EQ(env.at("TERMINFO"), "/rt/Runtime/Resources/terminfo");
    // The process PATH comes first, then the fixed folders, without removing duplicates. An agent
    // gets its harness folder in front; a terminal does not, hence the cut of the leading colon.
    const std::string tail = ":/usr/bin:/bin:/usr/local/bin:/usr/bin:/bin:" + home.home().string() + "/.local/bin";
    EXPECT_EQ(env.at("PATH"), "/home/ann/.local/share/Harnesses/bin" + tail);
    EXPECT_EQ(terminalEnv.at("PATH"), tail.substr(1));

    // With -N tmux does not start a server, so true is the form that may create one.
    EXPECT_EQ(TmuxProjectSessions::clientArguments("/s", false), (std::vector<std::string>{"-u", "-N", "-S", "/s"}));
    EXPECT_EQ(TmuxProjectSessions::clientArguments("/s", true), (std::vector<std::string>{"-u", "-S", "/s"}));
}
