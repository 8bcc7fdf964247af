#pragma once
// The local AI services the composition root builds: the model catalogue,
// downloader and remover, the Linux hardware detector, and the store's check
// of a local-model binding, which asks the engine itself. The onboarding
// model takes the catalogue, downloader and remover in the next step; until
// then the root holds them.
#include <memory>
#include <variant>

#include "VelmarLocalAI/EngineModelCatalog.h"
#include "VelmarLocalAI/EngineModelDownloader.h"
#include "VelmarLocalAI/LinuxHardwareDetector.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarProjects/OpenCodeLocalModel.h"
#include "VelmarRuntime/localengines/OpenCodeLocalModel.h"

namespace Velmarix {

// The local model catalogue, downloader and remover.
struct EngineModelCatalog {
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
