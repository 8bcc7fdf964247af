#pragma once
// The hotkey page's state and rules, apart from its widgets: which
// categories and actions are listed for the search, the labels of a row,
// and the recording, disable, reset and reset-all steps with the feedback
// the store gives. The page's view redraws on `changed` and on the store's
// own signals; everything that lasts lives in the store.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmarix/Hotkeys/HotkeyAction.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class HotkeySettingsPage {
public:
    // The text of a key in the interface language, and whether that is German.
    using Lookup = std::function<std::string(std::string_view)>;
    HotkeySettingsPage(HotkeyStore& store, Lookup text, std::function<bool()> german);
    ~HotkeySettingsPage();
    HotkeySettingsPage(const HotkeySettingsPage&) = delete;
    HotkeySettingsPage& operator=(const HotkeySettingsPage&) = delete;

    HotkeyStore& store() const { return store_; }

    const std::string& query() const { return query_; }
    const std::string& category() const { return category_; }
    std::optional<HotkeyAction> recording() const { return recording_; }
    const std::string& heldModifiers() const { return heldModifiers_; }
    bool resettingAll() const { return resettingAll_; }
    std::optional<HotkeyAction> feedbackAction() const { return feedbackAction_; }

    // A change of either ends a recording under way.
    void setQuery(std::string query);
    void setCategory(std::string category);
    // The picker is off and the hint shows while any search text is typed.
    bool searching() const { return !query_.empty(); }

    // The category identifiers shown now, each with at least one action.
    std::vector<std::string> shownCategories() const;
    // Catalogue order; `category` is the identifier ("workspace").
    std::vector<HotkeyAction> filteredActions(std::string_view category) const;
    bool matchesSearch(HotkeyAction action) const;
    // Some action of the whole catalogue matches.
    bool anyMatch() const;

    static std::string categoryKey(std::string_view category);
    std::string categoryTitle(std::string_view category) const;
    std::string displayName(HotkeyAction action) const;
    std::string scopeLabel(HotkeyAction action) const;
    // "hotkeys.none" for no binding; the space bar under its own text.
    std::string bindingLabel(HotkeyAction action) const;

    void startRecording(HotkeyAction action);
    void setHeldModifiers(std::string text);
    void captured(HotkeyAction action, HotkeyBinding binding);
    void endRecording();
    bool canDisable(HotkeyAction action) const { return !store_.isDisabled(action); }
    bool canReset(HotkeyAction action) const { return store_.hasOverride(action); }
    void disable(HotkeyAction action);
    void reset(HotkeyAction action);
    void requestResetAll();
    void finishResetAll(bool confirmed);

    // The store's error for no row (above all the load error, or a save that failed).
    bool showsBanner() const { return store_.errorKey.get().has_value() && !feedbackAction_; }
    bool bannerShowsPreviousKept() const;
    // The row of `action` shows the store's error under it.
    bool showsFeedback(HotkeyAction action) const {
        return feedbackAction_ == action && store_.errorKey.get().has_value();
    }

    VelmarPlatform::Signal<> changed;
    // Only the recording line's text follows; the rows stay as they are.
    VelmarPlatform::Signal<> heldModifiersChanged;

private:
    void refused(HotkeyAction action, bool accepted);

    HotkeyStore& store_;
    Lookup text_;
    std::function<bool()> german_;
    std::string query_;
    std::string category_ = "workspace";
    std::optional<HotkeyAction> recording_;
    std::string heldModifiers_;
    bool resettingAll_ = false;
    std::optional<HotkeyAction> feedbackAction_;
};

}  // namespace Velmarix
