// The sheets whose views are not built yet. Each gives no dialog, so the
// root view ends the request at once and nothing is shown that could pass
// for the feature.
#include "Velmarix/MainWindowSheets.h"

namespace Velmarix {

std::string_view toString(MainWindowSheet sheet) {
    switch (sheet) {
        case MainWindowSheet::assistantSwitch: return "assistantSwitch";
        case MainWindowSheet::agentCreation: return "agentCreation";
        case MainWindowSheet::personaCreation: return "personaCreation";
        case MainWindowSheet::projectEditing: return "projectEditing";
        case MainWindowSheet::appletLaunchActions: return "appletLaunchActions";
        case MainWindowSheet::resourceTermination: return "resourceTermination";
        case MainWindowSheet::agentRestart: return "agentRestart";
        case MainWindowSheet::personaDeletion: return "personaDeletion";
        case MainWindowSheet::projectDeletion: return "projectDeletion";
        case MainWindowSheet::launchDiagnostics: return "launchDiagnostics";
        case MainWindowSheet::projectCreation: return "projectCreation";
    }
    return "";
}

QDialog* makeAssistantPresentationView(const AssistantPresentationRequest&, WorkspaceModel&,
                                       VelmarOnboarding::OnboardingModel&, QWidget*) {
    return nullptr;
}
QDialog* makeAgentCreationView(const VelmarCore::VelmarProject&, VelmarOnboarding::OnboardingModel&, WorkspaceModel&,
                               QWidget*) {
    return nullptr;
}
QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel&, WorkspaceModel&, const VelmarCore::VelmarProject&,
                                 QWidget*) {
    return nullptr;
}
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel&, WorkspaceModel&, const VelmarCore::VelmarProject&,
                             QWidget*) {
    return nullptr;
}
QDialog* makeAppletLaunchActionsView(WorkspaceModel&, const VelmarCore::VelmarProject&, QWidget*) { return nullptr; }
QDialog* makeResourceTerminationView(const ResourceTerminationRequest&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                     QWidget*) {
    return nullptr;
}
QDialog* makeAgentRestartView(const AgentRestartRequest&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) {
    return nullptr;
}
QDialog* makePersonaDeletionView(const PersonaDeletionRequest&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                 QWidget*) {
    return nullptr;
}
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                 QWidget*) {
    return nullptr;
}
QDialog* makeLaunchDiagnosticsView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }

}  // namespace Velmarix
