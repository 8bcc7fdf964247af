#include "Velmarix/Hotkeys/KeyboardLayout.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace Velmarix {

namespace {

// Mac virtual key code -> evdev code (linux/input-event-codes.h) for every
// key that can type text; 0 where the Mac code has no such key.
constexpr std::array<std::uint16_t, 128> macToEvdev = [] {
    std::array<std::uint16_t, 128> t{};
    const std::pair<int, int> pairs[] = {
        {0, 30},  {1, 31},  {2, 32},  {3, 33},  {4, 35},  {5, 34},  {6, 44},  {7, 45},  {8, 46},  {9, 47},
        {10, 86}, {11, 48}, {12, 16}, {13, 17}, {14, 18}, {15, 19}, {16, 21}, {17, 20}, {18, 2},  {19, 3},
        {20, 4},  {21, 5},  {22, 7},  {23, 6},  {24, 13}, {25, 10}, {26, 8},  {27, 12}, {28, 9},  {29, 11},
        {30, 27}, {31, 24}, {32, 22}, {33, 26}, {34, 23}, {35, 25}, {36, 28}, {37, 38}, {38, 36}, {39, 40},
        {40, 37}, {41, 39}, {42, 43}, {43, 51}, {44, 53}, {45, 49}, {46, 50}, {47, 52}, {48, 15}, {49, 57},
        {50, 41}, {51, 14}, {53, 1},  {65, 83}, {67, 55}, {69, 78}, {71, 69}, {75, 98}, {76, 96}, {78, 74},
        {81, 117}, {82, 82}, {83, 79}, {84, 80}, {85, 81}, {86, 75}, {87, 76}, {88, 77}, {89, 71}, {91, 72},
        {92, 73}, {93, 124}, {94, 89}, {95, 95},
    };
    for (auto [mac, evdev] : pairs) t[static_cast<std::size_t>(mac)] = static_cast<std::uint16_t>(evdev);
    return t;
}();

// Dead keys type their accent on its own when dead keys are switched off.
std::optional<std::string> spacingAccent(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_dead_grave: return "`";
        case XKB_KEY_dead_acute: return "\xc2\xb4";
        case XKB_KEY_dead_circumflex: return "^";
        case XKB_KEY_dead_tilde: return "~";
        case XKB_KEY_dead_diaeresis: return "\xc2\xa8";
        case XKB_KEY_dead_abovering: return "\xcb\x9a";
        case XKB_KEY_dead_cedilla: return "\xc2\xb8";
        case XKB_KEY_dead_caron: return "\xcb\x87";
        default: return std::nullopt;
    }
}

bool printable(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::mutex currentMutex;
std::shared_ptr<const KeyboardLayout>& currentSlot() {
    static std::shared_ptr<const KeyboardLayout> current;
    return current;
}

}  // namespace

std::optional<std::uint16_t> evdevKeyCode(std::uint16_t macKeyCode) {
    if (macKeyCode >= macToEvdev.size() || macToEvdev[macKeyCode] == 0) return std::nullopt;
    return macToEvdev[macKeyCode];
}

XkbKeyboardLayout::XkbKeyboardLayout(xkb_context* context, xkb_keymap* keymap)
    : context_(context), keymap_(keymap), state_(xkb_state_new(keymap)) {
    const auto numLock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_NUM);
    if (state_ && numLock != XKB_MOD_INVALID) xkb_state_update_mask(state_, 0, 0, 1u << numLock, 0, 0, 0);
}

XkbKeyboardLayout::~XkbKeyboardLayout() {
    if (state_) xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(const std::string& layout, const std::string& variant) {
    auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    xkb_rule_names names{};
    names.layout = layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    auto* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(context, keymap));
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromKeymap(std::string_view text) {
    auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    auto* keymap = xkb_keymap_new_from_buffer(context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(context, keymap));
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromEnvironment() {
    const char* layout = std::getenv("XKB_DEFAULT_LAYOUT");
    const char* variant = std::getenv("XKB_DEFAULT_VARIANT");
    if (layout && *layout) {
        if (auto named = fromNames(layout, variant ? variant : "")) return named;
    }
    return fromNames("us");
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromX11(const std::string& display) {
    // The server publishes the names its keymap was compiled from (rules,
    // model, layout, variant, options, each ended by a NUL) on the root
    // window; setxkbmap and the desktop's keyboard settings keep them.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (connection == nullptr) return nullptr;
    std::vector<std::string> names;
    if (!xcb_connection_has_error(connection)) {
        constexpr std::string_view property = "_XKB_RULES_NAMES";
        auto* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(property.size()), property.data()), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (atom != nullptr && atom->atom != XCB_ATOM_NONE && screen != nullptr) {
            auto* reply = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr);
            if (reply != nullptr && reply->format == 8) {
                const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
                const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
                std::string current;
                for (std::size_t i = 0; i < length; ++i) {
                    if (data[i] == '\0') names.push_back(std::exchange(current, {}));
                    else current += data[i];
                }
                if (!current.empty()) names.push_back(current);
            }
            std::free(reply);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    names.resize(5);
    if (names[2].empty()) return nullptr;
    auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    auto text = [](const std::string& name) { return name.empty() ? nullptr : name.c_str(); };
    const xkb_rule_names rules{text(names[0]), text(names[1]), text(names[2]), text(names[3]), text(names[4])};
    auto* keymap = xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(context, keymap));
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::session(const std::optional<std::string>& x11Display) {
    if (x11Display)
        if (auto served = fromX11(*x11Display)) return served;
    return fromEnvironment();
}

std::optional<std::string> XkbKeyboardLayout::character(std::uint16_t macKeyCode) const {
    const auto evdev = evdevKeyCode(macKeyCode);
    if (!evdev || !state_) return std::nullopt;
    const xkb_keycode_t key = *evdev + 8;  // XKB numbers keys 8 above evdev
    const auto sym = xkb_state_key_get_one_sym(state_, key);
    if (auto accent = spacingAccent(sym)) return accent;
    char buffer[64] = {};
    const int length = xkb_state_key_get_utf8(state_, key, buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(length));
    if (!printable(text)) return std::nullopt;
    return text;
}

std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() {
    std::lock_guard lock(currentMutex);
    auto& slot = currentSlot();
    if (!slot) slot = std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromEnvironment());
    return slot;
}

void setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout) {
    std::lock_guard lock(currentMutex);
    currentSlot() = std::move(layout);
}

std::shared_ptr<const KeyboardLayout> asciiKeyboardLayout() {
    static const std::shared_ptr<const KeyboardLayout> us(XkbKeyboardLayout::fromNames("us"));
    return us;
}

}  // namespace Velmarix
