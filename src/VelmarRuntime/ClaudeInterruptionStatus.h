#pragma once
// Claude Code reports idle through its hooks only when a turn ends on its
// own; a turn the user interrupted is found in its transcript instead.
#include <optional>
#include <string>
#include <string_view>

#include "VelmarCore/AgentStatus.h"

namespace VelmarRuntime {

struct ClaudeInterruptionStatus {
    // Idle when the conversation of the Claude Code process `pid` running
    // in tmux session `sessionName` ended its last turn by an interruption.
    static std::optional<VelmarCore::AgentStatus> status(std::string_view pid, std::string_view sessionName);
    static bool interrupted(std::string_view lines);
    // The transcript folder name of a working directory.
    static std::string projectKey(std::string_view cwd);
};

}  // namespace VelmarRuntime
