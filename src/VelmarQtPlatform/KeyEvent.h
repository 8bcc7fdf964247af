#pragma once
// A key event as the terminal view and stored key bindings see it: Mac
// virtual key codes and modifier bits, the typed characters, the characters
// with only Shift applied, the character of the same key on the US layout,
// and the private-use characters of function keys (U+F700 up arrow …).
// Command is Super, Control is Ctrl, Option is Alt; AltGr is never Option.
#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;

namespace VelmarQtPlatform {

struct KeyModifierFlags {
    static constexpr uint32_t capsLock = 1u << 16;
    static constexpr uint32_t shift = 1u << 17;
    static constexpr uint32_t control = 1u << 18;
    static constexpr uint32_t option = 1u << 19;
    static constexpr uint32_t command = 1u << 20;
    static constexpr uint32_t numericPad = 1u << 21;
    static constexpr uint32_t function = 1u << 23;
};

// Virtual key codes that have no key on this keyboard.
inline constexpr uint16_t kNoKeyCode = 0xFFFF;

struct KeyEvent {
    enum class Type { keyDown, keyUp, flagsChanged };
    Type type = Type::keyDown;
    uint16_t keyCode = kNoKeyCode;
    uint32_t modifierFlags = 0;
    std::u32string characters;
    std::u32string charactersIgnoringModifiers;
    // The character this key gives on the US layout without modifiers.
    std::optional<char32_t> baseLayoutCharacter;
    // A held key's repeat, as KeyRepeats tells it.
    bool isRepeat = false;
    // AltGr was held: its characters are plain text.
    bool altGr = false;

    bool has(uint32_t flag) const { return (modifierFlags & flag) != 0; }
    bool isModifierKey() const;
};

class KeyEventTranslator {
public:
    // Keys with a native scan code (X11 and Wayland keycodes, evdev + 8) are
    // translated through libxkbcommon; others (offscreen, synthesised, some
    // input methods) from Qt's key and text. None for events that name no
    // key at all.
    static std::optional<KeyEvent> translate(const QKeyEvent& event);

    // The Mac virtual key code of an evdev key code.
    static uint16_t keyCodeForEvdev(uint32_t evdev);
    // The US-layout character of an XKB keycode (evdev + 8), without
    // modifiers, from a compiled "us" keymap.
    static std::optional<char32_t> usLayoutCharacter(uint32_t xkbKeycode, bool shifted = false);
};

}  // namespace VelmarQtPlatform
