/*
 * Supplies the fixed list of shell descriptors, built once and shared by its callers.
 */
#include "VelmarCore/TerminalShellCatalog.h"

namespace VelmarCore::TerminalShellCatalog {

const std::vector<ToolDescriptor>& tools() {
    // Built on the first call; later calls return a reference to the same vector, which lives
    // until the program ends.
    static const std::vector<ToolDescriptor> catalog{
        ToolDescriptor("shell.zsh", "zsh", "zsh", ToolCategory::shell, "shell.zsh.summary", ToolProvisioning::external),
        ToolDescriptor("shell.bash", "Bash", "bash", ToolCategory::shell, "shell.bash.summary",
                       ToolProvisioning::external),
        ToolDescriptor("shell.fish", "Fish", "fish", ToolCategory::shell, "shell.fish.summary",
                       ToolProvisioning::external),
    };
    return catalog;
}

}  // namespace VelmarCore::TerminalShellCatalog
