#pragma once
// The authority on which keys trigger which action: the catalogue with the
// user's overrides laid over it, kept under "hotkeys.bindings.v1". Every
// change is checked (invalid, reserved and clashing keys are refused) and
// saved at once. One instance serves the whole application, on the main
// thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmarix/Hotkeys/HotkeyAction.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/HotkeyKeyEvent.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"

namespace Velmarix {

class HotkeyStore {
public:
    static constexpr const char* defaultsKey = "hotkeys.bindings.v1";
    static constexpr std::size_t maximumStoredBytes = 131072;

    // Loads, migrates and repairs the saved overrides; writes nothing.
    // `settingsRefused`: the whole settings file could not be read and was
    // set aside, so the saved bindings are lost as a load failure is.
    explicit HotkeyStore(VelmarPlatform::UserDefaults defaults, bool settingsRefused = false);

    HotkeyStore(const HotkeyStore&) = delete;
    HotkeyStore& operator=(const HotkeyStore&) = delete;

    // While set, no hotkey fires and no menu shortcut is offered.
    VelmarPlatform::Property<bool> isRecording{false};
    // Raised by one at every save.
    VelmarPlatform::Property<std::uint64_t> revision{0};
    VelmarPlatform::Property<std::optional<std::string>> errorKey;
    VelmarPlatform::Property<std::vector<HotkeyAction>> conflictingActions;
    // Every insertion or removal of an override.
    VelmarPlatform::Signal<> overridesChanged;

    bool matches(HotkeyAction action, const HotkeyKeyEvent& event) const;
    std::vector<HotkeyBinding> effectiveBindings(HotkeyAction action) const;
    std::optional<HotkeyBinding> binding(HotkeyAction action) const;
    bool hasOverride(HotkeyAction action) const;
    bool isDisabled(HotkeyAction action) const;
    std::string label(HotkeyAction action, bool german = false) const;
    // The text, then " · " and the label when the action has one.
    std::string help(const std::string& text, HotkeyAction action, bool german = false) const;
    std::optional<HotkeyMenuShortcut> keyboardShortcut(HotkeyAction action) const;

    // No binding disables the action. True when accepted and saved.
    bool setBinding(std::optional<HotkeyBinding> binding, HotkeyAction action);
    bool reset(HotkeyAction action);
    void resetAll();

    // The other actions that use the binding in a shared scope, in catalogue order.
    std::vector<HotkeyAction> conflicts(HotkeyAction action, const HotkeyBinding& binding) const;
    // The error key refusing the binding for the action, or none.
    std::optional<std::string> validation(const HotkeyBinding& binding, HotkeyAction action) const;

private:
    struct Override {
        bool disabled = false;
        std::optional<HotkeyBinding> binding;
    };

    bool reserved(const HotkeyBinding& binding, HotkeyAction action) const;
    void persist();
    void load();
    const Override* findOverride(HotkeyAction action) const;
    void insertOverride(const std::string& id, Override value);
    void removeOverride(const std::string& id);

    VelmarPlatform::UserDefaults defaults_;
    // Keyed by identifier text, so entries of another version survive.
    std::map<std::string, Override> overrides_;
};

}  // namespace Velmarix
