#pragma once
// A provider that discovery asks instead of searching for a tool the
// application carries itself (the bundled tmux).
#include "VelmarCore/ToolDescriptor.h"
#include "VelmarCore/ToolDetection.h"

namespace VelmarRuntime {

using VelmarCore::ToolCategory;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolDetection;
using VelmarCore::ToolProvisioning;

// Never fails: an unusable tool comes back with a failure text.
class ManagedToolProviding {
public:
    virtual ~ManagedToolProviding() = default;
    virtual ToolDetection resolve(const ToolDescriptor& tool) = 0;
};

}  // namespace VelmarRuntime
