#pragma once
// The assistant tab's page, the conversation of the workspace's assistant
// model, and the sheet that switches a persona's presentation.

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
