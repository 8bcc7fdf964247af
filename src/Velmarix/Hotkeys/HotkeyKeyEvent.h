#pragma once
// A key event as the hotkey store reads it: its kind, the Mac virtual key
// code and the modifier flags (translated from the toolkit's event with the
// same values a stored binding uses).
#include <cstdint>
#include <string>

namespace Velmarix {

struct HotkeyKeyEvent {
    enum class Type { keyDown, keyUp, flagsChanged };
    Type type = Type::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;  // may carry caps lock, function and keypad bits
    bool isRepeat = false;
};

// A menu shortcut: one character and the modifiers to hold with it.
struct HotkeyMenuShortcut {
    std::string key;
    bool command = false;
    bool control = false;
    bool option = false;
    bool shift = false;
    bool operator==(const HotkeyMenuShortcut&) const = default;
};

}  // namespace Velmarix
