#pragma once
// The 21 coordination tools, written and read as their wire names.
#include <array>
#include <optional>
#include <string_view>

namespace VelmarControl {

enum class ControlTool {
    createTask,
    updateTask,
    cancelTask,
    archiveTask,
    restoreTask,
    getWebAppletGuide,
    getContext,
    getUsageGuide,
    listAgents,
    listProjects,
    getInbox,
    sendMessage,
    forwardMessage,
    startAgent,
    assignTask,
    getTask,
    getTasks,
    reportTaskResult,
    restartAgent,
    stopAgent,
    getRequestStatus,
};

// Every tool in declaration order.
extern const std::array<ControlTool, 21> allControlTools;

std::string_view rawValue(ControlTool tool);
// Exact, case-sensitive match of a wire name.
std::optional<ControlTool> controlTool(std::string_view rawValue);
bool isReadOnly(ControlTool tool);
bool requiresCoordinator(ControlTool tool);

// For the JSON codec.
std::string_view toString(ControlTool tool);
bool fromString(std::string_view text, ControlTool& tool);

}  // namespace VelmarControl
