/*
 * Joins an applet runtime to its text-hook queue and runs the project scripts a launch action
 * approved. Text-hook actions go from the queue through the runtime to the page, and the page's
 * verdict comes back as JSON. A script request passes the approval check on each run, then a
 * detached thread runs the job and posts the outcome to the main executor. The thread touches no
 * member itself; the posted task reaches the object through a weak pointer and drops the answer
 * once the object is gone.
 */
#include "Velmarix/Applets/AppletRuntimeConnections.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace Velmarix {

AppletRuntimeHooks::AppletRuntimeHooks(AppletRuntime& runtime, VelmarPlatform::Executor& main,
                                       VelmarPlatform::WallClock clock)
    : runtime_(runtime), queue_(*this, main, std::move(clock)) {}

// The runtime answers with a plain bool, wrapped here because the queue accepts only a JSON
// boolean true. A refusal therefore arrives as false, not as an empty optional.
void AppletRuntimeHooks::evaluateTextHook(const nlohmann::json& action,
                                          std::function<void(std::optional<nlohmann::json>)> completion) {
    runtime_.callTextHook(action, [completion = std::move(completion)](bool accepted) {
        if (completion) completion(nlohmann::json(accepted));
    });
}

AppletRuntimeProjectScripts::AppletRuntimeProjectScripts(std::vector<VelmarApplets::AppletProjectScript> declared,
                                                         VelmarCore::VelmarProject project,
                                                         std::vector<AppletProjectScriptGrant> grants,
                                                         VelmarPlatform::Executor& main,
                                                         AppletProjectScriptLimits limits)
    : declared_(std::move(declared)),
      project_(std::move(project)),
      grants_(std::move(grants)),
      main_(main),
      limits_(limits),
      self_(std::make_shared<AppletRuntimeProjectScripts*>(this)) {}

AppletRuntimeProjectScripts::~AppletRuntimeProjectScripts() {
    // The thread ends on its own once the shell is stopped; nobody hears it.
    if (job_) job_->cancel(false);
}

// Both id and path must match, so a script whose declared path differs from the granted one is
// left out. Looping over the declarations keeps their order however the grants are sorted.
std::vector<std::string> AppletRuntimeProjectScripts::approved() const {
    std::vector<std::string> out;
    for (const auto& script : declared_) {
        const bool granted = std::any_of(grants_.begin(), grants_.end(), [&](const AppletProjectScriptGrant& g) {
            return g.id == script.id && g.path == script.path;
        });
        if (granted) out.push_back(script.id);
    }
    return out;
}

// An undeclared id and one without a grant get the same message, while a failed file check passes
// on its own. The grant is found by id alone here; approvedFile receives it together with the
// declaration.
std::expected<AppletProjectScripts::ApprovedFile, std::string> AppletRuntimeProjectScripts::check(
    const std::string& id) const {
    const std::string refused = "This project launch action has not approved that script.";
    auto declaration = std::find_if(declared_.begin(), declared_.end(), [&](const auto& s) { return s.id == id; });
    if (declaration == declared_.end()) return std::unexpected(refused);
    auto grant = std::find_if(grants_.begin(), grants_.end(), [&](const auto& g) { return g.id == id; });
    if (grant == grants_.end()) return std::unexpected(refused);
    auto file = AppletProjectScripts::approvedFile(*grant, *declaration, project_);
    if (!file) return std::unexpected(file.error().message);
    return *file;
}

void AppletRuntimeProjectScripts::run(const std::string& id,
                                      std::function<void(std::expected<nlohmann::json, std::string>)> done) {
    // A refusal calls done before run() returns; a started script answers later, from the main
    // executor.
    auto file = check(id);
    if (!file) {
        if (done) done(std::unexpected(file.error()));
        return;
    }
    auto job = std::make_shared<AppletProjectScriptJob>(limits_);
    job_ = job;
    std::weak_ptr<AppletRuntimeProjectScripts*> weak = self_;
    auto* main = &main_;
    // The thread owns copies of what it needs, but holds the executor by plain pointer, so the
    // executor must outlive it.
    std::thread([job, approved = *file, weak, main, done = std::move(done)]() mutable {
        auto outcome = job->run(approved.root, approved.file);
        main->post([job, weak, done = std::move(done), outcome = std::move(outcome)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            // A later run may have replaced job_ by now, and running() must stay true for that
            // one. Clearing comes before done, so a callback that starts another script does not
            // have its job wiped.
            if ((*self)->job_ == job) (*self)->job_.reset();
            if (!done) return;
            if (outcome) {
                done(outcome->json());
            } else {
                done(std::unexpected(outcome.error().message));
            }
        });
    }).detach();
}

void AppletRuntimeProjectScripts::cancel() {
    if (job_) job_->cancel(false);
}

}  // namespace Velmarix
