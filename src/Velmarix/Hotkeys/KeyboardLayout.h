#pragma once
// What the keyboard layout types for a key, asked by Mac virtual key code
// (the codes stored in settings). The XKB layout translates the code to its
// evdev key and reads the keysym with no modifier held (Num Lock on, so the
// keypad gives digits) and dead keys as their spacing accents.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarPlatform/Signal.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace Velmarix {

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // The text the key types without modifiers; none when it types no
    // printable text or has no place on the layout.
    virtual std::optional<std::string> character(std::uint16_t macKeyCode) const = 0;
    // Two layouts with the same identity type the same; installing one
    // with the identity of the current one changes nothing.
    virtual std::string identity() const { return {}; }
};

class XkbKeyboardLayout final : public KeyboardLayout {
public:
    // A layout by its XKB names ("de", "us" with variant "dvorak"…).
    static std::unique_ptr<XkbKeyboardLayout> fromNames(const std::string& layout, const std::string& variant = {});
    // A whole keymap in XKB text form, as the display server hands it out.
    static std::unique_ptr<XkbKeyboardLayout> fromKeymap(std::string_view keymap);
    // XKB_DEFAULT_LAYOUT and XKB_DEFAULT_VARIANT when set, else "us".
    static std::unique_ptr<XkbKeyboardLayout> fromEnvironment();
    // The keymap of the X server at `display` (":0") in its active group;
    // none where the server cannot be reached or has no XKB.
    static std::unique_ptr<XkbKeyboardLayout> fromX11(const std::string& display);
    // The session's keymap: the X server's where the session has one, else
    // the environment's, else "us".
    static std::unique_ptr<XkbKeyboardLayout> session(const std::optional<std::string>& x11Display);

    ~XkbKeyboardLayout() override;
    XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
    XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

    std::optional<std::string> character(std::uint16_t macKeyCode) const override;
    std::string identity() const override { return identity_; }

private:
    XkbKeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t group = 0);
    xkb_context* context_;
    xkb_keymap* keymap_;
    xkb_state* state_;
    std::string identity_;
};

// The evdev key code of a Mac virtual key code; none for keys without one.
std::optional<std::uint16_t> evdevKeyCode(std::uint16_t macKeyCode);

// The layout in force (the environment's at first use); the application
// installs the session's keymap. Safe from any thread.
std::shared_ptr<const KeyboardLayout> currentKeyboardLayout();
// Tells `keyboardLayoutChanged` when the new layout's identity differs
// from the current one's.
void setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout);
// Raised on the thread that installed the new layout.
VelmarPlatform::Signal<>& keyboardLayoutChanged();
// The US layout, asked when the current one types nothing for a key.
std::shared_ptr<const KeyboardLayout> asciiKeyboardLayout();

}  // namespace Velmarix
