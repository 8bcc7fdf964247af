#pragma once
// The main window's key routing over Qt: an application-wide event filter
// that looks only at events for widgets of the main window (other windows
// pass untouched). A key-down is routed when Qt asks whether the focused
// widget wants it before the shortcuts (ShortcutOverride): a key the
// routing takes is accepted there and its key press swallowed, so neither
// a menu shortcut nor the focused widget sees it. A key-down is routed once
// however often Qt offers it. Keys come translated to
// Mac key codes (Command = Super, AltGr never Option).
//
// Keys come in the order they were pressed, each once the keys before it
// acted (VelmarQtPlatform::KeyTurns), so each is decided on the tab, page,
// palette and focus they left. The repeats of a key-down the routing took
// are taken too, wherever the focus went meanwhile (a sheet the key opened
// would type them), whether the routing took the platform's press or a
// screen reader's copy of it.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "VelmarQtPlatform/KeyDownOffers.h"
#include "Velmarix/Hotkeys/WorkspaceFocus.h"
#include "Velmarix/Workspace/WorkspaceShortcutRouter.h"

namespace VelmarQtPlatform {
struct KeyEvent;
}

class QKeyEvent;

namespace Velmarix {

class WorkspaceShortcutWindow : public QObject {
public:
    // Filters the events of `window` (the main window), which has the
    // number `number` in the focus interface.
    WorkspaceShortcutWindow(QWidget* window, WorkspaceWindow number);
    ~WorkspaceShortcutWindow() override;

    // The twelve closures and the hotkey store, set by the window coordinator.
    WorkspaceShortcutRouter router;

    QWidget* window() const { return window_; }
    // A modal dialog sits on the window.
    bool sheetAttached() const;

    // The routing's form of a translated key event of this window.
    static WorkspaceKeyEvent keyEvent(const VelmarQtPlatform::KeyEvent& event, std::optional<WorkspaceWindow> window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ours(QObject* watched) const;
    bool menuShortcut(const QKeyEvent& key) const;
    // A repeat of the key-down the routing took last, where the routing
    // does not see it: taken.
    bool repeatOfTakenKey(QObject* watched, QKeyEvent& key);
    bool ofTakenKey(const QKeyEvent& key) const;
    // A key-down the routing answered, at any of its offers; `anew`: at the
    // first offer of a key-down that repeats none.
    void answered(const QKeyEvent& key, bool taken, bool anew);

    QPointer<QWidget> window_;
    WorkspaceWindow number_;
    VelmarQtPlatform::KeyDownOffers keyDowns_;
    // The key-down the routing took last, in whichever form it came: the
    // platform's, a filter's copy, or the override Qt makes of the copy,
    // which names no scan code; then Qt's key tells it.
    struct TakenKey {
        std::uint32_t physical = 0;
        bool scanCode = false;
        int key = 0;
    };
    std::optional<TakenKey> takenKey_;
};

// The focus interface over Qt widgets: windows are numbered as they are
// added; the window added as main is the "main" one.
class QtWorkspaceFocus : public WorkspaceFocus {
public:
    WorkspaceWindow add(QWidget* window, bool main = false);
    QWidget* window(WorkspaceWindow number) const;
    std::optional<WorkspaceWindow> number(const QWidget* window) const;

    bool sheetAttached(WorkspaceWindow window) const override;
    bool mainWindowSheetAttached() const override;
    bool textEditingFocused(WorkspaceWindow window) const override;
    std::optional<WorkspaceWindow> activeWindow() const override;
    bool clearFocus(WorkspaceWindow window) override;

    // Any modal dialog whose parent window is `window`.
    static bool hasSheet(const QWidget* window);

private:
    std::vector<std::pair<WorkspaceWindow, QPointer<QWidget>>> windows_;
    std::optional<WorkspaceWindow> main_;
    WorkspaceWindow next_ = 1;
};

}  // namespace Velmarix
