#pragma once
// The shells a user can choose for terminals and agent panes.
#include <vector>

#include "VelmarCore/ToolDescriptor.h"

namespace VelmarCore::TerminalShellCatalog {

// zsh, Bash and Fish, in that order.
const std::vector<ToolDescriptor>& tools();

}  // namespace VelmarCore::TerminalShellCatalog
