/*
 * Keeps a one-pixel focus widget for the rail, reports on the window it sits in, and finds the
 * rectangle of a pane's container. The rail queries go through railWindowWidget, so they answer
 * none or false until a page has placed the widget. containerFrame depends on an earlier
 * registerPane for the same controller.
 */
#include "Velmarix/QtTerminalWorkspaceWindows.h"

#include <QApplication>

namespace Velmarix {

QtTerminalWorkspaceWindows::QtTerminalWorkspaceWindows() : rail_(new QWidget) {
    rail_->setObjectName(QStringLiteral("overflow-rail-focus"));
    rail_->setFocusPolicy(Qt::StrongFocus);
    rail_->setFixedSize(1, 1);
    rail_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// rail_ is a QPointer and reads null once a page has deleted the widget, so it is not deleted
// twice.
QtTerminalWorkspaceWindows::~QtTerminalWorkspaceWindows() {
    // A page that holds the view deletes it with itself.
    if (rail_ && !rail_->parent()) delete rail_.data();
}

void QtTerminalWorkspaceWindows::registerPane(const VelmarTerminal::TerminalSessionController* controller,
                                              const std::shared_ptr<VelmarTerminal::QtTerminalPaneHost>& host) {
    // Hosts are held weakly, so dead entries are swept out on each registration. Keys are compared
    // as addresses and not dereferenced.
    std::erase_if(hosts_, [](const auto& entry) { return entry.second.expired(); });
    hosts_[controller] = host;
}

QWidget* QtTerminalWorkspaceWindows::railWindowWidget() const {
    if (!rail_ || !rail_->parentWidget()) return nullptr;
    QWidget* window = rail_->window();
    // A widget without a parent is its own window() in Qt; the rail must not pass for one.
    return window && window != rail_.data() ? window : nullptr;
}

std::optional<std::int64_t> QtTerminalWorkspaceWindows::railWindow() const {
    auto* window = railWindowWidget();
    if (!window || !windowNumber) return std::nullopt;
    return windowNumber(window);
}

bool QtTerminalWorkspaceWindows::railIsFirstResponder() const {
    auto* window = railWindowWidget();
    // focusWidget() remembers the focus child of an inactive window too, so this can be true while
    // railWindowIsKey is false.
    return window && window->focusWidget() == rail_.data();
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
    if (railWindowWidget()) rail_->setFocus(Qt::OtherFocusReason);
}

std::optional<VelmarTerminal::PaneRect> QtTerminalWorkspaceWindows::containerFrame(
    const VelmarTerminal::TerminalSessionController& pane) const {
    auto found = hosts_.find(&pane);
    if (found == hosts_.end()) return std::nullopt;
    auto host = found->second.lock();
    if (!host) return std::nullopt;
    const QWidget& container = host->container();
    if (!container.parentWidget()) return std::nullopt;
    const QWidget* window = container.window();
    if (!window || window == &container) return std::nullopt;
    // Relative to the window's top-left corner, y growing downwards: a container at (10, 20) in a
    // parent at (200, 40) gives (210, 60).
    const QPoint origin = container.mapTo(window, QPoint(0, 0));
    return VelmarTerminal::PaneRect{static_cast<double>(origin.x()), static_cast<double>(origin.y()),
                                    static_cast<double>(container.width()), static_cast<double>(container.height())};
}

}  // namespace Velmarix
