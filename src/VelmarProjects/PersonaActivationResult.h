#pragma once
#include "VelmarCore/AgentSession.h"

namespace VelmarProjects {

struct PersonaActivationResult {
    VelmarCore::AgentSession session;
    bool started = false;  // false: a running session was returned unchanged
};

}  // namespace VelmarProjects
