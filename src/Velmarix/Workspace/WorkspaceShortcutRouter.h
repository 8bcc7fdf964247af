#pragma once
// The main window's key routing before the focused widget sees a key:
// while no sheet is attached, the palette's key hook, the content keys and
// the overview keys are asked in turn, then the workspace shortcuts the
// window permits are matched and handed to the window's closures. Apart
// from the hotkey store it knows no model: the window coordinator sets the
// closures. Free of Qt; WorkspaceShortcutWindow feeds it the main window's
// events.
#include <functional>
#include <memory>
#include <optional>

#include "VelmarTerminal/TerminalWorkspaceTab.h"
#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"
#include "Velmarix/Workspace/WorkspaceShortcut.h"

namespace Velmarix {

class HotkeyStore;

class WorkspaceShortcutRouter {
public:
    using KeyHandler = std::function<bool(const WorkspaceKeyEvent&)>;

    // In the order of the window's stored properties; all empty at first.
    std::function<bool(bool forward)> cycleWorkspaceTab;
    KeyHandler contentKey;
    KeyHandler overviewKey;
    std::shared_ptr<HotkeyStore> hotkeys;
    std::function<bool(WorkspaceShortcut)> permitsShortcut;  // unset: every shortcut may fire
    std::function<bool(WorkspaceShortcut)> paneShortcut;
    std::function<void()> createProject;
    std::function<void()> showSettings;
    std::function<void()> didRouteEvent;
    std::function<void()> togglePalette;
    KeyHandler handlePaletteKey;
    std::function<void(VelmarTerminal::TerminalWorkspaceTab)> selectWorkspaceTab;

    // Whether the key-down was taken; `sheetAttached` is the window's
    // state. Key-ups and modifier changes are never taken.
    bool route(const WorkspaceKeyEvent& event, bool sheetAttached);
    // A change of the held modifiers: the palette hears it unless a sheet
    // is attached.
    void modifiersChanged(const WorkspaceKeyEvent& event, bool sheetAttached);
};

}  // namespace Velmarix
