/*
 * Lists the scopes and packs a set of them into one byte, so that whether two sets share a scope
 * is answered by a single AND.
 */
#pragma once
// Where a key event can arrive: the seven workspace tabs and the settings
// window.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Velmarix {

enum class HotkeyScope : std::uint8_t { overview, project, solo, git, notes, editor, applets, settings };

// Parsing walks this list, so a scope missing here could be written as text but not read back.
inline constexpr std::array<HotkeyScope, 8> allHotkeyScopes{
    HotkeyScope::overview, HotkeyScope::project, HotkeyScope::solo,    HotkeyScope::git,
    HotkeyScope::notes,    HotkeyScope::editor,  HotkeyScope::applets, HotkeyScope::settings};

std::string_view toString(HotkeyScope scope);
bool fromString(std::string_view text, HotkeyScope& scope);
std::optional<HotkeyScope> hotkeyScope(std::string_view rawValue);

// A set of scopes, one bit per scope in declaration order.
class HotkeyScopeSet {
public:
    constexpr HotkeyScopeSet() = default;
    constexpr HotkeyScopeSet(std::initializer_list<HotkeyScope> scopes) {
        for (auto s : scopes) bits_ |= bit(s);
    }
    // The bits are taken as they come: 0x81 gives overview (bit 0) and settings (bit 7).
    static constexpr HotkeyScopeSet fromBits(std::uint8_t bits) {
        HotkeyScopeSet set;
        set.bits_ = bits;
        return set;
    }
    constexpr bool contains(HotkeyScope scope) const { return (bits_ & bit(scope)) != 0; }
    // An empty set intersects nothing, not even itself.
    constexpr bool intersects(HotkeyScopeSet other) const { return (bits_ & other.bits_) != 0; }
    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool operator==(const HotkeyScopeSet&) const = default;

private:
    // Eight scopes fill the byte; a ninth would shift to 0x100, which the cast cuts to 0, so no
    // set could hold it.
    static constexpr std::uint8_t bit(HotkeyScope s) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); }
    std::uint8_t bits_ = 0;
};

}  // namespace Velmarix
