/*
 * Builds the assistant page for the workspace's own assistant model, passing empty services so the
 * view picks its default ones.
 */
#include "Velmarix/Assistant/views/AssistantViews.h"

#include "Velmarix/Assistant/views/AssistantWorkspaceView.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

QWidget* makeAssistantWorkspaceView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new AssistantWorkspaceView(workspace, setup, workspace.assistant(), {}, parent);
}

}  // namespace Velmarix
