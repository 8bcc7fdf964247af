/*
 * Keeps what is known about each tool in one table and answers the lookups from it. Going from a
 * tool to its data is a direct index by enum value; going from text to a tool is a linear search
 * over the wire names. The index works only while the rows stand in the order of the ControlTool
 * enum.
 */
#include "VelmarControl/ControlTool.h"

namespace VelmarControl {
namespace {

struct ToolInfo {
    ControlTool tool;
    std::string_view wire;
    bool readOnly;
    bool coordinator;
};

// A new tool needs its enumerator and its row at the same position, and the size 21 raised here
// and in both declarations of allControlTools. getContext, for example, has value 6 and is the
// seventh row. A row too few would still compile and leave an empty one at the end, whose wire
// name matches empty text.
constexpr std::array<ToolInfo, 21> tools{{
    {ControlTool::createTask, "create_task", false, true},
    {ControlTool::updateTask, "update_task", false, false},
    {ControlTool::cancelTask, "cancel_task", false, false},
    {ControlTool::archiveTask, "archive_task", false, false},
    {ControlTool::restoreTask, "restore_task", false, false},
    {ControlTool::getWebAppletGuide, "get_webapplet_guide", true, false},
    {ControlTool::getContext, "get_context", true, false},
    {ControlTool::getUsageGuide, "get_usage_guide", true, false},
    {ControlTool::listAgents, "list_agents", true, false},
    {ControlTool::listProjects, "list_projects", true, false},
    {ControlTool::getInbox, "get_inbox", true, false},
    {ControlTool::sendMessage, "send_message", false, false},
    {ControlTool::forwardMessage, "forward_message", false, true},
    {ControlTool::startAgent, "start_agent", false, true},
    {ControlTool::assignTask, "assign_task", false, true},
    {ControlTool::getTask, "get_task", true, false},
    {ControlTool::getTasks, "get_tasks", true, false},
    {ControlTool::reportTaskResult, "report_task_result", false, false},
    {ControlTool::restartAgent, "restart_agent", false, true},
    {ControlTool::stopAgent, "stop_agent", false, true},
    {ControlTool::getRequestStatus, "get_request_status", true, false},
}};

// There is no range check, so the value must be one of the declared enumerators.
const ToolInfo& info(ControlTool tool) { return tools[static_cast<std::size_t>(tool)]; }

}  // namespace

const std::array<ControlTool, 21> allControlTools = [] {
    std::array<ControlTool, 21> all{};
    // Copied from the table, so the list follows the row order without being kept by hand.
    for (std::size_t i = 0; i < tools.size(); ++i) all[i] = tools[i].tool;
    return all;
}();

std::string_view rawValue(ControlTool tool) { return info(tool).wire; }

std::optional<ControlTool> controlTool(std::string_view text) {
    for (const auto& t : tools) {
        if (t.wire == text) return t.tool;
    }
    return std::nullopt;
}

bool isReadOnly(ControlTool tool) { return info(tool).readOnly; }
bool requiresCoordinator(ControlTool tool) { return info(tool).coordinator; }

std::string_view toString(ControlTool tool) { return rawValue(tool); }

bool fromString(std::string_view text, ControlTool& tool) {
    auto found = controlTool(text);
    // On unknown text the caller's tool stays unchanged.
    if (!found) return false;
    tool = *found;
    return true;
}

}  // namespace VelmarControl
