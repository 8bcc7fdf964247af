#pragma once
// One planned pane as the workspace controller and the pane views see it:
// the session and its pane controller, identified by the session.
#include <memory>

#include "VelmarCore/AgentSession.h"
#include "VelmarTerminal/TerminalSessionController.h"

namespace VelmarTerminal {

struct AgentTerminalPane {
    VelmarCore::AgentSession session;
    std::shared_ptr<TerminalSessionController> terminal;

    const VelmarCore::UUID& id() const { return session.id(); }
};

}  // namespace VelmarTerminal
