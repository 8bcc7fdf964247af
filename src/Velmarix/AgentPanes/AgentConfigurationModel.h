#pragma once
// The launch choice of one open creation sheet: the project's default
// harness, or an explicit harness and, for OpenCode, a local engine and
// model. It keeps the installed models of the chosen engine and turns the
// choice into a launch configuration, or none when it cannot be launched.
// Main thread only; the inventory is asked on the catalogue's worker and
// its answer comes back through the main executor.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentLaunchConfiguration.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/LocalAI/EngineModelCatalog.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class AgentConfigurationModel {
public:
    explicit AgentConfigurationModel(VelmarPlatform::Executor& main,
                                     std::shared_ptr<EngineModelCatalog> catalog = EngineModelCatalog::makeDefault());
    AgentConfigurationModel(const AgentConfigurationModel&) = delete;
    AgentConfigurationModel& operator=(const AgentConfigurationModel&) = delete;

    // Named after the field that changed; an equal value notifies nobody.
    VelmarPlatform::Signal<std::string_view> changed;

    bool useProjectDefault() const { return useProjectDefault_; }
    const std::string& harnessID() const { return harnessID_; }
    const std::string& engineID() const { return engineID_; }
    const std::string& modelID() const { return modelID_; }
    const std::vector<VelmarLocalAI::CatalogModel>& installed() const { return installed_; }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }

    void setUseProjectDefault(bool value) { assign(useProjectDefault_, value, "useProjectDefault"); }
    void setHarnessID(std::string value) { assign(harnessID_, std::move(value), "harnessID"); }
    void setEngineID(std::string value) { assign(engineID_, std::move(value), "engineID"); }
    void setModelID(std::string value) { assign(modelID_, std::move(value), "modelID"); }

    // The explicit choice starts at the project's harness and the local
    // model the setup saved.
    void seed(const VelmarCore::VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup);

    std::optional<VelmarCore::AgentLaunchConfiguration> configuration(const VelmarCore::VelmarProject& project,
                                                                     const VelmarOnboarding::OnboardingModel& setup) const;

    // Asks the catalogue for the current engine's models; only the newest
    // run applies its answer, and a run whose token was stopped drops it.
    // `done` runs on the main thread once the answer was applied or dropped.
    void reload(const VelmarOnboarding::OnboardingModel& setup, std::stop_token cancelled = {},
                std::function<void()> done = {});

private:
    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    void apply(const VelmarCore::UUID& token, const std::string& engine, const std::stop_token& cancelled,
               const VelmarOnboarding::OnboardingModel* setup, EngineModelCatalog::Inventory result);

    VelmarPlatform::Executor& main_;
    bool useProjectDefault_ = true;
    std::string harnessID_, engineID_, modelID_;
    std::vector<VelmarLocalAI::CatalogModel> installed_;
    bool loading_ = false;
    bool failed_ = false;
    VelmarCore::UUID revision_ = VelmarCore::UUID::random();
    std::shared_ptr<EngineModelCatalog> catalog_;
    // Guards the answers that arrive after the model has gone.
    std::shared_ptr<AgentConfigurationModel*> self_ = std::make_shared<AgentConfigurationModel*>(this);
};

}  // namespace Velmarix
