#pragma once
// The last stage of a launch as pure functions: which variables travel how,
// the launch script, the pane command, tmux's arguments and environment, and
// the version probes that decide background delivery.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime::LaunchCommand {

// Exported only by the launch script.
inline constexpr std::array<std::string_view, 11> privateVariables = {
    "OPENCODE_CONFIG_CONTENT",      "VELMARIX_LOCAL_API_KEY",
    "VELMARIX_SESSION_BRIDGE",      "VELMARIX_NOTES_DIR",
    "VELMARIX_BACKGROUND_HELPER",   "VELMARIX_CODEX_APP_SERVER_LAUNCH_ID",
    "VELMARIX_AGENT_ID",            "VELMARIX_CLAUDE_CONVERSATION_ID",
    "VELMARIX_CONTROL_TOKEN",       "VELMARIX_CONTROL_ROOT",
    "VELMARIX_MCP_HELPER"};

// Handed to the pane with tmux's "-e".
inline constexpr std::array<std::string_view, 14> passThroughVariables = {
    "TERMINFO", "TERM", "COLORTERM", "SHELL", "PATH", "VELMARIX_TMUX", "VELMARIX_SOCKET", "VELMARIX_NOTES_DIR",
    "VELMARIX_PROJECT_ROOT", "VELMARIX_PROJECT_ID", "VELMARIX_SESSION_BRIDGE", "VELMARIX_QUESTION_BRIDGE",
    "VELMARIX_AGENT_ID", "GEMINI_CLI_SYSTEM_DEFAULTS_PATH"};

// Removed by `/usr/bin/env -u` before the login shell: colour switches and
// every private value that is not also passed through, in case a tmux
// server's own environment holds one.
inline constexpr std::array<std::string_view, 12> removedVariables = {
    "NO_COLOR", "FORCE_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "VELMARIX_CONTROL_TOKEN", "VELMARIX_CONTROL_ROOT",
    "VELMARIX_CODEX_APP_SERVER_LAUNCH_ID", "VELMARIX_CLAUDE_CONVERSATION_ID", "VELMARIX_LOCAL_API_KEY",
    "OPENCODE_CONFIG_CONTENT", "VELMARIX_BACKGROUND_HELPER", "VELMARIX_MCP_HELPER"};

inline constexpr std::string_view execText = "exec \"$@\"";
// The script's first line: the shell keeps reading the open file, so the
// secrets leave the disk before the agent starts (a restart writes anew).
inline constexpr std::string_view removeSelfText = "/bin/rm -f -- \"$0\"";

bool isPrivate(std::string_view name);
bool isPassThrough(std::string_view name);

// `export NAME='value'` with every ' written as '\''.
std::string exportLine(std::string_view name, std::string_view value);

// An initial argument longer than this leaves the tmux command line (whose
// size tmux bounds) for a file the launch script reads.
inline constexpr std::size_t inlineInitialArgumentBytes = 2048;

// The removal line, the export lines sorted by name, then the exec line; none when there is
// neither a credential nor an OpenCode database. With `initialArgumentFile`, lines before the
// exec line read that file (as data, never as shell text), remove it and append its bytes
// as the command's last argument.
std::optional<std::string> launchScript(const Environment& environment, bool hasCredential,
                                        const std::optional<std::string>& openCodeDatabase,
                                        const std::optional<std::string>& initialArgumentFile = std::nullopt);

std::vector<std::string> paneCommand(const std::string& shellPath, bool terminal, const std::vector<std::string>& command);

std::vector<std::string> environmentArguments(const Environment& environment,
                                              const std::optional<std::string>& openCodeDatabase);

// The tmux client's own environment: no private value ever, so none reaches
// a server started by it, later panes or their shells.
Environment clientEnvironment(const Environment& environment);

// "--no-daemon" when the help text lists it as a word of its own.
bool offersNoDaemon(const std::optional<std::string>& codexHelp);

// Claude Code 2.1.248 or later, from its "--version" output.
bool claudeSupportsBackground(std::string_view versionOutput);

bool codexSupportsBackground(const std::optional<std::string>& codexHelp, std::string_view appServerHelp);

std::optional<std::string> backgroundTransport(std::string_view harness);

// Whether the piece that takes the transport's events into the harness (its
// inbox server, hook or plug-in) is written. A launch is registered only for
// such a transport, so the host never believes an agent reachable that is
// not; until then the agent reads its inbox itself.
bool receivesBackground(std::string_view transport);

}  // namespace VelmarRuntime::LaunchCommand
