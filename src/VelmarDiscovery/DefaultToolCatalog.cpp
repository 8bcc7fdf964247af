/*
 * Holds the fixed table of known tools and derives the list of harness choices from it. Both lists
 * are function-local statics returned by reference, so they are built once and the references stay
 * valid while the program runs.
 */
#include "VelmarDiscovery/DefaultToolCatalog.h"

namespace VelmarDiscovery {

using VelmarCore::HarnessChoice;
using VelmarCore::ToolCategory;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolProvisioning;

const std::vector<ToolDescriptor>& DefaultToolCatalog::tools() {
    // The summaries are stored as they stand: four texts and one text key.
    static const std::vector<ToolDescriptor> tools{
        {"claude", "Claude Code", "claude", ToolCategory::harness, "Anthropics Agent für deine Projekte",
         ToolProvisioning::external},
        {"codex", "Codex", "codex", ToolCategory::harness, "OpenAIs Agent im Terminal", ToolProvisioning::external},
        {"opencode", "OpenCode", "opencode", ToolCategory::harness, "Agent mit frei wählbarem Modellanbieter",
         ToolProvisioning::external},
        {"gemini", "Gemini CLI", "gemini", ToolCategory::harness, "harness.gemini.summary", ToolProvisioning::external},
        {"tmux", "tmux", "tmux", ToolCategory::infrastructure, "Hält deine Sessions unabhängig von der App am Leben",
         ToolProvisioning::bundled},
    };
    return tools;
}

const std::vector<HarnessChoice>& DefaultToolCatalog::harnessChoices() {
    // Calling tools() inside the initialiser builds the table first if nobody has asked for it
    // yet. The category filter drops tmux, so five rows give four choices in table order, and a
    // new harness row appears here without further changes.
    static const std::vector<HarnessChoice> choices = [] {
        std::vector<HarnessChoice> out;
        for (const auto& tool : tools())
            if (tool.category == ToolCategory::harness)
                out.emplace_back(tool.id, tool.name, tool.summary, tool.id, std::nullopt, std::nullopt);
        return out;
    }();
    return choices;
}

}  // namespace VelmarDiscovery
