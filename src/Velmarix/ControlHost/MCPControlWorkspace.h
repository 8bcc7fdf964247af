#pragma once
// What the control host asks of the workspace: readiness, the projects with
// their sessions, live tmux names, and starting, restarting and ending
// agents. The host holds it weakly and calls it from its worker threads; an
// implementation hands the work to the main thread where it must run.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarControl/ControlBackgroundDelivery.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/JSONValue.h"
#include "VelmarCore/AgentControlProvenance.h"
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/VelmarProject.h"

namespace Velmarix {

class MCPControlWorkspace {
public:
    template <typename T>
    using Result = std::expected<T, VelmarControl::ControlFailure>;

    virtual ~MCPControlWorkspace() = default;

    virtual bool ready() = 0;
    virtual Result<std::vector<VelmarCore::VelmarProject>> inventory() = 0;
    virtual Result<std::set<std::string>> active(const VelmarCore::VelmarProject& project) = 0;
    virtual Result<VelmarCore::AgentSession> launch(const VelmarCore::VelmarProject& project,
                                                    const std::optional<std::string>& harnessID,
                                                    const VelmarCore::AgentControlProvenance& provenance,
                                                    const std::string& instructions,
                                                    const std::optional<std::string>& name) = 0;
    virtual Result<void> restart(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) = 0;
    virtual Result<void> terminate(const VelmarCore::VelmarProject& project,
                                   const VelmarCore::AgentSession& session) = 0;
    // "workspaceID" and "name" of the named workspace holding the project.
    virtual VelmarControl::JSONObject workspace(const VelmarCore::UUID& projectID) = 0;
    virtual Result<std::set<VelmarCore::UUID>> backgroundDelivery(
        const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session,
        const std::optional<std::string>& endpoint, const std::vector<VelmarControl::ControlBackgroundEvent>& events) = 0;
    virtual void backgroundCleanup(const std::set<VelmarCore::UUID>& pendingEventIDs) = 0;
};

}  // namespace Velmarix
