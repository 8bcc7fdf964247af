#pragma once
// The 56 bindable actions of the application with their scopes, default
// keys and display categories. Identifiers equal the case names and are the
// keys of saved overrides, so they never change.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/HotkeyScope.h"

namespace Velmarix {

enum class HotkeyAction {
    overview, solo, project, git, notes, editor, applets, detach, focus, newAgent, configureAgent,
    paneLeft, paneRight, paneUp, paneDown, previousTab, nextTab, notifications, palette,
    workspacePrevious, workspaceNext, createProject, settings,
    terminalSearch, terminalZoomIn, terminalZoomOut, terminalZoomReset, terminalAttach, terminalPasteImage, agentNewline,
    notesSearch, notesNew, notesSave, notesEdit, notesDelete, notesHistory, notesPin, notesCopyReference,
    notesSourceFilter, notesLoadIssues, notesKeepMine, notesUseDisk, notesOpenInEditor, notesNextArea, notesPreviousArea,
    editorFindFile, editorSave, editorCloseFile, editorSidebar, editorFindText, editorNextFile, editorPreviousFile,
    editorFocusTree, editorCompare, editorKeepMine, editorUseDisk,
};

inline constexpr std::size_t hotkeyActionCount = 56;

// Catalogue order; every loop over actions runs in it.
const std::array<HotkeyAction, hotkeyActionCount>& allHotkeyActions();

std::string_view toString(HotkeyAction action);
// Exact and case-sensitive.
bool fromString(std::string_view text, HotkeyAction& action);
std::optional<HotkeyAction> hotkeyAction(std::string_view rawValue);

HotkeyScopeSet scopes(HotkeyAction action);
// The text keys that name the action's scopes for the user.
std::vector<std::string> scopeKeys(HotkeyAction action);
// Present for every action of the catalogue.
std::optional<HotkeyBinding> defaultBinding(HotkeyAction action);
// The extra defaults of terminalZoomIn, terminalZoomOut and agentNewline.
std::vector<HotkeyBinding> alternativeDefaultBindings(HotkeyAction action);
// "workspace", "projects", "panes", "terminal", "notes" or "editor".
std::string_view category(HotkeyAction action);
// The categories in display order.
const std::array<std::string_view, 6>& hotkeyCategories();

}  // namespace Velmarix
