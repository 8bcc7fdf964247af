/*
 * Decides for one key event whether the main window takes it. A true result ends the routing, and
 * an unset closure leaves its key untaken, so the window can run with just some of them set.
 */
#include "Velmarix/Workspace/WorkspaceShortcutRouter.h"

#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace Velmarix {

bool WorkspaceShortcutRouter::route(const WorkspaceKeyEvent& event, bool sheetAttached) {
    if (event.type != HotkeyKeyEvent::Type::keyDown || sheetAttached) return false;
    // While a binding is recorded every key belongs to the recorder.
    if (hotkeys && hotkeys->isRecording.get()) return true;
    // Pointers avoid copying the handlers. Unset ones are skipped, and the first to return true
    // keeps the key from those after it.
    for (const KeyHandler* handler : {&handlePaletteKey, &contentKey, &overviewKey})
        if (*handler && (*handler)(event)) return true;

    const auto shortcut = WorkspaceShortcut::matching(event, hotkeys.get(), permitsShortcut);
    if (!shortcut) return false;
    if (const auto tab = shortcut->tab()) {
        if (!selectWorkspaceTab) return false;
        selectWorkspaceTab(*tab);
        return true;
    }
    switch (*shortcut) {
        case WorkspaceShortcut::detach:
        case WorkspaceShortcut::focus:
        case WorkspaceShortcut::newAgent:
            // Holding the key must not close or start a second time.
            if (event.isRepeat) return true;
            // A first press goes to the pane closure just like the pane moves, which do act again
            // while their key is held.
            [[fallthrough]];
        case WorkspaceShortcut::paneLeft:
        case WorkspaceShortcut::paneRight:
        case WorkspaceShortcut::paneUp:
        case WorkspaceShortcut::paneDown:
            return paneShortcut && paneShortcut(*shortcut);
        case WorkspaceShortcut::previousTab:
        case WorkspaceShortcut::nextTab:
            return cycleWorkspaceTab && cycleWorkspaceTab(*shortcut == WorkspaceShortcut::nextTab);
        case WorkspaceShortcut::palette:
            if (!togglePalette) return false;
            // A repeat is taken but does nothing; otherwise holding the key would open and close
            // the palette in turn.
            if (!event.isRepeat) togglePalette();
            return true;
        case WorkspaceShortcut::createProject:
            if (!createProject) return false;
            if (!event.isRepeat) createProject();
            return true;
        case WorkspaceShortcut::settings:
            if (!showSettings) return false;
            if (!event.isRepeat) showSettings();
            return true;
        default: return false;  // configureAgent and notifications belong to the content keys
    }
}

void WorkspaceShortcutRouter::modifiersChanged(const WorkspaceKeyEvent& event, bool sheetAttached) {
    // The handler's answer is dropped, because a modifier change is passed on whatever the palette
    // does with it.
    if (sheetAttached || !handlePaletteKey) return;
    (void)handlePaletteKey(event);
}

}  // namespace Velmarix
