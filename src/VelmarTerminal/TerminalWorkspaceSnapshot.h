#pragma once
// The saved state of the terminal area: the project tab, the solo pane, the
// project pane that had the focus and the selected tab, by identifier only.
// Kept inside the saved workspace; restore checks it against what is alive.
#include <expected>
#include <optional>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"
#include "VelmarTerminal/TerminalWorkspaceTab.h"

namespace VelmarTerminal {

struct TerminalWorkspaceSnapshot {
    std::optional<VelmarCore::UUID> projectID;
    std::optional<VelmarCore::UUID> soloProjectID;
    std::optional<VelmarCore::UUID> soloSessionID;
    std::optional<VelmarCore::UUID> focusedPaneID;
    TerminalWorkspaceTab selectedTab = TerminalWorkspaceTab::overview;

    bool operator==(const TerminalWorkspaceSnapshot&) const = default;

    // Absent identifiers leave their keys out; "selectedTab" is always there.
    VelmarCore::JSON toJSON() const;
    // "selectedTab" is required and must name a tab exactly.
    static std::expected<TerminalWorkspaceSnapshot, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarTerminal
