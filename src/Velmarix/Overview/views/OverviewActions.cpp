/*
 * Free functions that stand between views and the workspace model. Most pass their arguments
 * straight on and hold no state. startAgent goes one level further in, to the overview model, and
 * appletLaunchEntries returns menu entries whose callbacks run later, when an entry is chosen, so
 * the workspace must outlive those entries.
 */
#include "Velmarix/Overview/views/OverviewActions.h"

#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix::OverviewActions {

// setup is a pointer here, while the other functions take a reference; it is passed on unchecked,
// so a null reaches the model as null.
void activateOverview(WorkspaceModel& workspace, const OverviewSelection& selection,
                      VelmarOnboarding::OnboardingModel* setup) {
    workspace.activateOverview(selection, setup);
}

// An empty assistantMode stays empty on the way through, distinct from an explicit false.
void activatePersona(WorkspaceModel& workspace, const VelmarCore::Persona& persona, const VelmarCore::VelmarProject& project,
                     VelmarOnboarding::OnboardingModel& setup, std::optional<bool> assistantMode) {
    workspace.activatePersona(persona, project, setup, assistantMode);
}

void startAgent(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project,
                VelmarOnboarding::OnboardingModel& setup) {
    // The card's start: the overview model's own, its session left to the
    // workspace's monitor to place.
    workspace.overview().start(project, setup, std::nullopt, [](std::optional<VelmarCore::AgentSession>) {});
}

void startAgentInProject(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup) {
    workspace.startAgentInProject(setup);
}

void startTerminal(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project,
                   VelmarOnboarding::OnboardingModel& setup, bool focus) {
    workspace.startTerminal(project, setup, focus);
}

void openGit(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project, bool select) {
    workspace.openGit(project, select);
}

bool requestAgentRestart(WorkspaceModel& workspace, const VelmarCore::UUID& projectID, const VelmarCore::UUID& sessionID) {
    return workspace.requestAgentRestart(projectID, sessionID);
}

bool requestPersonaDeletion(WorkspaceModel& workspace, const VelmarCore::UUID& projectID,
                            const VelmarCore::UUID& personaID) {
    return workspace.requestPersonaDeletion(projectID, personaID);
}

std::vector<OverviewMenuEntry> appletLaunchEntries(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project,
                                                   const std::string& symbolName) {
    auto& applets = workspace.applets();
    // One read of the enabled applets for the whole list; per action, it is
    // what `isAvailable` answers.
    const auto enabled = applets.enabled();
    std::vector<OverviewMenuEntry> entries;
    for (const auto& action : applets.actions(project)) {
        // An action without a matching enabled applet still gets an entry, so three actions with
        // one applet switched off give three entries, one of them disabled.
        const bool available =
            std::any_of(enabled.begin(), enabled.end(), [&](const auto& i) { return i.id == action.installationID; });
        // project and action are copied because the callback runs after this loop has ended; the
        // workspace is held by address.
        entries.push_back(OverviewMenuEntry::makeAction(action.name, symbolName, available, [w = &workspace, project, action] {
            // The tab switch is handed to start as a callback, so start decides when it runs.
            w->applets().start(action, project,
                               [w] { w->terminals().selectTab(VelmarTerminal::TerminalWorkspaceTab::applets); });
        }));
    }
    return entries;
}

}  // namespace Velmarix::OverviewActions
