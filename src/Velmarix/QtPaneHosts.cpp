#include "Velmarix/QtPaneHosts.h"

#include <map>

namespace Velmarix {

namespace {

// Controllers are found by address while they live; an entry whose
// controller is gone is dropped when the next one is made. The controller
// owns its host, so nothing here outlives the widgets' application.
struct Entry {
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
    std::erase_if(hosts(), [](const auto& entry) { return entry.second.controller.expired(); });
    auto host = std::make_shared<VelmarTerminal::QtTerminalPaneHost>(*dependencies.main);
    dependencies.host = host;
    auto controller = VelmarTerminal::TerminalSessionController::make(std::move(dependencies));
    host->setController(controller);
    hosts()[controller.get()] = Entry{controller, host};
    return controller;
}

std::shared_ptr<VelmarTerminal::QtTerminalPaneHost> paneHost(const VelmarTerminal::TerminalSessionController& controller) {
    const auto it = hosts().find(&controller);
    if (it == hosts().end() || it->second.controller.expired()) return nullptr;
    return it->second.host.lock();
}

VelmarTerminal::TerminalRailFocusView& railFocusView(const VelmarTerminal::TerminalWorkspaceController& terminals) {
    static std::map<const VelmarTerminal::TerminalWorkspaceController*, VelmarTerminal::TerminalRailFocusView*> views;
    auto& view = views[&terminals];
    if (!view) view = new VelmarTerminal::TerminalRailFocusView;
    return *view;
}

}  // namespace Velmarix
