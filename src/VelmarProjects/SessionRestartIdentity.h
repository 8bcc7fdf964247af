#pragma once
// The two checks that keep a restart on the conversation it was planned for:
// the conversation record is read when the restart is prepared and again
// just before the relaunch.
#include "VelmarCore/AgentSession.h"
#include "VelmarProjects/HarnessLaunchSupport.h"
#include "VelmarProjects/ProjectError.h"

namespace VelmarProjects::SessionRestartIdentity {

// The session to relaunch: bound to `harnessID`, resuming the recorded conversation.
ProjectResult<VelmarCore::AgentSession> prepare(const VelmarCore::AgentSession& session, const std::string& harnessID,
                                                HarnessLaunchSupport& support);

// Passes while the record still names the session's conversation.
ProjectResult<> validateCurrent(const VelmarCore::AgentSession& session);

}  // namespace VelmarProjects::SessionRestartIdentity
