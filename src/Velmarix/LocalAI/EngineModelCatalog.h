#pragma once
// The local AI services the composition root builds: the installed models of
// a local engine, asked one request at a time on the catalogue's own worker;
// the model catalogue, downloader and remover; the Linux hardware detector;
// and the store's check of a local-model binding, which asks the engine
// itself.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VelmarLocalAI/EngineModelCatalog.h"
#include "VelmarLocalAI/EngineModelDownloader.h"
#include "VelmarLocalAI/LinuxHardwareDetector.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarProjects/OpenCodeLocalModel.h"
#include "VelmarRuntime/localengines/OpenCodeLocalModel.h"

namespace Velmarix {

class EngineModelCatalog {
public:
    // The failure carries no detail: callers learn only that it failed.
    using Inventory = std::expected<std::vector<VelmarLocalAI::CatalogModel>, std::string>;

    virtual ~EngineModelCatalog() = default;
    // `done` runs on the catalogue's worker thread, never inline.
    virtual void installed(std::string engineID, std::optional<std::filesystem::path> executable,
                           std::function<void(Inventory)> done) = 0;

    // Asks the engines themselves (their servers, folders and tools).
    static std::shared_ptr<EngineModelCatalog> makeDefault();
};

// How well `model` fits this machine: "catalog.fit.unknown", "catalog.fit.large",
// "catalog.fit.plausible" or "catalog.fit.tight".
std::string fitKey(const VelmarLocalAI::CatalogModel& model, const VelmarLocalAI::LocalHardware& hardware);

// The local model catalogue, downloader and remover.
struct LocalModelServices {
    std::shared_ptr<VelmarLocalAI::ModelCatalogProviding> catalog = std::make_shared<VelmarLocalAI::EngineModelCatalog>();
    std::shared_ptr<VelmarLocalAI::ModelDownloading> downloader = std::make_shared<VelmarLocalAI::EngineModelDownloader>();
    std::shared_ptr<VelmarLocalAI::ModelRemoving> remover = std::make_shared<VelmarLocalAI::EngineModelRemover>();
};

// The machine's hardware: /proc, /sys and nvidia-smi.
using MachineHardwareDetector = VelmarLocalAI::LinuxHardwareDetector;

// Before the store starts an OpenCode agent: the engine must answer and list
// the bound model. An answer that is not JSON counts as an engine that
// cannot serve.
class EngineLocalModelCheck final : public VelmarProjects::OpenCodeLocalModel {
public:
    std::expected<void, VelmarProjects::OpenCodeLocalModelFailure> validate(const VelmarCore::LocalModelBinding& binding) override {
        auto checked = VelmarRuntime::OpenCodeLocalModel::validate(binding);
        if (checked) return {};
        if (const auto* failure = std::get_if<VelmarRuntime::OpenCodeLocalModelFailure>(&checked.error()))
            return std::unexpected(*failure);
        return std::unexpected(VelmarRuntime::OpenCodeLocalModelFailure::unavailable);
    }
};

}  // namespace Velmarix
