#pragma once
// The notification sidebar: stand-ins until the views exist. A page is an empty
// widget that shows and does nothing, so no one takes it for the feature; a
// sheet gives no dialog, so the root view ends the request at once.

class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

// Beside the page while the sidebar is shown; none while it has no view.
QWidget* makeNotificationSidebar(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
