#pragma once
// Who calls, from where, at what, and under which rule: the result of
// authorizing one request. A snapshot; nothing in it is trusted later.
#include <optional>
#include <vector>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarControl/ControlRule.h"
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/VelmarProject.h"

namespace Velmarix {

struct MCPControlContext {
    VelmarControl::ControlCaller caller;
    VelmarCore::VelmarProject project;
    VelmarCore::AgentSession session;
    std::vector<VelmarCore::VelmarProject> projects;
    VelmarCore::VelmarProject target;
    std::optional<VelmarCore::AgentSession> targetSession;
    std::optional<VelmarControl::ControlTask> task;
    VelmarControl::ControlRule rule = VelmarControl::ControlRule::ask;  // never deny
};

}  // namespace Velmarix
