#pragma once
// The Qt widgets behind each pane controller of the main window: the pane
// host a controller is made with, found again by the views that show the
// pane, and the one invisible focus view of the overflow rail.
#include <memory>

#include "VelmarTerminal/widgets/PaneLayoutWidgets.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"

namespace Velmarix {

// A pane controller on a Qt pane host of its own (`dependencies.host` is
// replaced); the terminal workspace's `makeTerminal` uses it.
std::shared_ptr<VelmarTerminal::TerminalSessionController> makeQtTerminal(
    VelmarTerminal::TerminalSessionController::Dependencies dependencies);
// Makes a controller's host findable (makeQtTerminal does it itself); held
// weakly, since the controller owns its host.
void registerPaneHost(const std::shared_ptr<VelmarTerminal::TerminalSessionController>& controller,
                      const std::shared_ptr<VelmarTerminal::QtTerminalPaneHost>& host);
// The host of a registered controller, or none.
std::shared_ptr<VelmarTerminal::QtTerminalPaneHost> paneHost(const VelmarTerminal::TerminalSessionController& controller);

// The rail's keyboard anchor for a terminal area: the same view for the
// life of the process, shown inside the rail whenever the rail is.
QWidget& railFocusView(const VelmarTerminal::TerminalWorkspaceController& terminals);
// That view if one was made and lives, without making one.
QWidget* existingRailFocusView(const VelmarTerminal::TerminalWorkspaceController& terminals);
// Frees that view with the window that showed it (a rail still showing it
// loses it); the next call of railFocusView makes a new one.
void releaseRailFocusView(const VelmarTerminal::TerminalWorkspaceController& terminals);

}  // namespace Velmarix
