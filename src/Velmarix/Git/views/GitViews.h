#pragma once
// The git tab's page: the history view over the workspace's history model.

class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QWidget* makeGitHistoryView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
