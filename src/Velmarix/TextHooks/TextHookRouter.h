#pragma once
// Text hooks in the least form the workspace needs until the rules and
// their matcher exist: a rule model that only announces changes, and a
// router that installs nothing on a pane, so no terminal text becomes a link.
#include <cstdint>
#include <functional>
#include <memory>

#include "VelmarCore/VelmarProject.h"
#include "VelmarTerminal/TerminalSessionController.h"

namespace Velmarix {

class WorkspaceModel;

class TextHookWorkspaceModel {
public:
    std::function<void()> onChange;
};

class TextHookRouter {
public:
    std::weak_ptr<WorkspaceModel> workspace;

    void configure(VelmarTerminal::TerminalSessionController&, const VelmarCore::VelmarProject&) { ++configured_; }
    void invalidate() { ++generation_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t configured() const { return configured_; }

private:
    std::uint64_t generation_ = 0;
    std::uint64_t configured_ = 0;
};

}  // namespace Velmarix
