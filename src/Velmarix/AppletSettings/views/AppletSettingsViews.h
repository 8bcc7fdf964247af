#pragma once
// The applet launch-action editor: stand-ins until the views exist. A page is an empty
// widget that shows and does nothing, so no one takes it for the feature; a
// sheet gives no dialog, so the root view ends the request at once.

#include "VelmarCore/VelmarProject.h"

class QWidget;
class QDialog;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QDialog* makeAppletLaunchActionsView(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project, QWidget* parent);

}  // namespace Velmarix
