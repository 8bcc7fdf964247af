#include "Velmarix/Workspace/WorkspaceShortcutRouter.h"

#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace Velmarix {

bool WorkspaceShortcutRouter::route(const WorkspaceKeyEvent& event, bool sheetAttached) {
    return dispatch(event, sheetAttached, nullptr);
}

WorkspaceShortcutRouter::Decision WorkspaceShortcutRouter::decide(const WorkspaceKeyEvent& event, bool sheetAttached) {
    Decision decision;
    decision.taken = dispatch(event, sheetAttached, &decision.effect);
    return decision;
}

bool WorkspaceShortcutRouter::dispatch(const WorkspaceKeyEvent& event, bool sheetAttached,
                                       std::function<void()>* later) {
    if (event.type != HotkeyKeyEvent::Type::keyDown || sheetAttached) return false;
    // While a binding is recorded every key belongs to the recorder.
    if (hotkeys && hotkeys->isRecording.get()) return true;
    for (const KeyHandler* handler : {&handlePaletteKey, &contentKey, &overviewKey})
        if (*handler && (*handler)(event)) return true;

    const auto shortcut = WorkspaceShortcut::matching(event, hotkeys.get(), permitsShortcut);
    if (!shortcut) return false;
    // Run now, answering what the closure answers, or handed back, taken.
    const auto act = [later](std::function<bool()> effect) {
        if (!later) return effect();
        *later = [effect = std::move(effect)] { (void)effect(); };
        return true;
    };
    if (const auto tab = shortcut->tab()) {
        if (!selectWorkspaceTab) return false;
        return act([this, tab = *tab] {
            if (selectWorkspaceTab) selectWorkspaceTab(tab);
            return true;
        });
    }
    switch (*shortcut) {
        case WorkspaceShortcut::detach:
        case WorkspaceShortcut::focus:
        case WorkspaceShortcut::newAgent:
            // Holding the key must not close or start a second time.
            if (event.isRepeat) return true;
            [[fallthrough]];
        case WorkspaceShortcut::paneLeft:
        case WorkspaceShortcut::paneRight:
        case WorkspaceShortcut::paneUp:
        case WorkspaceShortcut::paneDown:
            if (!paneShortcut) return false;
            return act([this, s = *shortcut] { return paneShortcut && paneShortcut(s); });
        case WorkspaceShortcut::previousTab:
        case WorkspaceShortcut::nextTab:
            if (!cycleWorkspaceTab) return false;
            return act([this, forward = *shortcut == WorkspaceShortcut::nextTab] {
                return cycleWorkspaceTab && cycleWorkspaceTab(forward);
            });
        case WorkspaceShortcut::palette:
            if (!togglePalette) return false;
            if (!event.isRepeat) (void)act([this] {
                if (togglePalette) togglePalette();
                return true;
            });
            return true;
        case WorkspaceShortcut::createProject:
            if (!createProject) return false;
            if (!event.isRepeat) (void)act([this] {
                if (createProject) createProject();
                return true;
            });
            return true;
        case WorkspaceShortcut::settings:
            if (!showSettings) return false;
            if (!event.isRepeat) (void)act([this] {
                if (showSettings) showSettings();
                return true;
            });
            return true;
        default: return false;  // configureAgent and notifications belong to the content keys
    }
}

void WorkspaceShortcutRouter::modifiersChanged(const WorkspaceKeyEvent& event, bool sheetAttached) {
    if (sheetAttached || !handlePaletteKey) return;
    (void)handlePaletteKey(event);
}

}  // namespace Velmarix
