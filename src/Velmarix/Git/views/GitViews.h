#pragma once
// The git tab's page: the history view over the workspace's history model.

class QDialog;
class QWidget;

namespace VelmarCore {
class VelmarProject;
}

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QWidget* makeGitHistoryView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

// A small window holding only the branch section of `project`, with its own
// branch model on the application's session backend; a switch reloads the
// project's history and status through the workspace.
QDialog* makeProjectBranchDialog(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 const VelmarCore::VelmarProject& project, QWidget* parent);

}  // namespace Velmarix
