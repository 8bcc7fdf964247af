#pragma once
// The pages and panels of the main window whose subsystems are not built
// yet: each is an empty widget that shows and does nothing, so no one takes
// it for the feature. The real views replace these functions.
class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QWidget* makeAssistantWorkspaceView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QWidget* makeAppletWorkspaceView(WorkspaceModel& workspace, QWidget* parent);
QWidget* makeProjectEditorView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QWidget* makeProjectNotesView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QWidget* makeGitHistoryView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
// Beside the page while the sidebar is shown; none while it has no view.
QWidget* makeNotificationSidebar(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
// Overlays and header parts: none while they have no view.
QWidget* makeAgentToastStack(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QWidget* makeCommandPaletteView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QWidget* makeMCPApprovalQueueView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QWidget* makeDiagnosticRecordingIndicator(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                          QWidget* parent);

}  // namespace Velmarix
