#pragma once
// The terminal area's view of the windows around it: the overflow rail's
// focus view (which the terminal page places) and where each pane's
// container sits in its window. The widgets are the ones the pages show:
// the pane hosts of the controllers made through makeQtTerminal, and the
// rail's one focus view.
#include <QWidget>
#include <functional>

#include "VelmarTerminal/TerminalWorkspaceController.h"

namespace Velmarix {

class QtTerminalWorkspaceWindows final : public VelmarTerminal::TerminalWorkspaceWindows {
public:
    // The terminal area whose rail this is; set once it exists.
    void setTerminals(const VelmarTerminal::TerminalWorkspaceController* terminals) { terminals_ = terminals; }
    // The number a window is known by in key events (the focus
    // interface's); none for a window it does not know.
    std::function<std::optional<std::int64_t>(const QWidget* window)> windowNumber;

    std::optional<std::int64_t> railWindow() const override;
    bool railIsFirstResponder() const override;
    bool railWindowIsKey() const override;
    bool railWindowHasSheet() const override;
    void makeRailFirstResponder() override;
    std::optional<VelmarTerminal::PaneRect> containerFrame(
        const VelmarTerminal::TerminalSessionController& pane) const override;

private:
    QWidget* rail() const;
    QWidget* railWindowWidget() const;

    const VelmarTerminal::TerminalWorkspaceController* terminals_ = nullptr;
};

}  // namespace Velmarix
