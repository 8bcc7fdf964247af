#pragma once
// The stored rule of a call, relaxed by who started whom: a persona acting
// on a worker it started, a worker reporting or answering to the persona
// that started it. Pure apart from the coordinator identity's fresh launch.
#include <optional>
#include <vector>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarControl/ControlPermissions.h"
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/VelmarProject.h"

namespace Velmarix::MCPControlRelationships {

VelmarControl::ControlRule rule(VelmarControl::ControlTool tool, const VelmarControl::ControlPermissions& permissions,
                                const VelmarControl::ControlCaller& caller, const VelmarCore::AgentSession& session,
                                const std::vector<VelmarCore::VelmarProject>& projects,
                                const VelmarCore::VelmarProject& target,
                                const std::optional<VelmarCore::AgentSession>& targetSession,
                                const std::optional<VelmarControl::ControlTask>& task);

// The persona session as an identity the permissions can be asked about.
std::optional<VelmarControl::ControlCaller> coordinator(const VelmarCore::UUID& projectID,
                                                        const VelmarCore::UUID& personaID,
                                                        const VelmarCore::UUID& sessionID,
                                                        const std::vector<VelmarCore::VelmarProject>& projects);

}  // namespace Velmarix::MCPControlRelationships
