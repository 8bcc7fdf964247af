#pragma once
// The tabs of the terminal area. Raw values are the case names, matched
// exactly; the declaration order is not the cycling order.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarTerminal {

enum class TerminalWorkspaceTab { overview, solo, project, git, notes, editor, applets, assistant };

std::string_view toString(TerminalWorkspaceTab tab);
bool fromString(std::string_view text, TerminalWorkspaceTab& tab);

namespace TerminalWorkspaceTabs {
std::optional<TerminalWorkspaceTab> fromRawValue(std::string_view text);
std::string rawValue(TerminalWorkspaceTab tab);
}  // namespace TerminalWorkspaceTabs

}  // namespace VelmarTerminal
