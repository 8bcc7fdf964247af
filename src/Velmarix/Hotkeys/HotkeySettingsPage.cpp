/*
 * Turns the user's steps on the hotkey page into calls on the store and keeps the short-lived
 * state around them: search, category, recording and the row that shows feedback. Lists and labels
 * are worked out anew from the store and the query at each call, so a redraw after `changed` is
 * enough to show the current state. Steps that can interrupt a recording, such as a new search or
 * a reset, call endRecording first, because the store's isRecording switches hotkeys off for the
 * whole application.
 */
#include "Velmarix/Hotkeys/HotkeySettingsPage.h"

#include <algorithm>

#include "VelmarCore/TextRules.h"

namespace Velmarix {

namespace {

// The Mac symbols of the modifiers, kept searchable beside the Linux names.
std::string symbolForm(const HotkeyBinding& binding) {
    std::string text;
    const auto m = binding.modifierRawValue;
    if (m & HotkeyBinding::control) text += "\u2303";
    if (m & HotkeyBinding::option) text += "\u2325";
    if (m & HotkeyBinding::shift) text += "\u21E7";
    if (m & HotkeyBinding::command) text += "\u2318";
    return text + binding.keyLabel();
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched word is not replaced again and the loop ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

HotkeySettingsPage::HotkeySettingsPage(HotkeyStore& store, Lookup text, std::function<bool()> german)
    : store_(store), text_(std::move(text)), german_(std::move(german)) {}

HotkeySettingsPage::~HotkeySettingsPage() {
    // A page that goes away never leaves the application's hotkeys off.
    if (recording_) store_.isRecording.set(false);
}

void HotkeySettingsPage::setQuery(std::string query) {
    if (query == query_) return;
    // This may emit `changed` while the old query is still in place; the emit below is the one
    // that announces the new query.
    endRecording();
    query_ = std::move(query);
    changed.emit();
}

void HotkeySettingsPage::setCategory(std::string category) {
    if (category == category_) return;
    endRecording();
    category_ = std::move(category);
    changed.emit();
}

std::string HotkeySettingsPage::categoryKey(std::string_view category) {
    return "hotkeys.category." + std::string(category);
}

std::string HotkeySettingsPage::categoryTitle(std::string_view category) const { return text_(categoryKey(category)); }

std::string HotkeySettingsPage::displayName(HotkeyAction action) const {
    return text_("hotkeys.action." + std::string(toString(action)));
}

std::string HotkeySettingsPage::scopeLabel(HotkeyAction action) const {
    std::string out;
    for (const auto& key : scopeKeys(action)) {
        if (!out.empty()) out += ", ";
        out += text_(key);
    }
    return out;
}

std::string HotkeySettingsPage::bindingLabel(HotkeyAction action) const {
    std::string label = store_.label(action, german_());
    if (label.empty()) return text_("hotkeys.none");
    // The store's label does not come from the page's text lookup, so the key name is swapped
    // here; a label "Ctrl+Space" keeps its "Ctrl+" and changes only the rest.
    replaceAll(label, "Space", text_("hotkeys.space_key"));
    return label;
}

bool HotkeySettingsPage::matchesSearch(HotkeyAction action) const {
    // Query and row text are folded by the same function, so they compare alike. Every word must
    // occur, but in any order and in different parts of the row: one may hit the name and another
    // the key.
    const auto words = VelmarCore::searchTokens(VelmarCore::foldForSearch(query_));
    if (words.empty()) return true;
    std::string haystack = displayName(action) + " " + categoryTitle(Velmarix::category(action)) + " " + scopeLabel(action) +
                           " " + bindingLabel(action);
    // A disabled action has no binding and is found by its "hotkeys.none" text instead of by
    // symbols.
    if (auto binding = store_.binding(action)) {
        std::string symbols = symbolForm(*binding);
        replaceAll(symbols, "Space", text_("hotkeys.space_key"));
        haystack += " " + symbols;
    }
    const std::string folded = VelmarCore::foldForSearch(haystack);
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& w) { return folded.find(w) != std::string::npos; });
}

std::vector<HotkeyAction> HotkeySettingsPage::filteredActions(std::string_view wanted) const {
    std::vector<HotkeyAction> out;
    for (auto action : allHotkeyActions())
        if (Velmarix::category(action) == wanted && matchesSearch(action)) out.push_back(action);
    return out;
}

std::vector<std::string> HotkeySettingsPage::shownCategories() const {
    std::vector<std::string> candidates;
    // Blanks alone search nothing: the chosen category stays.
    if (query_.find_first_not_of(" \t") == std::string::npos)
        candidates.push_back(category_);
    else
        for (auto c : hotkeyCategories()) candidates.emplace_back(c);
    std::vector<std::string> out;
    // A category without a matching action is dropped, so the view never gets an empty heading.
    for (auto& c : candidates)
        if (!filteredActions(c).empty()) out.push_back(std::move(c));
    return out;
}

bool HotkeySettingsPage::anyMatch() const {
    return std::any_of(allHotkeyActions().begin(), allHotkeyActions().end(),
                       [&](HotkeyAction a) { return matchesSearch(a); });
}

void HotkeySettingsPage::startRecording(HotkeyAction action) {
    // This has to come first: it sets isRecording to false, and called later it would undo the
    // start made below.
    endRecording();
    // An error from an earlier attempt would otherwise still be on show beside the new recording.
    store_.errorKey.set(std::nullopt);
    store_.conflictingActions.set({});
    feedbackAction_.reset();
    recording_ = action;
    heldModifiers_.clear();
    store_.isRecording.set(true);
    changed.emit();
}

void HotkeySettingsPage::setHeldModifiers(std::string text) {
    if (text == heldModifiers_) return;
    heldModifiers_ = std::move(text);
    heldModifiersChanged.emit();
}

// Takes the store's answer to a change. A refusal ties the store's error to this row. An accepted
// change frees the row, so a failed save, which the store still reports as accepted, appears in
// the banner.
void HotkeySettingsPage::refused(HotkeyAction action, bool accepted) {
    if (accepted) feedbackAction_.reset();
    else feedbackAction_ = action;
}

void HotkeySettingsPage::captured(HotkeyAction action, HotkeyBinding binding) {
    // The store is changed while isRecording is still set, so matches() answers false until the
    // new binding and its feedback are in place.
    refused(action, store_.setBinding(binding, action));
    endRecording();
    changed.emit();
}

void HotkeySettingsPage::endRecording() {
    // Noted before the state is cleared, so that calls without a recording, which most steps make
    // as a precaution, cause no extra redraw.
    const bool was = recording_.has_value() || !heldModifiers_.empty();
    recording_.reset();
    heldModifiers_.clear();
    store_.isRecording.set(false);
    if (was) changed.emit();
}

void HotkeySettingsPage::disable(HotkeyAction action) {
    endRecording();
    refused(action, store_.setBinding(std::nullopt, action));
    changed.emit();
}

void HotkeySettingsPage::reset(HotkeyAction action) {
    endRecording();
    refused(action, store_.reset(action));
    changed.emit();
}

void HotkeySettingsPage::requestResetAll() {
    endRecording();
    // Only the question is raised here; the store stays untouched until finishResetAll(true).
    resettingAll_ = true;
    changed.emit();
}

void HotkeySettingsPage::finishResetAll(bool confirmed) {
    resettingAll_ = false;
    if (confirmed) {
        store_.resetAll();
        // Without a feedback row, an error from saving the reset is shown in the banner.
        feedbackAction_.reset();
    }
    changed.emit();
}

bool HotkeySettingsPage::bannerShowsPreviousKept() const {
    const auto& key = store_.errorKey.get();
    // The load error and a failed save belong to no refused change.
    return key && *key != "hotkeys.error.load" && *key != "hotkeys.error.save";
}

}  // namespace Velmarix
