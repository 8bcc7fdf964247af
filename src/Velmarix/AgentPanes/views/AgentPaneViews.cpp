#include "Velmarix/AgentPanes/views/AgentPaneViews.h"

namespace Velmarix {

QWidget* makeAgentToastStack(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }
QDialog* makeResourceTerminationView(const ResourceTerminationRequest&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                     QWidget*) {
    return nullptr;
}
QDialog* makeAgentRestartView(const AgentRestartRequest&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) {
    return nullptr;
}

}  // namespace Velmarix
