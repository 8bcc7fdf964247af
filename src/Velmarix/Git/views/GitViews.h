#pragma once
// The git tab's page: stand-ins until the views exist. A page is an empty
// widget that shows and does nothing, so no one takes it for the feature; a
// sheet gives no dialog, so the root view ends the request at once.

class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QWidget* makeGitHistoryView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
