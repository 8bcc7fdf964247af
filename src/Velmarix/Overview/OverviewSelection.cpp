/*
 * Gives overview targets and rail tools their other forms: raw texts, palette identifiers, an
 * order and a hash. fromRawValue searches allCases by rawValue, so a new tool has to enter both
 * the list and the switch. Order and hash use the fields equality compares, which lets a selection
 * serve as a key.
 */
#include "Velmarix/Overview/OverviewSelection.h"

#include <tuple>

namespace Velmarix {

namespace OverviewProjectTools {

const std::vector<OverviewProjectTool>& allCases() {
    static const std::vector<OverviewProjectTool> all = {
        OverviewProjectTool::files,   OverviewProjectTool::notes,  OverviewProjectTool::git, OverviewProjectTool::editor,
        OverviewProjectTool::applets, OverviewProjectTool::manage, OverviewProjectTool::add};
    return all;
}

std::string rawValue(OverviewProjectTool tool) {
    switch (tool) {
        case OverviewProjectTool::files: return "files";
        case OverviewProjectTool::notes: return "notes";
        case OverviewProjectTool::git: return "git";
        case OverviewProjectTool::editor: return "editor";
        case OverviewProjectTool::applets: return "applets";
        case OverviewProjectTool::manage: return "manage";
        case OverviewProjectTool::add: return "add";
    }
    // Reached only by a value outside the enumeration.
    return "files";
}

std::optional<OverviewProjectTool> fromRawValue(std::string_view text) {
    for (auto tool : allCases())
        if (rawValue(tool) == text) return tool;
    return std::nullopt;
}

}  // namespace OverviewProjectTools

std::string OverviewSelection::paletteID() const {
    switch (case_) {
        case Case::session: return itemID_->uuidString();
        // The prefix tells a persona from a session with the same identifier. A tool answers with
        // its project's identifier, like the card itself.
        case Case::persona: return "persona-" + itemID_->uuidString();
        case Case::project:
        case Case::tool: return projectID_.uuidString();
    }
    return projectID_.uuidString();
}

bool OverviewSelection::operator<(const OverviewSelection& other) const {
    // Compares field by field; an empty optional sorts before a filled one.
    return std::tie(case_, projectID_, itemID_, tool_) < std::tie(other.case_, other.projectID_, other.itemID_, other.tool_);
}

// The case index first, then the payload in order (the tool by its raw text).
std::size_t OverviewSelection::hash() const {
    std::size_t h = std::hash<int>()(static_cast<int>(case_));
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<VelmarCore::UUID>()(projectID_));
    if (itemID_) mix(std::hash<VelmarCore::UUID>()(*itemID_));
    // Mixes the enumerator's value plus one: 1 for files, 7 for add.
    if (tool_) mix(static_cast<std::size_t>(*tool_) + 1);
    return h;
}

}  // namespace Velmarix
