/*
 * Answers the terminal area's questions about the rail and pane positions from the live widget
 * tree, storing no geometry or focus state. Each rail query goes through railWindowWidget, so a
 * rail that is unset, not yet made or not placed in a window gives none or false.
 */
#include "Velmarix/Workspace/views/QtTerminalWorkspaceWindows.h"

#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

namespace Velmarix {

// Asking where the rail is makes no anchor: none exists until a rail shows.
QWidget* QtTerminalWorkspaceWindows::rail() const { return terminals_ ? existingRailFocusView(*terminals_) : nullptr; }

QWidget* QtTerminalWorkspaceWindows::railWindowWidget() const {
    auto* view = rail();
    // A widget without a parent is its own window(), so an unplaced anchor must not pass for a
    // window.
    if (!view || !view->parentWidget()) return nullptr;
    QWidget* window = view->window();
    return window && window != view ? window : nullptr;
}

std::optional<std::int64_t> QtTerminalWorkspaceWindows::railWindow() const {
    auto* window = railWindowWidget();
    if (!window || !windowNumber) return std::nullopt;
    return windowNumber(window);
}

bool QtTerminalWorkspaceWindows::railIsFirstResponder() const {
    auto* window = railWindowWidget();
    // This is the focus widget the window remembers, even while inactive; railWindowIsKey tests
    // activation separately.
    return window && window->focusWidget() == rail();
}

bool QtTerminalWorkspaceWindows::railWindowIsKey() const {
    auto* window = railWindowWidget();
    return window && window->isActiveWindow();
}

bool QtTerminalWorkspaceWindows::railWindowHasSheet() const {
    auto* window = railWindowWidget();
    return window && VelmarTerminal::windowHasSheet(*window);
}

void QtTerminalWorkspaceWindows::makeRailFirstResponder() {
    if (railWindowWidget()) rail()->setFocus(Qt::OtherFocusReason);
}

std::optional<VelmarTerminal::PaneRect> QtTerminalWorkspaceWindows::containerFrame(
    const VelmarTerminal::TerminalSessionController& pane) const {
    auto host = paneHost(pane);
    if (!host) return std::nullopt;
    const QWidget& container = host->container();
    if (!container.parentWidget()) return std::nullopt;
    const QWidget* window = container.window();
    if (!window || window == &container) return std::nullopt;
    // The origin is relative to the window's top left: a container at (10, 20) in a child at (200,
    // 0) gives (210, 20).
    const QPoint origin = container.mapTo(window, QPoint(0, 0));
    return VelmarTerminal::PaneRect{static_cast<double>(origin.x()), static_cast<double>(origin.y()),
                                    static_cast<double>(container.width()), static_cast<double>(container.height())};
}

}  // namespace Velmarix
