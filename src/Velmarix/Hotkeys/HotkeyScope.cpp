/*
 * Turns scopes into text and back; the switch is the one table of names, and parsing compares
 * against its results, so the two directions cannot drift apart.
 */
#include "Velmarix/Hotkeys/HotkeyScope.h"

namespace Velmarix {

std::string_view toString(HotkeyScope scope) {
    switch (scope) {
        case HotkeyScope::overview: return "overview";
        case HotkeyScope::project: return "project";
        case HotkeyScope::solo: return "solo";
        case HotkeyScope::git: return "git";
        case HotkeyScope::notes: return "notes";
        case HotkeyScope::editor: return "editor";
        case HotkeyScope::applets: return "applets";
        case HotkeyScope::settings: return "settings";
    }
    return "overview";
}

// The match is exact, including case. On failure the caller's scope keeps its old value, so the
// returned flag must be checked first.
bool fromString(std::string_view text, HotkeyScope& scope) {
    for (auto s : allHotkeyScopes) {
        if (toString(s) == text) {
            scope = s;
            return true;
        }
    }
    return false;
}

std::optional<HotkeyScope> hotkeyScope(std::string_view rawValue) {
    HotkeyScope scope{};
    if (!fromString(rawValue, scope)) return std::nullopt;
    return scope;
}

}  // namespace Velmarix
