#pragma once
// One agent session working for the assistant's persona: started by it
// through the control plane, or holding one of its tasks.
#include <optional>

#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"

namespace Velmarix {

struct AssistantWorker {
    VelmarCore::VelmarProject project;
    VelmarCore::AgentSession session;
    VelmarCore::AgentStatus status = VelmarCore::AgentStatus::unknown;
    std::optional<VelmarControl::ControlTask> task;
    bool active = false;

    const VelmarCore::UUID& id() const { return session.id(); }
    bool operator==(const AssistantWorker&) const = default;
};

}  // namespace Velmarix
