#pragma once
// Which agent had another agent started through the control plane, and for
// which task. Validates nothing: its users check that the names exist.
#include <expected>
#include <optional>
#include <string>

#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

struct AgentControlProvenance {
    UUID callerProjectID;
    UUID callerPersonaID;
    std::string callerPersonaName;
    UUID callerSessionID;
    std::optional<UUID> taskID;
    Date createdAt;

    AgentControlProvenance(UUID callerProjectID, UUID callerPersonaID, std::string callerPersonaName,
                           UUID callerSessionID, std::optional<UUID> taskID, Date createdAt)
        : callerProjectID(callerProjectID),
          callerPersonaID(callerPersonaID),
          callerPersonaName(std::move(callerPersonaName)),
          callerSessionID(callerSessionID),
          taskID(taskID),
          createdAt(createdAt) {}

    bool operator==(const AgentControlProvenance& other) const;

    JSON toJSON() const;
    static std::expected<AgentControlProvenance, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore
