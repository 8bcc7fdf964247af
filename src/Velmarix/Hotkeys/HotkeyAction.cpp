/*
 * One compile-time table holds the identifier, scopes, default key and category of every hotkey
 * action, and the functions below answer from it. An action's numeric value is its index in the
 * table, so a lookup by action goes straight to its row, and a static assertion stops the build
 * when the two orders differ. A lookup by name scans the rows and reports an unknown name instead
 * of choosing a default. The names of scopes and the additional default keys are worked out in
 * code beside the table. Nothing here changes at run time.
 */
#include "Velmarix/Hotkeys/HotkeyAction.h"

namespace Velmarix {

namespace {

using S = HotkeyScope;
// These named sets serve the rows and also scopeKeys, which compares against them. A row whose set
// equals one of them is shown under a single collective name.
constexpr HotkeyScopeSet workspaceScopes{S::overview, S::project, S::solo, S::git, S::notes, S::editor, S::applets};
constexpr HotkeyScopeSet allScopes{S::overview, S::project, S::solo, S::git, S::notes, S::editor, S::applets, S::settings};
constexpr HotkeyScopeSet terminalScopes{S::project, S::solo};

// Short names for the modifier bits, combined with | in the rows: Op | Cm is one mask with both
// bits set.
constexpr std::uint64_t Sh = HotkeyBinding::shift;
constexpr std::uint64_t Ct = HotkeyBinding::control;
constexpr std::uint64_t Op = HotkeyBinding::option;
constexpr std::uint64_t Cm = HotkeyBinding::command;

// The rows fill these fields by position, so the order here is the order of the columns. The
// string views point to literals and stay valid for the whole run.
struct Entry {
    HotkeyAction action;
    std::string_view name;
    HotkeyScopeSet scopes;
    // The number of a key, not a character: 36 is Return in the labels of HotkeyBinding. What a
    // letter key shows is decided by the keyboard layout.
    std::uint16_t keyCode;
    std::uint64_t modifiers;
    std::string_view category;
};

using A = HotkeyAction;
// The command palette's Mac default, Option+Space, is Alt+Space here, which
// most Linux window managers keep for the window menu; Ctrl+Shift+P, the
// palette key of Linux editors, takes its place (terminals get nothing for
// Ctrl+Shift chords, so no program loses a key).
constexpr Entry catalogue[hotkeyActionCount] = {
    {A::overview, "overview", workspaceScopes, 18, Op | Cm, "workspace"},
    {A::solo, "solo", workspaceScopes, 19, Op | Cm, "workspace"},
    {A::project, "project", workspaceScopes, 20, Op | Cm, "workspace"},
    {A::git, "git", workspaceScopes, 21, Op | Cm, "workspace"},
    {A::notes, "notes", workspaceScopes, 23, Op | Cm, "workspace"},
    {A::editor, "editor", workspaceScopes, 22, Op | Cm, "workspace"},
    {A::applets, "applets", workspaceScopes, 26, Op | Cm, "workspace"},
    {A::detach, "detach", workspaceScopes, 13, Op | Cm, "workspace"},
    {A::focus, "focus", workspaceScopes, 3, Op | Cm, "panes"},
    {A::newAgent, "newAgent", {S::project}, 17, Op | Cm, "panes"},
    {A::configureAgent, "configureAgent", {S::overview, S::project, S::solo}, 17, Op | Sh | Cm, "panes"},
    {A::paneLeft, "paneLeft", {S::overview, S::project}, 123, Op | Cm, "panes"},
    {A::paneRight, "paneRight", {S::overview, S::project}, 124, Op | Cm, "panes"},
    {A::paneUp, "paneUp", {S::overview, S::project}, 126, Op | Cm, "panes"},
    {A::paneDown, "paneDown", {S::overview, S::project}, 125, Op | Cm, "panes"},
    {A::previousTab, "previousTab", workspaceScopes, 123, Ct | Cm, "workspace"},
    {A::nextTab, "nextTab", workspaceScopes, 124, Ct | Cm, "workspace"},
    {A::notifications, "notifications", workspaceScopes, 45, Op | Cm, "workspace"},
    {A::palette, "palette", workspaceScopes, 35, Ct | Sh, "workspace"},
    {A::workspacePrevious, "workspacePrevious", {S::overview}, 126, Op, "projects"},
    {A::workspaceNext, "workspaceNext", {S::overview}, 125, Op, "projects"},
    {A::createProject, "createProject", allScopes, 45, Sh | Cm, "projects"},
    {A::settings, "settings", allScopes, 43, Cm, "workspace"},
    {A::terminalSearch, "terminalSearch", terminalScopes, 3, Cm, "terminal"},
    {A::terminalZoomIn, "terminalZoomIn", terminalScopes, 24, Cm, "terminal"},
    {A::terminalZoomOut, "terminalZoomOut", terminalScopes, 27, Cm, "terminal"},
    {A::terminalZoomReset, "terminalZoomReset", terminalScopes, 29, Cm, "terminal"},
    {A::terminalAttach, "terminalAttach", terminalScopes, 4, Sh | Cm, "terminal"},
    {A::terminalPasteImage, "terminalPasteImage", terminalScopes, 9, Sh | Cm, "terminal"},
    {A::agentNewline, "agentNewline", terminalScopes, 36, Sh, "terminal"},
    {A::notesSearch, "notesSearch", {S::notes}, 3, Cm, "notes"},
    {A::notesNew, "notesNew", {S::notes}, 45, Cm, "notes"},
    {A::notesSave, "notesSave", {S::notes}, 1, Cm, "notes"},
    {A::notesEdit, "notesEdit", {S::notes}, 14, Cm, "notes"},
    {A::notesDelete, "notesDelete", {S::notes}, 51, Cm, "notes"},
    {A::notesHistory, "notesHistory", {S::notes}, 4, Sh | Cm, "notes"},
    {A::notesPin, "notesPin", {S::notes}, 35, Sh | Cm, "notes"},
    {A::notesCopyReference, "notesCopyReference", {S::notes}, 8, Sh | Cm, "notes"},
    {A::notesSourceFilter, "notesSourceFilter", {S::notes}, 2, Sh | Cm, "notes"},
    {A::notesLoadIssues, "notesLoadIssues", {S::notes}, 34, Sh | Cm, "notes"},
    {A::notesKeepMine, "notesKeepMine", {S::notes}, 40, Sh | Cm, "notes"},
    {A::notesUseDisk, "notesUseDisk", {S::notes}, 32, Sh | Cm, "notes"},
    {A::notesOpenInEditor, "notesOpenInEditor", {S::notes}, 14, Sh | Cm, "notes"},
    {A::notesNextArea, "notesNextArea", {S::notes}, 48, Ct, "notes"},
    {A::notesPreviousArea, "notesPreviousArea", {S::notes}, 48, Ct | Sh, "notes"},
    {A::editorFindFile, "editorFindFile", {S::editor}, 35, Cm, "editor"},
    {A::editorSave, "editorSave", {S::editor}, 1, Cm, "editor"},
    {A::editorCloseFile, "editorCloseFile", {S::editor}, 13, Cm, "editor"},
    {A::editorSidebar, "editorSidebar", {S::editor}, 11, Cm, "editor"},
    {A::editorFindText, "editorFindText", {S::editor}, 3, Cm, "editor"},
    {A::editorNextFile, "editorNextFile", {S::editor}, 48, Ct, "editor"},
    {A::editorPreviousFile, "editorPreviousFile", {S::editor}, 48, Ct | Sh, "editor"},
    {A::editorFocusTree, "editorFocusTree", {S::editor}, 14, Sh | Cm, "editor"},
    {A::editorCompare, "editorCompare", {S::editor}, 2, Sh | Cm, "editor"},
    {A::editorKeepMine, "editorKeepMine", {S::editor}, 40, Sh | Cm, "editor"},
    {A::editorUseDisk, "editorUseDisk", {S::editor}, 32, Sh | Cm, "editor"},
};

// Also catches a missing row. With 55 rows the last element would be zero-filled, and its action 0
// would not equal its index 55. A row too many does not compile, because the array has a fixed
// size. hotkeyActionCount must grow together with the enum.
constexpr bool catalogueInOrder() {
    for (std::size_t i = 0; i < hotkeyActionCount; ++i)
        if (static_cast<std::size_t>(catalogue[i].action) != i) return false;
    return true;
}
static_assert(catalogueInOrder(), "the catalogue lists the actions in declaration order");

// Indexes without a bounds check, relying on the order asserted above. The action must be a
// declared one, so numbers from outside have to come in through fromString or hotkeyAction, not
// through a cast.
const Entry& entry(HotkeyAction action) { return catalogue[static_cast<std::size_t>(action)]; }

}  // namespace

const std::array<HotkeyAction, hotkeyActionCount>& allHotkeyActions() {
    // Filled from the table on the first call and kept, so callers may hold on to the reference.
    static const auto all = [] {
        std::array<HotkeyAction, hotkeyActionCount> a{};
        for (std::size_t i = 0; i < hotkeyActionCount; ++i) a[i] = catalogue[i].action;
        return a;
    }();
    return all;
}

std::string_view toString(HotkeyAction action) { return entry(action).name; }

// Compares the whole name with each row in turn. When none matches, action keeps the value it had,
// so the caller must look at the result first.
bool fromString(std::string_view text, HotkeyAction& action) {
    for (const auto& e : catalogue) {
        if (e.name == text) {
            action = e.action;
            return true;
        }
    }
    return false;
}

std::optional<HotkeyAction> hotkeyAction(std::string_view rawValue) {
    // The starting value equals overview, the action numbered 0. It is only a place for fromString
    // to write to, and the check below keeps it from being returned for an unknown name.
    HotkeyAction action{};
    if (!fromString(rawValue, action)) return std::nullopt;
    return action;
}

HotkeyScopeSet scopes(HotkeyAction action) { return entry(action).scopes; }

// Collective names are tried first, so an action available everywhere gets one key and not eight.
// Other sets are spelled out: paneLeft, with overview and project, gives two keys.
std::vector<std::string> scopeKeys(HotkeyAction action) {
    const auto set = scopes(action);
    if (set == allScopes) return {"hotkeys.scope.app"};
    if (set == workspaceScopes) return {"hotkeys.scope.workspace"};
    if (set == terminalScopes) return {"hotkeys.scope.terminal"};
    std::vector<std::string> keys;
    // Walks the list of scopes and not the set, so the keys come in the same order for every
    // action.
    for (auto scope : allHotkeyScopes)
        if (set.contains(scope)) keys.push_back("hotkeys.scope." + std::string(toString(scope)));
    return keys;
}

std::optional<HotkeyBinding> defaultBinding(HotkeyAction action) {
    const auto& e = entry(action);
    return HotkeyBinding(e.keyCode, e.modifiers);
}

// These come in addition to the binding in the table and do not repeat it. agentNewline has Shift
// with 36, Return, as its default and adds Shift with 76, Enter, so both keys make a new line.
// Actions not named here have no alternatives.
std::vector<HotkeyBinding> alternativeDefaultBindings(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::terminalZoomIn: return {{24, Sh | Cm}, {69, Cm}, {69, Sh | Cm}};
        case HotkeyAction::terminalZoomOut: return {{78, Cm}};
        case HotkeyAction::agentNewline: return {{76, Sh}};
        default: return {};
    }
}

std::string_view category(HotkeyAction action) { return entry(action).category; }

// This list is separate from the table. A category used in a row must be spelled as it is here,
// and a new one has to be added in both places, which the compiler does not check.
const std::array<std::string_view, 6>& hotkeyCategories() {
    static constexpr std::array<std::string_view, 6> categories{"workspace", "projects", "panes", "terminal", "notes", "editor"};
    return categories;
}

}  // namespace Velmarix
