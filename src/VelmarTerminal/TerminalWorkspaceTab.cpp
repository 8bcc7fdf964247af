/*
 * Maps the terminal tabs to their text names and back through one table, searched from the top in
 * both directions. The functions in the inner namespace only wrap the two basic ones, so the table
 * alone decides which names are valid.
 */
#include "VelmarTerminal/TerminalWorkspaceTab.h"

#include <array>
#include <utility>

namespace VelmarTerminal {

namespace {

constexpr std::array<std::pair<TerminalWorkspaceTab, std::string_view>, 8> names = {{
    {TerminalWorkspaceTab::overview, "overview"},
    {TerminalWorkspaceTab::solo, "solo"},
    {TerminalWorkspaceTab::project, "project"},
    {TerminalWorkspaceTab::git, "git"},
    {TerminalWorkspaceTab::notes, "notes"},
    {TerminalWorkspaceTab::editor, "editor"},
    {TerminalWorkspaceTab::applets, "applets"},
    {TerminalWorkspaceTab::assistant, "assistant"},
}};

}  // namespace

std::string_view toString(TerminalWorkspaceTab tab) {
    for (const auto& [value, name] : names)
        if (value == tab) return name;
    // Reached only by a value without a row in the table; such a tab would read back as overview.
    return "overview";
}

// Without a match, tab keeps its old value, so look at the result first.
bool fromString(std::string_view text, TerminalWorkspaceTab& tab) {
    for (const auto& [value, name] : names) {
        if (name == text) {
            tab = value;
            return true;
        }
    }
    return false;
}

namespace TerminalWorkspaceTabs {

std::optional<TerminalWorkspaceTab> fromRawValue(std::string_view text) {
    TerminalWorkspaceTab tab{};
    if (!fromString(text, tab)) return std::nullopt;
    return tab;
}

std::string rawValue(TerminalWorkspaceTab tab) { return std::string(toString(tab)); }

}  // namespace TerminalWorkspaceTabs
}  // namespace VelmarTerminal
