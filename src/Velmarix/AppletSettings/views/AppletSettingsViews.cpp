/*
 * Defines a dialog factory that yields null for every project, building nothing.
 */
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"

namespace Velmarix {

QDialog* makeAppletLaunchActionsView(WorkspaceModel&, const VelmarCore::VelmarProject&, QWidget*) { return nullptr; }

}  // namespace Velmarix
