#pragma once
// System notifications of agent events in the least form the workspace
// needs until they are built: the set of live sessions last handed over.
// It posts and withdraws nothing; resolving a session is only recorded.
#include <optional>
#include <set>
#include <vector>

#include "VelmarCore/UUID.h"

namespace VelmarNotifications {

// The agent a system notification is about.
struct AgentNotificationRoute {
    VelmarCore::UUID projectID;
    VelmarCore::UUID sessionID;
    bool operator==(const AgentNotificationRoute&) const = default;
};

class MacAgentNotifications {
public:
    virtual ~MacAgentNotifications() = default;
    // Withdraws what belongs to sessions outside the set, once started.
    virtual void reconcile(const std::set<VelmarCore::UUID>& validSessionIDs) { validSessionIDs_ = validSessionIDs; }
    const std::optional<std::set<VelmarCore::UUID>>& validSessionIDs() const { return validSessionIDs_; }
    // Marks the session's notification resolved (its next event notifies anew).
    virtual void resolve(const VelmarCore::UUID& sessionID) { resolved_.push_back(sessionID); }
    const std::vector<VelmarCore::UUID>& resolved() const { return resolved_; }

private:
    std::optional<std::set<VelmarCore::UUID>> validSessionIDs_;
    std::vector<VelmarCore::UUID> resolved_;
};

}  // namespace VelmarNotifications
