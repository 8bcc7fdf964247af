#pragma once
// System notifications of agent events in the least form the workspace
// needs until they are built: the set of live sessions last handed over.
// It posts and withdraws nothing.
#include <optional>
#include <set>

#include "VelmarCore/UUID.h"

namespace VelmarNotifications {

class MacAgentNotifications {
public:
    virtual ~MacAgentNotifications() = default;
    // Withdraws what belongs to sessions outside the set, once started.
    virtual void reconcile(const std::set<VelmarCore::UUID>& validSessionIDs) { validSessionIDs_ = validSessionIDs; }
    const std::optional<std::set<VelmarCore::UUID>>& validSessionIDs() const { return validSessionIDs_; }

private:
    std::optional<std::set<VelmarCore::UUID>> validSessionIDs_;
};

}  // namespace VelmarNotifications
