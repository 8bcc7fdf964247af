/*
 * Defines the toast stack factory, which returns null for any arguments.
 */
#include "Velmarix/AgentPanes/views/AgentPaneViews.h"

namespace Velmarix {

QWidget* makeAgentToastStack(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }

}  // namespace Velmarix
