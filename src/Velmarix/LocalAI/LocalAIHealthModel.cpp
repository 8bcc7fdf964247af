/*
 * Runs each health check on a detached thread and posts its report back to the main executor,
 * where the properties are set. check numbers each run, and the posted step compares that number
 * with the newest one before it applies anything. The executor is held by reference and must
 * outlive the runs.
 */
#include "Velmarix/LocalAI/LocalAIHealthModel.h"

#include <thread>

#include "VelmarPlatform/Process.h"

namespace Velmarix {

LocalAIHealthModel::LocalAIHealthModel(VelmarPlatform::Executor& main, VelmarRuntime::LocalAIHealthService service,
                                       EnvironmentSource environment)
    : main_(main),
      service_(std::make_shared<const VelmarRuntime::LocalAIHealthService>(std::move(service))),
      environment_(environment ? std::move(environment) : EnvironmentSource([] {
          auto variables = VelmarPlatform::processEnvironment();
          return VelmarRuntime::Environment(variables.begin(), variables.end());
      })) {}

LocalAIHealthModel::~LocalAIHealthModel() {
    // This only requests a stop; the detached threads are not waited for.
    for (auto& [id, stop] : running_) stop.request_stop();
}

std::stop_source LocalAIHealthModel::check(const VelmarCore::LocalModelBinding& checked, std::function<void()> done) {
    const auto token = ++revision_;
    binding.set(checked);
    checking.set(true);
    report.set(std::nullopt);
    // Read on the calling thread and then moved into the run.
    auto environment = environment_();
    std::stop_source stop;
    running_.emplace(token, stop);
    std::weak_ptr<int> alive = alive_;
    VelmarPlatform::Executor& main = main_;
    std::thread([this, alive, &main, token, stop, checked, service = service_, environment = std::move(environment),
                 done = std::move(done)]() mutable {
        auto result = std::make_shared<VelmarRuntime::LocalAIHealthReport>(
            service->inspect(checked, environment, stop.get_token()));
        main.post([this, alive, token, stop, result, done = std::move(done)] {
            // Tested before a member is touched, since the model may have gone during the check.
            // In that case done is not called either.
            if (!alive.lock()) return;
            running_.erase(token);
            // A newer check, or a cancelled one, leaves the state to others.
            if (revision_ == token && !stop.stop_requested()) {
                report.set(*result);
                checking.set(false);
            }
            if (done) done();
        });
    }).detach();
    return stop;
}

}  // namespace Velmarix
