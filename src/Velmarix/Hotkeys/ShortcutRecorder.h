#pragma once
// Captures one key combination for the hotkey page. While armed it sees
// every key event of the application before anything else does and takes
// those meant for it, so a combination that is also a menu shortcut or a
// hotkey is captured instead of performed. Each recording ends in exactly
// one `captured` or `cancelled`, or in neither when it is only stopped.
// The toolkit side supplies the host and feeds the events.
#include <cstdint>
#include <functional>
#include <string>

#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/HotkeyKeyEvent.h"

namespace Velmarix {

class HotkeyStore;

// What the recorder asks of the field that holds it.
class ShortcutRecorderHost {
public:
    virtual ~ShortcutRecorderHost() = default;
    // Its window is the active window and is shown.
    virtual bool windowActive() const = 0;
    // The field holds the keyboard focus of its window.
    virtual bool hasFocus() const = 0;
    // Neither the field nor an ancestor is hidden, and some of it is in view.
    virtual bool visible() const = 0;
    // Asks for the keyboard focus; false when the field cannot take it.
    virtual bool takeFocus() = 0;
};

class ShortcutRecorder {
public:
    std::function<void(HotkeyBinding)> captured;
    std::function<void()> cancelled;
    std::function<void(const std::string&)> modifiersChanged;
    // The held keys are named in the page's language ("Strg+Umschalt").
    bool germanLabels = false;

    explicit ShortcutRecorder(ShortcutRecorderHost& host) : host_(host) {}
    ~ShortcutRecorder() { stop(); }
    ShortcutRecorder(const ShortcutRecorder&) = delete;
    ShortcutRecorder& operator=(const ShortcutRecorder&) = delete;

    // The store lives longer than any page; a null one keeps the recorder off.
    void setStore(HotkeyStore* store) { store_ = store; }

    // Arms while the store records. A window that is not active, or a field
    // that cannot take the focus, cancels at once: an armed recorder that
    // owns nothing would keep every hotkey of the application off.
    void mount();
    // The deferred second focus attempt, after the field is laid out.
    void retryFocus();
    void stop();
    void cancel();
    bool armed() const { return mounted_; }

    // Whether a key event sent to a widget of the field's window is ours.
    bool owns(bool eventInWindow) const;
    // A modifier key's press or release (`release`), or a key press.
    void receive(const HotkeyKeyEvent& event, bool release = false);

    enum class Disposition { pass, take };
    // The application-wide filter: a hidden field cancels and lets the
    // event go; an owned event is received and taken.
    Disposition filter(const HotkeyKeyEvent& event, bool release, bool eventInWindow);

    // The held modifiers by their Linux names, joined with "+".
    static std::string heldModifierText(std::uint64_t flags, bool german = false);
    // The held set after a modifier key's own change: the reported state
    // comes from before the event, so the key's flag is added on press and
    // removed on release.
    static std::uint64_t heldAfter(const HotkeyKeyEvent& event, bool release);
    // The modifier flag of a modifier key's code; 0 for other keys.
    static std::uint64_t modifierFlagOfKey(std::uint16_t keyCode);

private:
    bool recording() const;

    ShortcutRecorderHost& host_;
    HotkeyStore* store_ = nullptr;
    bool mounted_ = false;
};

}  // namespace Velmarix
