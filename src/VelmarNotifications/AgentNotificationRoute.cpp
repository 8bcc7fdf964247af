/*
 * Writes and reads a route under the same two JSON keys; reading gives a DecodingError when the
 * record does not fit.
 */
#include "VelmarNotifications/AgentNotificationRoute.h"

namespace VelmarNotifications {

VelmarCore::JSON AgentNotificationRoute::toJSON() const {
    return VelmarCore::ObjectWriter().set("projectID", projectID).set("sessionID", sessionID).json();
}

std::expected<AgentNotificationRoute, VelmarCore::DecodingError> AgentNotificationRoute::fromJSON(
    const VelmarCore::JSON& json) {
    return VelmarCore::decodeRecord<AgentNotificationRoute>(
        json, "AgentNotificationRoute", [](const VelmarCore::ObjectReader& r) {
            // Both fields are UUIDs, so the compiler would not notice the two values being
            // swapped.
            return AgentNotificationRoute{r.required<VelmarCore::UUID>("projectID"),
                                          r.required<VelmarCore::UUID>("sessionID")};
        });
}

}  // namespace VelmarNotifications
