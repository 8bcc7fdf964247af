/*
 * Decides whether a remembered approval covers a call, and names that coverage as a string key.
 * Both methods identify the caller by persona when there is one and by session otherwise, so they
 * must change together: ControlPermissions uses the key to refuse duplicate grants and matches to
 * apply them.
 */
#include "VelmarControl/ControlPermissionGrant.h"

namespace VelmarControl {

using VelmarCore::JSON;
using VelmarCore::UUID;

// For project A, persona P, target project B and no target agent the key reads
// A/persona:P/<tool>/B/project. The prefixes keep a persona id apart from a session id.
std::string ControlPermissionGrant::scopeKey() const {
    std::string key = callerProjectID.uuidString();
    key += '/';
    key += callerPersonaID ? "persona:" + callerPersonaID->uuidString() : "agent:" + callerSessionID.uuidString();
    key += '/';
    key += rawValue(tool);
    key += '/';
    key += targetProjectID.uuidString();
    key += '/';
    key += targetAgentID ? targetAgentID->uuidString() : std::string("project");
    return key;
}

bool ControlPermissionGrant::matches(const ControlCaller& caller, ControlTool calledTool, UUID calledProjectID,
                                     std::optional<UUID> calledAgentID) const {
    if (callerProjectID != caller.projectID) return false;
    // Compares the optionals, so a grant without persona does not cover a caller that has one.
    if (callerPersonaID != caller.personaID) return false;
    if (!callerPersonaID && callerSessionID != caller.sessionID) return false;
    if (tool != calledTool) return false;
    if (targetProjectID != calledProjectID) return false;
    // Exact as well: a grant without a target agent does not cover a call that names one.
    return targetAgentID == calledAgentID;
}

JSON ControlPermissionGrant::toJSON() const {
    return VelmarCore::ObjectWriter()
        .set("id", id)
        .set("callerProjectID", callerProjectID)
        .set("callerSessionID", callerSessionID)
        .set("callerPersonaID", callerPersonaID)
        .set("tool", tool)
        .set("targetProjectID", targetProjectID)
        .set("targetAgentID", targetAgentID)
        .json();
}

std::expected<ControlPermissionGrant, VelmarCore::DecodingError> ControlPermissionGrant::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlPermissionGrant>(
        json, "ControlPermissionGrant", [](const VelmarCore::ObjectReader& r) {
            ControlPermissionGrant g;
            g.id = r.required<UUID>("id");
            g.callerProjectID = r.required<UUID>("callerProjectID");
            g.callerSessionID = r.required<UUID>("callerSessionID");
            g.callerPersonaID = r.optional<UUID>("callerPersonaID");
            g.tool = r.required<ControlTool>("tool");
            g.targetProjectID = r.required<UUID>("targetProjectID");
            g.targetAgentID = r.optional<UUID>("targetAgentID");
            return g;
        });
}

}  // namespace VelmarControl
