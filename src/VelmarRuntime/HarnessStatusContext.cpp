/*
 * Builds the shell text that agent hooks run and writes the per-agent launch files. hook starts
 * from the status command, adds the recording command for the idle status, and wraps the result in
 * the JSON group the adapters place under an event. Most values are left as shell variables, so
 * they must be set in the environment the hook runs in.
 */
#include "VelmarRuntime/HarnessStatusContext.h"

#include "VelmarPlatform/FileSystem.h"
#include "VelmarRuntime/HarnessKind.h"

namespace VelmarRuntime {

using VelmarCore::AgentStatus;
using VelmarCore::JSON;

HarnessStatusContext::HarnessStatusContext(VelmarCore::AgentSession session, std::string socketPath,
                                           std::filesystem::path directory, Environment environment)
    : session(std::move(session)),
      socketPath(std::move(socketPath)),
      directory(std::move(directory)),
      environment(std::move(environment)) {}

// The quoted variables are expanded when the hook fires, so paths with blanks stay whole. tmux
// sets TMUX_PANE in each pane, which makes the option land on the pane the agent runs in.
std::string HarnessStatusContext::statusCommand(AgentStatus status) {
    return "\"$VELMARIX_TMUX\" -S \"$VELMARIX_SOCKET\" set-option -p -t \"$TMUX_PANE\" @velmarix_status " +
           std::string(VelmarCore::toString(status)) + " >/dev/null 2>&1 || true";
}

std::expected<std::filesystem::path, CommandFailure> HarnessStatusContext::write(std::string_view bytes,
                                                                                 std::string_view name) const {
    if (auto made = VelmarPlatform::createDirectories(directory, 0700); !made)
        return std::unexpected(CommandFailure::system(made.error().code, made.error().message));
    const auto path = directory / std::string(name);
    // Atomic but not flushed: a launch's files are read by its pane moments
    // later, and a crash that could lose them ends the pane with them.
    if (auto written = VelmarPlatform::writeFileAtomically(path, bytes, {.mode = 0600, .synchronize = false}); !written)
        return std::unexpected(CommandFailure::system(written.error().code, written.error().message));
    return path;
}

std::optional<std::string> HarnessStatusContext::recordingCommand(const std::optional<std::string>& harnessID) const {
    // The bridge must be in the environment because both commands below expand its variable when
    // the hook runs.
    if (session.isTerminal() || !environment.contains("VELMARIX_SESSION_BRIDGE")) return std::nullopt;
    // Codex reads the agent id from the environment, so its command text is the same for each
    // agent; the other form has the id written in.
    if (harnessID && harnessKind(*harnessID) == HarnessKind::codex) return "\"$VELMARIX_SESSION_BRIDGE\" --record-codex-session \"$VELMARIX_AGENT_ID\"";
    return "\"$VELMARIX_SESSION_BRIDGE\" --record-session " + session.id().uuidString();
}

JSON HarnessStatusContext::hook(AgentStatus status, const std::optional<std::string>& matcher, int timeout) const {
    std::string command = statusCommand(status);
    if (status == AgentStatus::idle)
        if (auto recording = recordingCommand(session.harnessID())) command += "; " + *recording;
    JSON group = {{"hooks", JSON::array({{{"type", "command"}, {"command", command}, {"timeout", timeout}}})}};
    // Without a matcher the key is left out, not written as null.
    if (matcher) group["matcher"] = *matcher;
    return group;
}

}  // namespace VelmarRuntime
