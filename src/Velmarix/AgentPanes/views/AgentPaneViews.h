#pragma once
// The agent toast stack and the agent sheets (creation, restart, ending a
// resource session): stand-ins until the views exist. A page is an empty
// widget that shows and does nothing, so no one takes it for the feature; a
// sheet gives no dialog, so the root view ends the request at once.

#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Workspace/WorkspaceRequests.h"
#include "Velmarix/Workspace/views/MainWindowPageContext.h"
#include "Velmarix/AgentPanes/views/AgentCreationView.h"
#include "Velmarix/AgentPanes/views/AgentRestartView.h"
#include "Velmarix/AgentPanes/views/ResourceTerminationView.h"

class QWidget;
class QDialog;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

// Overlays and header parts: none while they have no view.
QWidget* makeAgentToastStack(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
