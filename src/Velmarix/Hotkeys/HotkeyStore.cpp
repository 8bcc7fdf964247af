/*
 * Decides which action a key press triggers by laying the user's overrides over the catalogue: an
 * override replaces an action's default and its alternatives together. setBinding, reset and
 * resetAll alter the override map and then call persist, which writes the whole map, raises
 * revision and sets or clears the error. The constructor loads the saved map and drops entries
 * that break the rules, but only in memory; storage follows with the next accepted change. Loading
 * and setBinding use the same validation and conflicts checks, so a binding that could not be set
 * by hand does not come in through storage either.
 */
#include "Velmarix/Hotkeys/HotkeyStore.h"

#include <algorithm>

#include <unicode/utf8.h>

namespace Velmarix {

namespace {

constexpr std::uint16_t escapeKey = 53;

// U8_NEXT moves i past one code point and gives a negative c for malformed UTF-8. A two-byte "é"
// ends with i = 2 = length and passes; "ab" stops at i = 1 and fails.
bool singleScalar(const std::string& text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    return c >= 0 && i == length;
}

}  // namespace

HotkeyStore::HotkeyStore(VelmarPlatform::UserDefaults defaults, bool settingsRefused) : defaults_(std::move(defaults)) {
    load();
    if (settingsRefused && !errorKey.get()) errorKey.set("hotkeys.error.load");
}

const HotkeyStore::Override* HotkeyStore::findOverride(HotkeyAction action) const {
    auto it = overrides_.find(std::string(toString(action)));
    return it == overrides_.end() ? nullptr : &it->second;
}

// Signals even when the new value equals the old one, whereas removeOverride signals only if an
// entry was there.
void HotkeyStore::insertOverride(const std::string& id, Override value) {
    overrides_[id] = std::move(value);
    overridesChanged.emit();
}

void HotkeyStore::removeOverride(const std::string& id) {
    if (overrides_.erase(id) > 0) overridesChanged.emit();
}

std::vector<HotkeyBinding> HotkeyStore::effectiveBindings(HotkeyAction action) const {
    // An override hides the alternatives too: an action bound by the user answers to that one key
    // alone, and a disabled one to none.
    if (const auto* o = findOverride(action)) {
        if (o->disabled || !o->binding) return {};
        return {*o->binding};
    }
    std::vector<HotkeyBinding> bindings;
    // The default goes in first because binding() shows the front entry; without a default, the
    // first alternative takes that place.
    if (auto d = defaultBinding(action)) bindings.push_back(*d);
    for (const auto& alternative : alternativeDefaultBindings(action)) bindings.push_back(alternative);
    return bindings;
}

std::optional<HotkeyBinding> HotkeyStore::binding(HotkeyAction action) const {
    auto bindings = effectiveBindings(action);
    if (bindings.empty()) return std::nullopt;
    return bindings.front();
}

bool HotkeyStore::hasOverride(HotkeyAction action) const { return findOverride(action) != nullptr; }

// An action that merely has no default counts as not disabled, since only an override can switch
// it off.
bool HotkeyStore::isDisabled(HotkeyAction action) const {
    const auto* o = findOverride(action);
    return o && (o->disabled || !o->binding);
}

// Applies the same precedence as effectiveBindings, so a change to one must be made in the other.
// isRepeat is not looked at, so a held key matches at each repeat.
bool HotkeyStore::matches(HotkeyAction action, const HotkeyKeyEvent& event) const {
    if (isRecording.get() || event.type != HotkeyKeyEvent::Type::keyDown) return false;
    const HotkeyBinding pressed(event.keyCode, event.modifierFlags);  // keeps the four modifiers only
    const auto* o = findOverride(action);
    if (o) return !o->disabled && o->binding == pressed;
    if (defaultBinding(action) == pressed) return true;
    const auto alternatives = alternativeDefaultBindings(action);
    return std::find(alternatives.begin(), alternatives.end(), pressed) != alternatives.end();
}

std::string HotkeyStore::label(HotkeyAction action, bool german) const {
    auto b = binding(action);
    return b ? b->label(german) : std::string();
}

std::string HotkeyStore::help(const std::string& text, HotkeyAction action, bool german) const {
    const auto l = label(action, german);
    return l.empty() ? text : text + " \u00B7 " + l;
}

std::optional<HotkeyMenuShortcut> HotkeyStore::keyboardShortcut(HotkeyAction action) const {
    if (isRecording.get()) return std::nullopt;
    auto b = binding(action);
    if (!b) return std::nullopt;
    auto key = b->keyEquivalent();
    // A menu shortcut holds one character, so a key whose equivalent is longer or untranslatable
    // still fires through matches() but has no menu shortcut.
    if (!key || !singleScalar(*key)) return std::nullopt;
    const auto m = b->modifierRawValue;
    return HotkeyMenuShortcut{*key, (m & HotkeyBinding::command) != 0, (m & HotkeyBinding::control) != 0,
                              (m & HotkeyBinding::option) != 0, (m & HotkeyBinding::shift) != 0};
}

// Compares with what the others effectively use: untouched actions count with their defaults and
// alternatives, disabled ones not at all. Actions without a common scope may share a key.
std::vector<HotkeyAction> HotkeyStore::conflicts(HotkeyAction action, const HotkeyBinding& binding) const {
    std::vector<HotkeyAction> found;
    const auto own = scopes(action);
    for (auto other : allHotkeyActions()) {
        if (other == action || !own.intersects(scopes(other))) continue;
        const auto bindings = effectiveBindings(other);
        if (std::find(bindings.begin(), bindings.end(), binding) != bindings.end()) found.push_back(other);
    }
    return found;
}

bool HotkeyStore::reserved(const HotkeyBinding& binding, HotkeyAction action) const {
    const auto k = binding.keyCode;
    const auto m = binding.modifierRawValue;
    if (k == escapeKey) return true;
    std::string c;
    // Keys are checked by code and by the character the layout types, so where z sits on another
    // key, both that key and code 6 are refused with Command. Without an equivalent c stays empty,
    // which no list contains, and the codes alone decide.
    if (auto equivalent = binding.keyEquivalent()) c = *equivalent;  // already lower case
    const auto is = [&](std::initializer_list<std::uint16_t> codes) { return std::find(codes.begin(), codes.end(), k) != codes.end(); };
    const auto typed = [&](std::initializer_list<const char*> characters) {
        for (const char* ch : characters)
            if (c == ch) return true;
        return false;
    };
    using B = HotkeyBinding;
    // Each branch compares the whole modifier value, so one more modifier leads to another list:
    // Command with key 12 is refused here, while Shift+Command is held against 6, 48 and z only.
    if (m == B::command) {
        if (is({0, 6, 7, 8, 9, 12, 4, 46}) || typed({"a", "z", "x", "c", "v", "q", "h", "m"}) || is({49, 48})) return true;
        if (scopes(action).contains(HotkeyScope::settings) && is({18, 19, 20, 21, 23, 22, 26, 28, 25})) return true;
        return false;
    }
    // The settings window's page keys: Alt and a digit stand in for Super and
    // a digit, which GNOME and KDE keep for their docks.
    if (m == B::option && scopes(action).contains(HotkeyScope::settings) && is({18, 19, 20, 21, 23, 22, 26, 28, 25}))
        return true;
    // The Linux terminals' copy and paste, answered by the terminal view.
    if (m == (B::shift | B::control) && (is({8, 9}) || typed({"c", "v"}))) return true;
    if (m == (B::shift | B::command)) return is({6, 48}) || typed({"z"});
    if (m == (B::control | B::command)) return is({12}) || typed({"q"});
    if (m == (B::option | B::command)) return is({49, 4}) || typed({"h"});
    if (m == B::control) return is({49, 8, 2, 6}) || typed({"c", "d", "z"});
    return false;
}

// Checks the binding by itself, in the order that picks the most basic error first; clashes with
// other actions are left to conflicts().
std::optional<std::string> HotkeyStore::validation(const HotkeyBinding& binding, HotkeyAction action) const {
    if (binding.keyCode > 126) return "hotkeys.error.invalid_key";
    if (HotkeyBinding::modifierKeyCodes().contains(binding.keyCode)) return "hotkeys.error.invalid_key";
    const auto m = binding.modifierRawValue;
    // Shift alone does not count as a modifier, as it would take ordinary typing. Shift with key 0
    // has 0x20000, which shares no bit with the mask 0x1C0000, so it needs one of the two
    // exceptions below and is refused.
    if ((m & (HotkeyBinding::control | HotkeyBinding::option | HotkeyBinding::command)) == 0) {
        const bool functionKey = HotkeyBinding::functionKeys().contains(binding.keyCode);
        const bool newline = action == HotkeyAction::agentNewline && m == HotkeyBinding::shift &&
                             (binding.keyCode == 36 || binding.keyCode == 76);
        if (!functionKey && !newline) return "hotkeys.error.modifier_required";
    }
    if (reserved(binding, action)) return "hotkeys.error.reserved";
    return std::nullopt;
}

bool HotkeyStore::setBinding(std::optional<HotkeyBinding> binding, HotkeyAction action) {
    if (!binding) {
        // Switching off needs no checks, because an action without a key cannot clash.
        insertOverride(std::string(toString(action)), Override{true, std::nullopt});
        persist();
        return true;
    }
    if (auto error = validation(*binding, action)) {
        errorKey.set(*error);
        conflictingActions.set({});
        return false;
    }
    if (auto clashes = conflicts(action, *binding); !clashes.empty()) {
        errorKey.set("hotkeys.error.conflict");
        conflictingActions.set(std::move(clashes));
        return false;
    }
    // The default is stored as the absence of an override. reset also brings the alternatives back
    // and checks them, so this can be refused over an alternative although the chosen key itself
    // is free.
    if (binding == defaultBinding(action)) return reset(action);
    insertOverride(std::string(toString(action)), Override{false, *binding});
    persist();
    return true;
}

// While this action was overridden, another may have been given its default or an alternative. One
// such clash refuses the whole reset and leaves the override as it is.
bool HotkeyStore::reset(HotkeyAction action) {
    std::vector<HotkeyBinding> defaults;
    if (auto d = defaultBinding(action)) defaults.push_back(*d);
    for (const auto& alternative : alternativeDefaultBindings(action)) defaults.push_back(alternative);
    std::vector<HotkeyAction> clashes;
    // Clashes are gathered binding by binding, so an action can turn up twice and out of order;
    // hence the duplicate check here and the sort below.
    for (const auto& b : defaults)
        for (auto other : conflicts(action, b))
            if (std::find(clashes.begin(), clashes.end(), other) == clashes.end()) clashes.push_back(other);
    if (!clashes.empty()) {
        std::sort(clashes.begin(), clashes.end());  // catalogue order
        errorKey.set("hotkeys.error.conflict");
        conflictingActions.set(std::move(clashes));
        return false;
    }
    removeOverride(std::string(toString(action)));
    persist();
    return true;
}

void HotkeyStore::resetAll() {
    // Walks the catalogue instead of clearing the map, so entries with identifiers unknown to it
    // stay and are saved again. No clash check is needed, as no known action keeps an override.
    for (auto action : allHotkeyActions()) removeOverride(std::string(toString(action)));
    persist();
}

void HotkeyStore::persist() {
    bool saved = true;
    if (overrides_.empty()) {
        // With nothing overridden the key is removed instead of storing an empty list, and load()
        // takes a missing key as no overrides.
        saved = defaults_.remove(defaultsKey).has_value();
    } else {
        VelmarCore::JSON bindings = VelmarCore::JSON::object();
        for (const auto& [id, o] : overrides_) {
            VelmarCore::JSON entry = {{"disabled", o.disabled}};
            if (o.binding) entry["binding"] = o.binding->toJSON();
            bindings[id] = std::move(entry);
        }
        const auto text = VelmarCore::encodeJSON({{"version", 1}, {"bindings", std::move(bindings)}});
        saved = defaults_.setData(defaultsKey, std::vector<std::uint8_t>(text.begin(), text.end())).has_value();
    }
    // Raised even if writing failed, because the bindings in force have changed either way.
    revision.set(revision.get() + 1);
    // The change stays in force; the user learns it will not survive a restart.
    errorKey.set(saved ? std::nullopt : std::optional<std::string>("hotkeys.error.save"));
    conflictingActions.set({});
}

void HotkeyStore::load() {
    auto data = defaults_.dataValue(defaultsKey);
    if (!data) return;
    // From here to the version check a single fault gives up all saved bindings, and the catalogue
    // defaults apply.
    const auto fail = [this] {
        overrides_.clear();
        errorKey.set("hotkeys.error.load");
    };
    if (data->size() > maximumStoredBytes) return fail();
    auto json = VelmarCore::parseJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!json || !json->is_object()) return fail();
    const auto version = json->find("version");
    const auto bindings = json->find("bindings");
    if (version == json->end() || !version->is_number_integer() || bindings == json->end() || !bindings->is_object())
        return fail();
    // Entries are gathered apart and moved in only once all of them and the version have passed,
    // so overrides_ is never half loaded.
    std::map<std::string, Override> decoded;
    for (const auto& [id, value] : bindings->items()) {
        if (!value.is_object()) return fail();
        const auto disabled = value.find("disabled");
        if (disabled == value.end() || !disabled->is_boolean()) return fail();
        Override o{disabled->get<bool>(), std::nullopt};
        if (auto b = value.find("binding"); b != value.end() && !b->is_null()) {
            auto binding = HotkeyBinding::fromJSON(*b);
            if (!binding) return fail();
            o.binding = *binding;
        }
        decoded.emplace(id, std::move(o));
    }
    if (version->get<std::int64_t>() != 1) return fail();
    overrides_ = std::move(decoded);

    // Option+Command+7 opened applets once it existed; an action the user had
    // bound to it keeps it and the applets key starts switched off.
    const HotkeyBinding appletsDefault(26, HotkeyBinding::option | HotkeyBinding::command);
    // A saved applets entry, even a disabled one, is the user's own choice and wins. This must run
    // before the clash loop below, which would otherwise erase the user's binding for clashing
    // with the applets default.
    if (!overrides_.contains("applets")) {
        for (auto action : allHotkeyActions()) {
            if (action == HotkeyAction::applets || !scopes(action).intersects(scopes(HotkeyAction::applets))) continue;
            const auto* o = findOverride(action);
            if (o && !o->disabled && o->binding == appletsDefault) {
                overrides_["applets"] = Override{true, std::nullopt};
                break;
            }
        }
    }

    int repairs = 0;
    // Only catalogue actions are checked; unknown identifiers are kept unread. An erased entry
    // puts its action back on its defaults.
    for (auto action : allHotkeyActions()) {
        const auto* o = findOverride(action);
        if (!o) continue;
        // An entry must be either disabled without a key or enabled with one; both together or
        // neither is contradictory.
        const bool malformed = (o->disabled && o->binding) || (!o->disabled && !o->binding);
        const bool invalid = !o->disabled && o->binding && validation(*o->binding, action).has_value();
        if (malformed || invalid) {
            overrides_.erase(std::string(toString(action)));
            ++repairs;
        }
    }
    // Erasing an override brings a default back, which may clash with an override already passed,
    // so the scan starts over. If A and B both hold X, A, first in the catalogue, loses its entry
    // and returns to its default Y; if C holds Y, the next round erases C's. Each round removes
    // one entry, so the loop ends.
    for (bool clashed = true; clashed;) {
        clashed = false;
        for (auto action : allHotkeyActions()) {
            const auto* o = findOverride(action);
            if (!o || o->disabled || !o->binding) continue;
            if (!conflicts(action, *o->binding).empty()) {
                overrides_.erase(std::string(toString(action)));
                ++repairs;
                clashed = true;
                break;
            }
        }
    }
    // The user is told that bindings were dropped, while the stored text stays as it was until a
    // change is saved.
    if (repairs > 0) errorKey.set("hotkeys.error.load");
}

}  // namespace Velmarix
