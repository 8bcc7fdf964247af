#pragma once
// The sheets the main window shows over its content, one per presentation
// value, in the order the root view checks them. Each factory makes the
// sheet's dialog for the value it is opened with; a sheet whose view does not
// exist yet gives none, and the root view writes the empty value back at once
// so the request ends without showing anything.
#include <QDialog>
#include <string_view>

#include "VelmarCore/VelmarProject.h"
#include "Velmarix/MainWindowPages.h"
#include "Velmarix/WorkspaceRequests.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

enum class MainWindowSheet {
    assistantSwitch,
    agentCreation,
    personaCreation,
    projectEditing,
    appletLaunchActions,
    resourceTermination,
    agentRestart,
    personaDeletion,
    projectDeletion,
    launchDiagnostics,
    projectCreation,
};

std::string_view toString(MainWindowSheet sheet);

// The sheet views. Each closes itself by finishing the dialog.
QDialog* makeAssistantPresentationView(const AssistantPresentationRequest& request, WorkspaceModel& workspace,
                                       VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeAgentCreationView(const VelmarCore::VelmarProject& project, VelmarOnboarding::OnboardingModel& setup,
                               WorkspaceModel& workspace, QWidget* parent);
QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makeAppletLaunchActionsView(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makeResourceTerminationView(const ResourceTerminationRequest& request, WorkspaceModel& workspace,
                                     VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeAgentRestartView(const AgentRestartRequest& request, WorkspaceModel& workspace,
                              VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makePersonaDeletionView(const PersonaDeletionRequest& request, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject& project, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeLaunchDiagnosticsView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeProjectCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace, QWidget* parent);

}  // namespace Velmarix
