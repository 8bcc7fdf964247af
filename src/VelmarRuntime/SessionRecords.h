#pragma once
// The shared project and session records as the launcher reads them.
#include <string>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarCore/ProjectSessionKind.h"
#include "VelmarCore/VelmarProject.h"

namespace VelmarRuntime {

using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::LocalModelBinding;
using VelmarCore::ProjectSessionKind;
using VelmarCore::VelmarProject;

// The project's session with this identifier, if it has one.
inline const AgentSession* findSession(const VelmarProject& project, const VelmarCore::UUID& id) {
    for (const auto& s : project.sessions)
        if (s.id() == id) return &s;
    return nullptr;
}

// The session's own harness, else the project's.
inline std::string harnessOf(const VelmarProject& project, const AgentSession& session) {
    return session.harnessID().value_or(project.harnessID());
}

}  // namespace VelmarRuntime
