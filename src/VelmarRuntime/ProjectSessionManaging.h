#pragma once
// The backend through which the project store and the models drive
// sessions; the tmux launcher is one implementation.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarRuntime/LaunchServices.h"
#include "VelmarRuntime/SessionFailures.h"
#include "VelmarRuntime/SessionRecords.h"

namespace VelmarRuntime {

template <typename T>
using SessionResult = std::expected<T, SessionError>;

// A new session in its first seconds: whether its program has ended, and
// then what its pane showed last.
struct StartCheck {
    bool ended = false;
    std::string lastLines;
};

class ProjectSessionManaging {
public:
    virtual ~ProjectSessionManaging() = default;
    virtual SessionResult<void> start(const VelmarProject& project, const AgentSession& session) = 0;
    virtual SessionResult<void> restart(const VelmarProject& project, const AgentSession& session);
    virtual SessionResult<void> terminate(const VelmarProject& project, const AgentSession& session);
    virtual SessionResult<std::map<std::string, AgentStatus>> statuses(const VelmarProject& project) = 0;
    virtual SessionResult<std::set<std::string>> active(const VelmarProject& project) = 0;
    // A new agent's pane outlives its program for the first seconds, so an
    // end at once leaves its last lines: a check reads them from a pane that
    // has ended and ends the session; `release` lets the pane close with its
    // program again from then on. Backends without such a pane find it running.
    virtual SessionResult<StartCheck> checkStart(const VelmarProject& project, const AgentSession& session, bool release);
    virtual void cleanupStaleSockets() {}
    virtual SessionResult<std::set<VelmarCore::UUID>> deliverBackground(const VelmarProject& project,
                                                                         const AgentSession& session,
                                                                         const std::optional<std::string>& endpoint,
                                                                         const std::vector<ControlBackgroundEvent>& events,
                                                                         std::stop_token stop = {});
    virtual void cleanupBackgroundDelivery(const std::set<VelmarCore::UUID>& pendingEventIDs);
};

}  // namespace VelmarRuntime
