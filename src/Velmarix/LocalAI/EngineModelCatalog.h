#pragma once
// The installed models of a local engine, asked one request at a time on
// the catalogue's own worker. Until the local engines can be asked on this
// system the default catalogue fails every inventory, so a form shows its
// failure line instead of a list it cannot have.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarLocalAI/LocalAI.h"

namespace Velmarix {

// The machine's hardware as known without probing.
class MachineHardwareDetector final : public VelmarLocalAI::LocalHardwareDetecting {
public:
    VelmarLocalAI::LocalHardware detect() override { return VelmarLocalAI::LocalHardware::current(); }
};

class EngineModelCatalog {
public:
    // The failure carries no detail: callers learn only that it failed.
    using Inventory = std::expected<std::vector<VelmarLocalAI::CatalogModel>, std::string>;

    virtual ~EngineModelCatalog() = default;
    // `done` runs on the catalogue's worker thread, never inline.
    virtual void installed(std::string engineID, std::optional<std::filesystem::path> executable,
                           std::function<void(Inventory)> done) = 0;

    static std::shared_ptr<EngineModelCatalog> makeDefault();
};

// How well `model` fits this machine: "catalog.fit.unknown", "catalog.fit.large",
// "catalog.fit.plausible" or "catalog.fit.tight". Without the engines' size
// figures nothing can be rated, so every model is unknown.
std::string fitKey(const VelmarLocalAI::CatalogModel& model, const VelmarLocalAI::LocalHardware& hardware);

}  // namespace Velmarix
