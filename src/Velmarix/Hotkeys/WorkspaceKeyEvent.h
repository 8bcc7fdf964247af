#pragma once
// A key event as the main window's routing sees it: the hotkey store's
// value (Mac key codes and modifier flags, Command = Super, AltGr never
// Option) and the number of the window it was sent to.
#include <cstdint>
#include <optional>

#include "Velmarix/Hotkeys/HotkeyKeyEvent.h"

namespace Velmarix {

// A window's number, as the terminal area numbers its rail's window.
using WorkspaceWindow = std::int64_t;

struct WorkspaceKeyEvent : HotkeyKeyEvent {
    std::optional<WorkspaceWindow> window;

    static WorkspaceKeyEvent keyDown(std::uint16_t keyCode, std::uint64_t modifierFlags = 0, bool isRepeat = false,
                                     std::optional<WorkspaceWindow> window = std::nullopt) {
        WorkspaceKeyEvent event;
        event.type = Type::keyDown;
        event.keyCode = keyCode;
        event.modifierFlags = modifierFlags;
        event.isRepeat = isRepeat;
        event.window = window;
        return event;
    }
};

// The callers name it after the platform's key event.
using KeyEvent = WorkspaceKeyEvent;

}  // namespace Velmarix
