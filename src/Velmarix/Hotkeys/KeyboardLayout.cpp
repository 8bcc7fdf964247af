/*
 * Translates Mac virtual key codes into the text an XKB keymap types for them, and holds the
 * layout the program currently uses. Each factory obtains a context and a keymap and hands both to
 * the private constructor, which fixes a modifier state and an identity string that stay the same
 * afterwards. A lookup runs from Mac code to evdev code to XKB key code, and from there to a dead
 * key's accent or to UTF-8 text. The current layout sits in a slot behind a mutex, is filled from
 * the environment on first use, and raises the change signal only after the lock is released.
 */
#include "Velmarix/Hotkeys/KeyboardLayout.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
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
    // Zero-filled, so a Mac code left out of the pairs reads as 0, which evdevKeyCode turns into
    // no result. Mac code 0 itself is a real key and maps to 30.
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
    // A dead keysym has no UTF-8 text of its own, so character() asks here before the ordinary
    // lookup. The escapes are UTF-8 bytes: C2 B4 is U+00B4.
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
    // The unsigned type matters: "Ö" is C3 96, and as signed chars both bytes would be negative,
    // fall below 0x20 and be refused as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::mutex currentMutex;
// Hands out a reference to the slot itself, so callers must hold currentMutex for as long as they
// use it.
std::shared_ptr<const KeyboardLayout>& currentSlot() {
    static std::shared_ptr<const KeyboardLayout> current;
    return current;
}

}  // namespace

std::optional<std::uint16_t> evdevKeyCode(std::uint16_t macKeyCode) {
    // The range test comes first because it guards the index: 128 stops there, while 52 is in
    // range but has no entry and gives none as well.
    if (macKeyCode >= macToEvdev.size() || macToEvdev[macKeyCode] == 0) return std::nullopt;
    return macToEvdev[macKeyCode];
}

XkbKeyboardLayout::XkbKeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t group)
    : context_(context), keymap_(keymap), state_(xkb_state_new(keymap)) {
    // Only the group is taken from the session: a modifier held while the
    // keymap is read must not change what the labels say.
    const auto numLock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_NUM);
    // The mask has one bit per modifier index, so index 4 would give 16. With Num Lock locked, Mac
    // key 83 (evdev 79) types "1" instead of acting as a navigation key.
    const std::uint32_t locked = numLock != XKB_MOD_INVALID ? 1u << numLock : 0u;
    // A group the keymap does not have falls back to the first one.
    if (group >= xkb_keymap_num_layouts(keymap_)) group = 0;
    if (state_) xkb_state_update_mask(state_, 0, 0, locked, 0, 0, group);
    if (char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1)) {
        // The group is part of the identity because one keymap text can hold several layouts that
        // type differently. If the keymap cannot be written as text, the identity stays empty.
        identity_ = std::to_string(group) + '\n' + text;
        std::free(text);
    }
}

XkbKeyboardLayout::~XkbKeyboardLayout() {
    // The object owns one reference to each of the three. Only the state can be null here, since
    // the factories construct nothing without a context and a keymap.
    if (state_) xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(const std::string& layout, const std::string& variant) {
    // The flag keeps the XKB_DEFAULT_* variables from filling in names left null, so the same
    // arguments mean the same layout in every environment.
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
    // The new object takes over both references, so nothing is released on this path.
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
    // The server's own keymap of the core keyboard and its active group,
    // as the desktop (or setxkbmap) made it, whatever names it was made of.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (connection == nullptr) return nullptr;
    std::unique_ptr<XkbKeyboardLayout> layout;
    // xcb reports a failed connection through this check, and even such a connection has to be
    // disconnected, so every outcome runs on to the single xcb_disconnect below.
    if (!xcb_connection_has_error(connection) &&
        xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        auto* context = device >= 0 ? xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES) : nullptr;
        auto* keymap = context ? xkb_x11_keymap_new_from_device(context, connection, device,
                                                                XKB_KEYMAP_COMPILE_NO_FLAGS)
                               : nullptr;
        if (keymap) {
            // Stays at the first group if the server's state cannot be read; the keymap is still
            // used.
            xkb_layout_index_t group = 0;
            if (auto* served = xkb_x11_state_new_from_device(keymap, connection, device)) {
                group = xkb_state_serialize_layout(served, XKB_STATE_LAYOUT_EFFECTIVE);
                xkb_state_unref(served);
            }
            layout.reset(new XkbKeyboardLayout(context, keymap, group));
        } else if (context) {
            xkb_context_unref(context);
        }
    }
    xcb_disconnect(connection);
    return layout;
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::session(const std::optional<std::string>& x11Display) {
    if (x11Display)
        if (auto served = fromX11(*x11Display)) return served;
    return fromEnvironment();
}

std::optional<std::string> XkbKeyboardLayout::character(std::uint16_t macKeyCode) const {
    // On a US layout Mac code 0 becomes evdev 30, then XKB key 38, and yields "a".
    const auto evdev = evdevKeyCode(macKeyCode);
    if (!evdev || !state_) return std::nullopt;
    const xkb_keycode_t key = *evdev + 8;  // XKB numbers keys 8 above evdev
    const auto sym = xkb_state_key_get_one_sym(state_, key);
    if (auto accent = spacingAccent(sym)) return accent;
    char buffer[64] = {};
    const int length = xkb_state_key_get_utf8(state_, key, buffer, sizeof buffer);
    // The returned length is that of the full text without its terminator, so 63 bytes fit and 64
    // or more mean it was cut off; a cut text is dropped, not returned in part.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(length));
    if (!printable(text)) return std::nullopt;
    return text;
}

std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() {
    std::lock_guard lock(currentMutex);
    auto& slot = currentSlot();
    // An empty slot is filled here, also after a null layout was installed. The caller gets its
    // own shared reference, so a later replacement cannot destroy the layout under it.
    if (!slot) slot = std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromEnvironment());
    return slot;
}

void setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout) {
    bool changed = false;
    {
        std::lock_guard lock(currentMutex);
        auto& slot = currentSlot();
        const auto before = slot ? slot->identity() : std::string();
        const auto after = layout ? layout->identity() : std::string();
        // An empty identity says nothing about what a layout types, so it counts as different
        // unless both pointers are the same. The first installation therefore signals, while an
        // equal identity swaps the object silently.
        changed = slot != layout && (before.empty() || after.empty() || before != after);
        slot = std::move(layout);
    }
    // Emitted outside the lock because a listener that calls currentKeyboardLayout() would
    // otherwise block on the mutex its own thread holds.
    if (changed) keyboardLayoutChanged().emit();
}

VelmarPlatform::Signal<>& keyboardLayoutChanged() {
    static VelmarPlatform::Signal<> signal;
    return signal;
}

std::shared_ptr<const KeyboardLayout> asciiKeyboardLayout() {
    static const std::shared_ptr<const KeyboardLayout> us(XkbKeyboardLayout::fromNames("us"));
    return us;
}

}  // namespace Velmarix
