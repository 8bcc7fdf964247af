/*
 * Converts the overview mode to and from its two lower-case words. Matching is exact and
 * case-sensitive: other text leaves the caller's mode untouched and makes fromRawValue return
 * nullopt. Going the other way, a value that is not workspaces comes out as "projects".
 */
#include "VelmarCore/WorkspaceOverviewMode.h"

namespace VelmarCore {

std::string_view toString(WorkspaceOverviewMode mode) {
    return mode == WorkspaceOverviewMode::workspaces ? "workspaces" : "projects";
}

bool fromString(std::string_view text, WorkspaceOverviewMode& mode) {
    if (text == "projects") {
        mode = WorkspaceOverviewMode::projects;
        return true;
    }
    if (text == "workspaces") {
        mode = WorkspaceOverviewMode::workspaces;
        return true;
    }
    return false;
}

namespace WorkspaceOverviewModes {

std::optional<WorkspaceOverviewMode> fromRawValue(std::string_view text) {
    WorkspaceOverviewMode mode{};
    if (!fromString(text, mode)) return std::nullopt;
    return mode;
}

std::string rawValue(WorkspaceOverviewMode mode) { return std::string(toString(mode)); }

}  // namespace WorkspaceOverviewModes
}  // namespace VelmarCore
