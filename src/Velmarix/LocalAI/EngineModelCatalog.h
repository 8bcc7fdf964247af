#pragma once
// What the composition root builds until the local model catalogue exists: it
// holds its settings and does nothing a user could take for the feature.
#include "VelmarLocalAI/LocalAI.h"

namespace Velmarix {

// The local model catalogue, downloader and remover: empty.
struct EngineModelCatalog {};

// The machine's hardware as known without probing.
class MachineHardwareDetector final : public VelmarLocalAI::LocalHardwareDetecting {
public:
    VelmarLocalAI::LocalHardware detect() override { return VelmarLocalAI::LocalHardware::current(); }
};

}  // namespace Velmarix
