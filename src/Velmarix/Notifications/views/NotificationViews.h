#pragma once
// The notification sidebar as the main window places it, on the workspace
// model's toasts, activation, answer and keyboard navigation.

class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

// Beside the page while the sidebar is shown.
QWidget* makeNotificationSidebar(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
