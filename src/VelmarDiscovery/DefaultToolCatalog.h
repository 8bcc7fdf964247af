#pragma once
// The outside tools the application knows by name: the four harnesses it
// can run and the tmux runtime that keeps agent sessions alive. Data only.
#include <vector>

#include "VelmarCore/HarnessChoice.h"
#include "VelmarCore/ToolDescriptor.h"

namespace VelmarDiscovery {

struct DefaultToolCatalog {
    DefaultToolCatalog() = delete;
    // Built on first use, constant afterwards, safe from any thread.
    static const std::vector<VelmarCore::ToolDescriptor>& tools();
    // One choice per harness of `tools`, in its order.
    static const std::vector<VelmarCore::HarnessChoice>& harnessChoices();
};

}  // namespace VelmarDiscovery
