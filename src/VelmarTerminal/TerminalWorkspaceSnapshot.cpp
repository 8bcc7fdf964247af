/*
 * Writes a workspace snapshot as a JSON object and reads it back, with the same five keys in both
 * directions. A key renamed on one side only would make a saved identifier read as absent, or make
 * the required tab fail to decode.
 */
#include "VelmarTerminal/TerminalWorkspaceSnapshot.h"

namespace VelmarTerminal {

using VelmarCore::JSON;
using VelmarCore::UUID;

JSON TerminalWorkspaceSnapshot::toJSON() const {
    return VelmarCore::ObjectWriter()
        .set("projectID", projectID)
        .set("soloProjectID", soloProjectID)
        .set("soloSessionID", soloSessionID)
        .set("focusedPaneID", focusedPaneID)
        .set("selectedTab", selectedTab)
        .json();
}

std::expected<TerminalWorkspaceSnapshot, VelmarCore::DecodingError> TerminalWorkspaceSnapshot::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<TerminalWorkspaceSnapshot>(
        json, "TerminalWorkspaceSnapshot", [](const VelmarCore::ObjectReader& r) {
            // The values are matched to the struct's fields by position, so swapping two of the
            // identifiers would still compile.
            return TerminalWorkspaceSnapshot{r.optional<UUID>("projectID"), r.optional<UUID>("soloProjectID"),
                                             r.optional<UUID>("soloSessionID"), r.optional<UUID>("focusedPaneID"),
                                             r.required<TerminalWorkspaceTab>("selectedTab")};
        });
}

}  // namespace VelmarTerminal
