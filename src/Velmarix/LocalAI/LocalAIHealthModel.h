#pragma once
// Whether the chosen local model answers, through which endpoint, how fast
// and what it can do: the result of the newest health check. Checks run on
// a thread of their own each; only the newest one applies its result.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include "VelmarCore/LocalModelBinding.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarRuntime/localengines/LocalAIHealthService.h"

namespace Velmarix {

class LocalAIHealthModel {
public:
    // Reads the environment of the process at each check.
    using EnvironmentSource = std::function<VelmarRuntime::Environment()>;

    explicit LocalAIHealthModel(VelmarPlatform::Executor& main, VelmarRuntime::LocalAIHealthService service = {},
                                EnvironmentSource environment = {});
    ~LocalAIHealthModel();
    LocalAIHealthModel(const LocalAIHealthModel&) = delete;
    LocalAIHealthModel& operator=(const LocalAIHealthModel&) = delete;

    VelmarPlatform::Property<std::optional<VelmarRuntime::LocalAIHealthReport>> report;
    VelmarPlatform::Property<bool> checking{false};
    VelmarPlatform::Property<std::optional<VelmarCore::LocalModelBinding>> binding;

    // Starts a check of `checked`; `done` runs on the main thread once its
    // result was applied or dropped. Returns the check's stop source, which
    // the caller may use to cancel it (its result is then dropped).
    std::stop_source check(const VelmarCore::LocalModelBinding& checked, std::function<void()> done = {});

    // Checks whose result has not come back yet (for tests).
    std::size_t running() const { return running_.size(); }

private:
    VelmarPlatform::Executor& main_;
    std::shared_ptr<const VelmarRuntime::LocalAIHealthService> service_;
    EnvironmentSource environment_;
    std::uint64_t revision_ = 0;
    std::map<std::uint64_t, std::stop_source> running_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Velmarix
