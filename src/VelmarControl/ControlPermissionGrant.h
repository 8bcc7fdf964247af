#pragma once
// An approval the user chose to remember: it covers one kind of call from
// one caller (every session of the caller's persona in its project, or the
// one session of an agent without persona).
#include <expected>
#include <optional>
#include <string>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlPermissionGrant {
    VelmarCore::UUID id;
    VelmarCore::UUID callerProjectID;
    VelmarCore::UUID callerSessionID;
    std::optional<VelmarCore::UUID> callerPersonaID;
    ControlTool tool = ControlTool::getContext;
    VelmarCore::UUID targetProjectID;
    std::optional<VelmarCore::UUID> targetAgentID;

    ControlPermissionGrant() = default;
    ControlPermissionGrant(VelmarCore::UUID id, VelmarCore::UUID callerProjectID, VelmarCore::UUID callerSessionID,
                           std::optional<VelmarCore::UUID> callerPersonaID, ControlTool tool,
                           VelmarCore::UUID targetProjectID, std::optional<VelmarCore::UUID> targetAgentID)
        : id(id), callerProjectID(callerProjectID), callerSessionID(callerSessionID), callerPersonaID(callerPersonaID),
          tool(tool), targetProjectID(targetProjectID), targetAgentID(targetAgentID) {}
    ControlPermissionGrant(VelmarCore::UUID id, const ControlCaller& caller, ControlTool tool,
                           VelmarCore::UUID targetProjectID, std::optional<VelmarCore::UUID> targetAgentID)
        : ControlPermissionGrant(id, caller.projectID, caller.sessionID, caller.personaID, tool, targetProjectID,
                                 targetAgentID) {}

    // Holds exactly the fields that matching compares, so two grants share a
    // key exactly when they cover the same calls.
    std::string scopeKey() const;

    bool matches(const ControlCaller& caller, ControlTool tool, VelmarCore::UUID targetProjectID,
                 std::optional<VelmarCore::UUID> targetAgentID) const;

    bool operator==(const ControlPermissionGrant&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlPermissionGrant, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl
