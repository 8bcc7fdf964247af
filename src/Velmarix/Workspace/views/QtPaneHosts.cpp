/*
 * Keeps two process-wide tables keyed by object address, so that views can get from a terminal
 * controller to the Qt widgets behind it. makeQtTerminal builds a host and its controller, links
 * them and registers the pair; paneHost later finds the host again. The rail functions make a
 * focus view on first request, look it up without making one, and delete it on release. The tables
 * have no lock.
 */
#include "Velmarix/Workspace/views/QtPaneHosts.h"

#include <QPointer>
#include <map>

namespace Velmarix {

namespace {

// Controllers are found by address while they live; an entry whose
// controller is gone is dropped when the next one is made. The controller
// owns its host, so nothing here outlives the widgets' application.
struct Entry {
    // Tells a live entry from one whose address outlived its controller; the raw key is only
    // compared, never dereferenced.
    std::weak_ptr<VelmarTerminal::TerminalSessionController> controller;
    std::weak_ptr<VelmarTerminal::QtTerminalPaneHost> host;  // the controller holds it
};
std::map<const VelmarTerminal::TerminalSessionController*, Entry>& hosts() {
    static std::map<const VelmarTerminal::TerminalSessionController*, Entry> table;
    return table;
}

}  // namespace

std::shared_ptr<VelmarTerminal::TerminalSessionController> makeQtTerminal(
    VelmarTerminal::TerminalSessionController::Dependencies dependencies) {
    // The host comes first because the controller is made with it, and `dependencies.main` must be
    // non-null and read before the move below.
    auto host = std::make_shared<VelmarTerminal::QtTerminalPaneHost>(*dependencies.main);
    dependencies.host = host;
    auto controller = VelmarTerminal::TerminalSessionController::make(std::move(dependencies));
    host->setController(controller);
    registerPaneHost(controller, host);
    return controller;
}

void registerPaneHost(const std::shared_ptr<VelmarTerminal::TerminalSessionController>& controller,
                      const std::shared_ptr<VelmarTerminal::QtTerminalPaneHost>& host) {
    std::erase_if(hosts(), [](const auto& entry) { return entry.second.controller.expired(); });
    hosts()[controller.get()] = Entry{controller, host};
}

std::shared_ptr<VelmarTerminal::QtTerminalPaneHost> paneHost(const VelmarTerminal::TerminalSessionController& controller) {
    const auto it = hosts().find(&controller);
    if (it == hosts().end() || it->second.controller.expired()) return nullptr;
    return it->second.host.lock();
}

namespace {
// QPointer turns null when a parent widget deletes the view, so railFocusView then makes a fresh
// one under the same key.
std::map<const VelmarTerminal::TerminalWorkspaceController*, QPointer<QWidget>>& railViews() {
    static std::map<const VelmarTerminal::TerminalWorkspaceController*, QPointer<QWidget>> views;
    return views;
}
}  // namespace

QWidget& railFocusView(const VelmarTerminal::TerminalWorkspaceController& terminals) {
    auto& view = railViews()[&terminals];
    if (!view) view = new VelmarTerminal::TerminalRailFocusView;
    return *view;
}

QWidget* existingRailFocusView(const VelmarTerminal::TerminalWorkspaceController& terminals) {
    const auto it = railViews().find(&terminals);
    return it == railViews().end() ? nullptr : it->second.data();
}

void releaseRailFocusView(const VelmarTerminal::TerminalWorkspaceController& terminals) {
    const auto it = railViews().find(&terminals);
    if (it == railViews().end()) return;
    // Deleting null is harmless if the view has already gone with its parent.
    delete it->second.data();
    railViews().erase(it);
}

}  // namespace Velmarix
