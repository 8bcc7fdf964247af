#pragma once
// One key combination: a Mac virtual key code and the modifier flags shift,
// control, option and command (Super on Linux, Alt is option), as stored in
// settings. Labels and menu characters follow the keyboard layout in force.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "VelmarCore/JSONCodec.h"

namespace Velmarix {

struct HotkeyBinding {
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t modifierMask = 0x1E0000;

    std::uint16_t keyCode = 0;
    std::uint64_t modifierRawValue = 0;

    HotkeyBinding() = default;
    // Other flag bits (caps lock, function, keypad) never reach a binding.
    HotkeyBinding(std::uint16_t keyCode, std::uint64_t modifiers) : keyCode(keyCode), modifierRawValue(modifiers & modifierMask) {}

    bool operator==(const HotkeyBinding&) const = default;
    auto operator<=>(const HotkeyBinding&) const = default;

    // The Linux names of the keys, "Super+Ctrl+Alt+Shift+" then the key; in
    // German "Strg" and "Umschalt".
    std::string label(bool german = false) const;
    static std::string modifierLabel(std::uint64_t modifierFlags, bool german = false);
    std::string keyLabel() const;
    // The character a menu key equivalent uses for this key; none for a key
    // the layouts cannot translate.
    std::optional<std::string> keyEquivalent() const;

    VelmarCore::JSON toJSON() const;
    static std::expected<HotkeyBinding, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

    // Key codes 54 to 63: the modifier keys themselves.
    static const std::set<std::uint16_t>& modifierKeyCodes();
    // The twenty function keys: key code -> function number.
    static const std::map<std::uint16_t, int>& functionKeys();

private:
    static const std::map<std::uint16_t, std::string>& specialLabels();
    static std::optional<std::string> layoutCharacter(std::uint16_t keyCode);
};

// A JSON number that is a whole number from 0 up; none for any other value.
std::optional<std::uint64_t> unsignedNumber(const VelmarCore::JSON& value);

}  // namespace Velmarix
