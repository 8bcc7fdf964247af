#pragma once
// The workspace operations the overview cards, the project toolbar and the
// terminal page start, in one place: each goes to the workspace model's own
// operation of that name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Overview/OverviewSelection.h"
#include "Velmarix/Overview/views/OverviewControls.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

namespace OverviewActions {

void activateOverview(WorkspaceModel& workspace, const OverviewSelection& selection,
                      VelmarOnboarding::OnboardingModel* setup);
void activatePersona(WorkspaceModel& workspace, const VelmarCore::Persona& persona,
                     const VelmarCore::VelmarProject& project, VelmarOnboarding::OnboardingModel& setup,
                     std::optional<bool> assistantMode);
void startAgent(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project,
                VelmarOnboarding::OnboardingModel& setup);
void startAgentInProject(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup);
void startTerminal(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project,
                   VelmarOnboarding::OnboardingModel& setup, bool focus);
void openGit(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project, bool select);
bool requestAgentRestart(WorkspaceModel& workspace, const VelmarCore::UUID& projectID, const VelmarCore::UUID& sessionID);
bool requestPersonaDeletion(WorkspaceModel& workspace, const VelmarCore::UUID& projectID,
                            const VelmarCore::UUID& personaID);
// One entry per saved launch action of the project, in stored order, with
// `symbolName`: disabled while its applet is missing or switched off; chosen,
// it starts the applet for the project and then shows the applets tab.
std::vector<OverviewMenuEntry> appletLaunchEntries(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project,
                                                   const std::string& symbolName);

}  // namespace OverviewActions
}  // namespace Velmarix
