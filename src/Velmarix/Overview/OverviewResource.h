#pragma once
// One resource tile of a project card: a running session or a persona. A
// persona and the session that runs it share one identity, the one the
// organization's resource order uses.
#include <variant>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/WorkspaceOrganization.h"

namespace Velmarix {

struct OverviewResource {
    std::variant<VelmarCore::AgentSession, VelmarCore::Persona> item;

    const VelmarCore::AgentSession* session() const { return std::get_if<VelmarCore::AgentSession>(&item); }
    const VelmarCore::Persona* persona() const { return std::get_if<VelmarCore::Persona>(&item); }
    VelmarCore::UUID id() const {
        if (const auto* s = session()) return VelmarCore::WorkspaceOrganization::resourceID(*s);
        return std::get<VelmarCore::Persona>(item).id();
    }
};

}  // namespace Velmarix
