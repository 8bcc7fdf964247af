#pragma once
// Whether the overview lists the projects as one list or by workspace.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

enum class WorkspaceOverviewMode { projects, workspaces };

std::string_view toString(WorkspaceOverviewMode mode);
bool fromString(std::string_view text, WorkspaceOverviewMode& mode);

namespace WorkspaceOverviewModes {
std::optional<WorkspaceOverviewMode> fromRawValue(std::string_view text);
std::string rawValue(WorkspaceOverviewMode mode);
}  // namespace WorkspaceOverviewModes

}  // namespace VelmarCore
