#pragma once
// Which tabs the main window's tab strip shows at this moment, with their
// titles, symbols, shortcut hints, project colours and close actions, and
// what a click or a close does. A function of the models; no state.
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarTerminal/TerminalWorkspaceTab.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class HotkeyStore;
class WorkspaceModel;

struct WorkspaceTabItem {
    VelmarTerminal::TerminalWorkspaceTab tab;
    std::string title;
    std::string icon;      // symbol name
    std::string shortcut;  // empty: no hint
    bool selected = false;
    std::optional<VelmarCore::VelmarProject> project;  // colours the tab
    bool closable = false;
    bool operator==(const WorkspaceTabItem&) const = default;
};

// In the strip's order: overview, solo, project, assistant, git, notes,
// editor, applets; each only while its condition holds.
std::vector<WorkspaceTabItem> workspaceTabItems(WorkspaceModel& workspace, const VelmarOnboarding::OnboardingModel& setup,
                                                const HotkeyStore& hotkeys);

void selectWorkspaceTab(WorkspaceModel& workspace, VelmarTerminal::TerminalWorkspaceTab tab);
// Closes the tab in the terminal area, then the model behind it.
void closeWorkspaceTab(WorkspaceModel& workspace, VelmarTerminal::TerminalWorkspaceTab tab);

}  // namespace Velmarix
