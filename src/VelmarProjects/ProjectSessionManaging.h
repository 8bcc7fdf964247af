#pragma once
// The session backend the project store drives: the tmux launcher in the
// application, a fake in tests. Calls may block on tmux; the store makes them
// without holding its own lock. Errors come back to the store's caller as
// they are.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarProjects/ProjectError.h"

namespace VelmarProjects {

// One queued coordination event handed to background delivery.
struct BackgroundEvent {
    VelmarCore::UUID id;
    std::string payload;
};

class ProjectSessionManaging {
public:
    virtual ~ProjectSessionManaging() = default;

    // Returns once tmux has created the session.
    virtual ProjectResult<> start(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) = 0;
    // Relaunches the session in its existing tmux session.
    virtual ProjectResult<> restart(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) = 0;
    virtual ProjectResult<> terminate(const VelmarCore::VelmarProject& project,
                                      const VelmarCore::AgentSession& session) = 0;
    // tmux session name → status.
    virtual ProjectResult<std::map<std::string, VelmarCore::AgentStatus>> statuses(
        const VelmarCore::VelmarProject& project) = 0;
    // Names of the tmux sessions alive on the project's socket.
    virtual ProjectResult<std::set<std::string>> active(const VelmarCore::VelmarProject& project) = 0;
    virtual void cleanupStaleSockets() = 0;
    // The identifiers of the events delivered.
    virtual ProjectResult<std::set<VelmarCore::UUID>> deliverBackground(const VelmarCore::VelmarProject&,
                                                                        const VelmarCore::AgentSession&,
                                                                        const std::optional<std::string>& /*endpoint*/,
                                                                        const std::vector<BackgroundEvent>&) {
        return std::set<VelmarCore::UUID>{};
    }
    virtual void cleanupBackgroundDelivery(const std::set<VelmarCore::UUID>& /*pendingEventIDs*/) {}
};

}  // namespace VelmarProjects
