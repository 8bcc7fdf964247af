#pragma once
// The launch-diagnostics sheet the main window presents while the overview
// model has a diagnostic to show.

class QWidget;
class QDialog;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QDialog* makeLaunchDiagnosticsView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
