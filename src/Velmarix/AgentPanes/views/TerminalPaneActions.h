#pragma once
// What every terminal pane offers in its actions menu, and the icon button
// of the terminal toolbars whose tooltip names its title and current key.
#include <QAbstractButton>
#include <QMenu>
#include <functional>
#include <memory>
#include <string>

#include "Velmarix/Hotkeys/HotkeyAction.h"
#include "Velmarix/Kit/views/TerminalTools.h"

namespace VelmarTerminal {
class TerminalSessionController;
}
namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class HotkeyStore;

struct TerminalPaneActions {
    std::shared_ptr<VelmarTerminal::TerminalSessionController> terminal;  // may be absent
    const VelmarOnboarding::OnboardingModel* setup = nullptr;
    const HotkeyStore* hotkeys = nullptr;
    std::function<void()> endSession, restart, moveEarlier, moveLater;

    // Fills `menu` afresh with the items in their order.
    void fill(QMenu& menu) const;
};

class TerminalActionButton : public TerminalToolSurfaceButton {
public:
    TerminalActionButton(const std::string& symbol, const std::string& title, const HotkeyStore* hotkeys,
                         HotkeyAction hotkey, bool compact, std::function<void()> action, QWidget* parent = nullptr);
    // The tooltip follows the bindings.
    void refreshToolTip();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_, title_;
    const HotkeyStore* hotkeys_;
    HotkeyAction hotkey_;
    bool compact_;
};

// The tooltip of a tool: the title and " · " with the action's key label.
std::string toolHelp(const HotkeyStore* hotkeys, const std::string& title, HotkeyAction action,
                     const VelmarOnboarding::OnboardingModel* setup);

}  // namespace Velmarix
