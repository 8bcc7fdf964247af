/*
 * Each request carries its own copies of the project and of the session or persona, so later
 * changes in the overview do not alter what is being confirmed.
 */
#pragma once
// Requests the workspace raises for a confirmation sheet to carry out.
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/VelmarProject.h"

namespace Velmarix {

struct AgentRestartRequest {
    VelmarCore::VelmarProject project;
    VelmarCore::AgentSession session;
    bool operator==(const AgentRestartRequest&) const = default;
};

struct PersonaDeletionRequest {
    VelmarCore::VelmarProject project;
    VelmarCore::Persona persona;
    bool operator==(const PersonaDeletionRequest&) const = default;
};

struct AssistantPresentationRequest {
    VelmarCore::VelmarProject project;
    VelmarCore::AgentSession session;
    // The mode asked for; activatePersona raises the request when it differs from the session's.
    bool assistant = false;
    bool operator==(const AssistantPresentationRequest&) const = default;
};

}  // namespace Velmarix
