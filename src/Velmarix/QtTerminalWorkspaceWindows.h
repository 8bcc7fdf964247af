#pragma once
// The terminal area's view of the windows around it: the overflow rail's
// invisible focus view (which the terminal page places) and where each
// pane's container sits in its window.
#include <QPointer>
#include <functional>
#include <QWidget>
#include <map>
#include <memory>

#include "VelmarTerminal/QtTerminalPane.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"

namespace Velmarix {

class QtTerminalWorkspaceWindows final : public VelmarTerminal::TerminalWorkspaceWindows {
public:
    QtTerminalWorkspaceWindows();
    ~QtTerminalWorkspaceWindows() override;

    // The rail's focus view: takes the keyboard, draws nothing. The page
    // that shows the rail puts it into its layout.
    QWidget& railFocusView() const { return *rail_; }
    // The widgets of a pane controller, so its container can be found.
    void registerPane(const VelmarTerminal::TerminalSessionController* controller,
                      const std::shared_ptr<VelmarTerminal::QtTerminalPaneHost>& host);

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
    QWidget* railWindowWidget() const;

    QPointer<QWidget> rail_;
    std::map<const VelmarTerminal::TerminalSessionController*, std::weak_ptr<VelmarTerminal::QtTerminalPaneHost>> hosts_;
};

}  // namespace Velmarix
