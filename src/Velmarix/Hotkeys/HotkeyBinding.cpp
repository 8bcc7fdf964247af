/*
 * Turns a key code and its modifier bits into a label for the user, into a key equivalent
 * character, and into JSON and back. Keys without a printable character come from fixed tables;
 * the others are looked up in the current keyboard layout and then in an ASCII one. A label can
 * therefore change with the layout while the stored binding stays the same. Reading JSON checks
 * presence and range first and returns an error instead of a partly filled binding.
 */
#include "Velmarix/Hotkeys/HotkeyBinding.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "Velmarix/Hotkeys/KeyboardLayout.h"

namespace Velmarix {

namespace {

std::string utf8(char32_t scalar) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(scalar)).toUTF8String(out);
    return out;
}

// The two directions work differently: upper case maps each character by itself, lower case maps
// the text as a whole.
std::string caseMapped(const std::string& text, bool upper) {
    auto unicode = icu::UnicodeString::fromUTF8(text);
    if (upper) {
        // One character for one: a key label stays the key's character, so
        // the German "ß" is not turned into "SS".
        icu::UnicodeString mapped;
        for (int32_t i = 0; i < unicode.length();) {
            const UChar32 c = unicode.char32At(i);
            mapped.append(u_toupper(c));
            // A character outside the basic plane takes two UTF-16 units. Advancing by its length
            // keeps such a pair together.
            i += U16_LENGTH(c);
        }
        unicode = mapped;
    } else {
        unicode.toLower(icu::Locale::getRoot());
    }
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

// The JSON library stores signed and unsigned integers as different types, and a value built from
// an int is signed even when positive. Both are accepted: 5 passes either way, while -1, 3.0 and
// text give no value.
std::optional<std::uint64_t> unsignedNumber(const VelmarCore::JSON& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signedValue = value.get<std::int64_t>();
        if (signedValue >= 0) return static_cast<std::uint64_t>(signedValue);
    }
    return std::nullopt;
}

const std::set<std::uint16_t>& HotkeyBinding::modifierKeyCodes() {
    static const std::set<std::uint16_t> codes{54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    return codes;
}

// The codes do not follow the F numbers (122 is F1, 120 is F2), so a table is needed. Both the
// labels and the key equivalents use it.
const std::map<std::uint16_t, int>& HotkeyBinding::functionKeys() {
    static const std::map<std::uint16_t, int> keys{
        {122, 1},  {120, 2},  {99, 3},   {118, 4},  {96, 5},   {97, 6},  {98, 7},  {100, 8}, {101, 9}, {109, 10},
        {103, 11}, {111, 12}, {105, 13}, {107, 14}, {113, 15}, {106, 16}, {64, 17}, {79, 18}, {80, 19}, {90, 20}};
    return keys;
}

const std::map<std::uint16_t, std::string>& HotkeyBinding::specialLabels() {
    static const std::map<std::uint16_t, std::string> labels = [] {
        std::map<std::uint16_t, std::string> l{
            {36, "Return"},  {48, "Tab"},    {49, "Space"},     {51, "Backspace"}, {53, "Esc"},
            {76, "Enter"},   {115, "Home"},  {116, "Page Up"},  {117, "Delete"},   {119, "End"},
            {121, "Page Down"}, {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"}};
        for (const auto& [code, number] : functionKeys()) l.emplace(code, fmt::format("F{}", number));
        return l;
    }();
    return labels;
}

// The ASCII layout helps when there is no current layout or it has no character for the key. An
// empty string from the current layout counts as an answer, which is why keyLabel tests for it.
std::optional<std::string> HotkeyBinding::layoutCharacter(std::uint16_t keyCode) {
    if (auto layout = currentKeyboardLayout()) {
        if (auto c = layout->character(keyCode)) return c;
    }
    if (auto ascii = asciiKeyboardLayout()) return ascii->character(keyCode);
    return std::nullopt;
}

// The fixed labels go first, so Return or Tab never shows as the control character a layout may
// give. A key unknown to all sources still gets a label, such as "Key 200".
std::string HotkeyBinding::keyLabel() const {
    const auto& special = specialLabels();
    if (auto it = special.find(keyCode); it != special.end()) return it->second;
    if (auto c = layoutCharacter(keyCode); c && !c->empty()) return caseMapped(*c, true);
    return fmt::format("Key {}", keyCode);
}

// The order is fixed, whatever order the bits were combined in. Control with Shift gives
// "Ctrl+Shift+", or "Strg+Umschalt+" in German. The trailing plus lets label append the key
// directly.
std::string HotkeyBinding::modifierLabel(std::uint64_t flags, bool german) {
    std::string label;
    if (flags & command) label += "Super+";
    if (flags & control) label += german ? "Strg+" : "Ctrl+";
    if (flags & option) label += "Alt+";
    if (flags & shift) label += german ? "Umschalt+" : "Shift+";
    return label;
}

std::string HotkeyBinding::label(bool german) const { return modifierLabel(modifierRawValue, german) + keyLabel(); }

std::optional<std::string> HotkeyBinding::keyEquivalent() const {
    if (auto f = functionKeys().find(keyCode); f != functionKeys().end())
        return utf8(static_cast<char32_t>(0xF703 + f->second));
    static const std::map<std::uint16_t, char32_t> equivalents{
        {36, 0x0D},    {48, 0x09},    {49, 0x20},    {51, 0x08},    {53, 0x1B},    {76, 0x03},
        {115, 0xF729}, {116, 0xF72C}, {117, 0x7F},   {119, 0xF72B}, {121, 0xF72D}, {123, 0xF702},
        {124, 0xF703}, {125, 0xF701}, {126, 0xF700}};
    if (auto e = equivalents.find(keyCode); e != equivalents.end()) return utf8(e->second);
    // Lower case, because Shift is kept in the modifiers and not in the character.
    if (auto c = layoutCharacter(keyCode)) return caseMapped(*c, false);
    return std::nullopt;
}

VelmarCore::JSON HotkeyBinding::toJSON() const { return {{"keyCode", keyCode}, {"modifiers", modifierRawValue}}; }

// Both members are required, and other members are ignored. The names must stay the same as in
// toJSON, or saved bindings could not be read again.
std::expected<HotkeyBinding, VelmarCore::DecodingError> HotkeyBinding::fromJSON(const VelmarCore::JSON& json) {
    if (!json.is_object()) return std::unexpected(VelmarCore::DecodingError{"binding: not an object"});
    const auto key = json.find("keyCode");
    const auto modifiers = json.find("modifiers");
    if (key == json.end() || modifiers == json.end())
        return std::unexpected(VelmarCore::DecodingError{"binding: keyCode and modifiers are required"});
    const auto keyValue = unsignedNumber(*key);
    // Checked before the cast to 16 bits, which would wrap: 65572 would otherwise turn into 36,
    // the Return key.
    if (!keyValue || *keyValue > 0xFFFF) return std::unexpected(VelmarCore::DecodingError{"binding: keyCode out of range"});
    const auto modifierValue = unsignedNumber(*modifiers);
    if (!modifierValue) return std::unexpected(VelmarCore::DecodingError{"binding: modifiers out of range"});
    return HotkeyBinding(static_cast<std::uint16_t>(*keyValue), *modifierValue);
}

}  // namespace Velmarix
