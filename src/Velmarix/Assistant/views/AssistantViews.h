#pragma once
// The assistant tab's page and its switch sheet: stand-ins until the views exist. A page is an empty
// widget that shows and does nothing, so no one takes it for the feature; a
// sheet gives no dialog, so the root view ends the request at once.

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
