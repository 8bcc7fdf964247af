#pragma once
// The assistant tab's page, a stand-in until the view exists: an empty
// widget that shows and does nothing, so no one takes it for the feature;
// and the sheet that switches a persona's presentation.

#include "Velmarix/Workspace/WorkspaceRequests.h"

class QWidget;
class QDialog;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QWidget* makeAssistantWorkspaceView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeAssistantPresentationView(const AssistantPresentationRequest& request, WorkspaceModel& workspace,
                                       VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
