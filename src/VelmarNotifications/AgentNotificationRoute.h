#pragma once
// Which project and agent session a system notification is about, so that
// a click can bring the user back to that agent.
#include <expected>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarNotifications {

struct AgentNotificationRoute {
    VelmarCore::UUID projectID;
    VelmarCore::UUID sessionID;

    bool operator==(const AgentNotificationRoute&) const = default;

    // Exactly "projectID" and "sessionID", both canonical UUID text.
    VelmarCore::JSON toJSON() const;
    static std::expected<AgentNotificationRoute, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    // The same two keys as a posted notification carries them back.
    VelmarCore::JSON userInfo() const { return toJSON(); }
};

}  // namespace VelmarNotifications
