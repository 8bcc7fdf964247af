/*
 * Defines the launch-diagnostics factory, which ignores its arguments and returns null.
 */
#include "Velmarix/Settings/views/SettingsViews.h"

namespace Velmarix {

QDialog* makeLaunchDiagnosticsView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }

}  // namespace Velmarix
