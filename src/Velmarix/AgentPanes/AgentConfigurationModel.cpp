/*
 * Resolves a sheet's choice into a launch configuration and keeps its model list in step with an
 * engine. seed fills the fields, reload asks the catalogue, apply takes the answer on the main
 * executor, and configuration only reads. Setting the engine does not refresh installed_, so a
 * reload has to follow it. Each reload stores a new token in revision_, and an answer counts only
 * while its token is still current.
 */
#include "Velmarix/AgentPanes/AgentConfigurationModel.h"

#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"

namespace Velmarix {

using VelmarCore::AgentLaunchConfiguration;
using VelmarCore::LocalModelBinding;

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

AgentConfigurationModel::AgentConfigurationModel(VelmarPlatform::Executor& main, std::shared_ptr<EngineModelCatalog> catalog)
    : main_(main), catalog_(catalog ? std::move(catalog) : EngineModelCatalog::makeDefault()) {}

// With no saved binding, engine and model both become empty. useProjectDefault_ and the installed
// list stay as they were.
void AgentConfigurationModel::seed(const VelmarCore::VelmarProject& project,
                                   const VelmarOnboarding::OnboardingModel& setup) {
    const auto binding = setup.localModelBinding();
    setHarnessID(project.harnessID());
    setEngineID(binding ? binding->engineID : std::string());
    setModelID(binding ? binding->modelID : std::string());
}

std::optional<AgentLaunchConfiguration> AgentConfigurationModel::configuration(
    const VelmarCore::VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup) const {
    const auto available = setup.availableProjectHarnessIDs();
    if (useProjectDefault_) {
        const auto& harness = project.harnessID();
        if (!contains(available, harness)) return std::nullopt;
        return AgentLaunchConfiguration(harness, harness == "opencode" ? setup.localModelBinding() : std::nullopt);
    }
    if (!contains(available, harnessID_)) return std::nullopt;
    if (harnessID_ != "opencode") return AgentLaunchConfiguration(harnessID_, std::nullopt);
    if (modelID_.empty()) return std::nullopt;
    const auto& detections = setup.detections.get();
    // A tool can be listed twice, so one found entry is enough: ollama missing first and found
    // second still counts.
    const bool engineFound = std::any_of(detections.begin(), detections.end(), [&](const VelmarCore::ToolDetection& d) {
        return d.tool.id == engineID_ && d.isFound();
    });
    if (!engineFound) return std::nullopt;
    const LocalModelBinding chosen(engineID_, modelID_);
    if (std::any_of(installed_.begin(), installed_.end(), [&](const auto& m) { return m.id == modelID_; }))
        return AgentLaunchConfiguration("opencode", chosen);
    // The saved binding counts before the inventory has answered.
    const auto binding = setup.localModelBinding();
    if (binding && binding->engineID == engineID_ && binding->modelID == modelID_)
        return AgentLaunchConfiguration("opencode", chosen);
    return std::nullopt;
}

void AgentConfigurationModel::reload(const VelmarOnboarding::OnboardingModel& setup, std::stop_token cancelled,
                                     std::function<void()> done) {
    // The new token goes in first, so a run still waiting for its answer fails the check in apply.
    const auto token = VelmarCore::UUID::random();
    assign(revision_, token, "revision");
    // A copy, because engineID_ may change before the answer arrives.
    const std::string engine = engineID_;
    assign(installed_, {}, "installed");
    assign(loading_, true, "loading");
    assign(failed_, false, "failed");
    std::optional<std::filesystem::path> program;
    for (const auto& d : setup.detections.get())
        if (d.tool.id == engine) {
            program = d.executableURL;
            break;
        }
    // The setup model outlives every sheet's model, whose guard is checked first.
    const auto* onboarding = &setup;
    std::weak_ptr<AgentConfigurationModel*> weak = self_;
    auto* main = &main_;
    // The callback touches no field and only posts to the main executor. If the model is gone by
    // then, the lock fails but done still runs.
    catalog_->installed(engine, program, [weak, main, token, engine, cancelled, onboarding,
                                          done = std::move(done)](EngineModelCatalog::Inventory result) mutable {
        main->post([weak, token, engine, cancelled, onboarding, done = std::move(done), result = std::move(result)]() mutable {
            if (auto self = weak.lock()) (*self)->apply(token, engine, cancelled, onboarding, std::move(result));
            if (done) done();
        });
    });
}

void AgentConfigurationModel::apply(const VelmarCore::UUID& token, const std::string& engine,
                                    const std::stop_token& cancelled, const VelmarOnboarding::OnboardingModel* setup,
                                    EngineModelCatalog::Inventory result) {
    // Neither case clears loading_: a newer run owns the flag, and a stopped run leaves it set
    // until another reload is answered.
    if (revision_ != token || cancelled.stop_requested()) return;
    if (!result) {
        assign(loading_, false, "loading");
        assign(failed_, true, "failed");
        return;
    }
    std::vector<VelmarLocalAI::CatalogModel> models;
    std::copy_if(result->begin(), result->end(), std::back_inserter(models), [](const auto& m) { return m.installed; });
    assign(installed_, std::move(models), "installed");
    assign(loading_, false, "loading");
    // An installed choice is kept, then comes the binding of the engine asked, then the first
    // installed model. The bound model need not be in the list: with "gone" chosen, qwen bound and
    // only llama installed, the result is qwen.
    if (std::any_of(installed_.begin(), installed_.end(), [&](const auto& m) { return m.id == modelID_; })) return;
    if (const auto binding = setup->localModelBinding(); binding && binding->engineID == engine)
        return setModelID(binding->modelID);
    setModelID(installed_.empty() ? std::string() : installed_.front().id);
}

}  // namespace Velmarix
