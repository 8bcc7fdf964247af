#pragma once
// The targets of the overview (a card, a session or persona tile, a tool of
// a card's rail), the tools of the rail, and a keyboard request to open one
// tool's menu.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"

namespace Velmarix {

enum class OverviewProjectTool { files, notes, git, editor, applets, manage, add };

namespace OverviewProjectTools {
const std::vector<OverviewProjectTool>& allCases();
std::string rawValue(OverviewProjectTool tool);
// Exactly the seven raw texts, case-sensitive.
std::optional<OverviewProjectTool> fromRawValue(std::string_view text);
}  // namespace OverviewProjectTools

class OverviewSelection {
public:
    enum class Case { project = 0, session = 1, persona = 2, tool = 3 };

    static OverviewSelection project(VelmarCore::UUID projectID) { return {Case::project, projectID, {}, {}}; }
    static OverviewSelection session(VelmarCore::UUID projectID, VelmarCore::UUID sessionID) {
        return {Case::session, projectID, sessionID, {}};
    }
    static OverviewSelection persona(VelmarCore::UUID projectID, VelmarCore::UUID personaID) {
        return {Case::persona, projectID, personaID, {}};
    }
    static OverviewSelection tool(VelmarCore::UUID projectID, OverviewProjectTool tool) {
        return {Case::tool, projectID, {}, tool};
    }

    Case kind() const { return case_; }
    const VelmarCore::UUID& projectID() const { return projectID_; }
    // The session or persona of those cases.
    const std::optional<VelmarCore::UUID>& itemID() const { return itemID_; }
    const std::optional<OverviewProjectTool>& projectTool() const { return tool_; }
    // The command palette's identifier of the same target.
    std::string paletteID() const;

    bool operator==(const OverviewSelection&) const = default;
    bool operator<(const OverviewSelection& other) const;
    std::size_t hash() const;

private:
    OverviewSelection(Case c, VelmarCore::UUID projectID, std::optional<VelmarCore::UUID> item,
                      std::optional<OverviewProjectTool> tool)
        : case_(c), projectID_(projectID), itemID_(item), tool_(tool) {}

    Case case_;
    VelmarCore::UUID projectID_;
    std::optional<VelmarCore::UUID> itemID_;
    std::optional<OverviewProjectTool> tool_;
};

struct OverviewToolActivation {
    OverviewSelection target;
    VelmarCore::UUID id;
    bool operator==(const OverviewToolActivation&) const = default;
};

}  // namespace Velmarix

template <>
struct std::hash<Velmarix::OverviewSelection> {
    std::size_t operator()(const Velmarix::OverviewSelection& s) const { return s.hash(); }
};
