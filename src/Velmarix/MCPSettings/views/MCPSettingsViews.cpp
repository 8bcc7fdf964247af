/*
 * Builds the settings views' header, with one factory that returns null.
 */
#include "Velmarix/MCPSettings/views/MCPSettingsViews.h"

namespace Velmarix {

QWidget* makeMCPApprovalQueueView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }

}  // namespace Velmarix
