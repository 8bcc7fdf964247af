#pragma once
// What the workspace model plugs into a runtime it opens: the text-hook
// queue over the runtime's own state, and the project scripts that the
// launch action approved, run on a thread of their own.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletManifest.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Executor.h"
#include "Velmarix/Applets/AppletProjectScripts.h"
#include "Velmarix/Applets/AppletRuntime.h"
#include "Velmarix/Applets/AppletTextHookQueue.h"

namespace Velmarix {

// Owned by the runtime (its `textHooks`), so it never outlives it.
class AppletRuntimeHooks final : public AppletRuntimeTextHooks, public AppletTextHookRuntime {
public:
    AppletRuntimeHooks(AppletRuntime& runtime, VelmarPlatform::Executor& main, VelmarPlatform::WallClock clock = {});

    AppletTextHookQueue& queue() { return queue_; }

    // The runtime's side.
    void listen(bool ready) override { queue_.listen(ready); }
    void navigationStarted() override { queue_.navigationStarted(); }
    void cancel() override { queue_.cancelTextHooks(); }
    std::optional<nlohmann::json> initialAction() const override { return queue_.initialTextHook(); }

    // The queue's side.
    bool stopped() const override { return runtime_.stopped(); }
    bool acceptingWork() const override { return runtime_.acceptingWork(); }
    bool hasWeb() const override { return runtime_.web() != nullptr; }
    VelmarCore::UUID documentGeneration() const override { return runtime_.documentGeneration(); }
    const VelmarApplets::AppletInstallation& installation() const override { return runtime_.installation(); }
    void makeView() override { runtime_.makeView(); }
    void setError(const std::string& message) override { runtime_.setError(message); }
    std::string text(const std::string& english, const std::string& german) const override {
        return runtime_.text(english, german);
    }
    void evaluateTextHook(const nlohmann::json& action,
                          std::function<void(std::optional<nlohmann::json>)> completion) override;

private:
    AppletRuntime& runtime_;
    AppletTextHookQueue queue_;
};

// The approved scripts of one launch action in one project. Each run gets a
// job of its own on a detached thread; its answer comes back on the main
// thread only while this object lives.
class AppletRuntimeProjectScripts final : public AppletRuntimeScripts {
public:
    AppletRuntimeProjectScripts(std::vector<VelmarApplets::AppletProjectScript> declared,
                                VelmarCore::VelmarProject project, std::vector<AppletProjectScriptGrant> grants,
                                VelmarPlatform::Executor& main, AppletProjectScriptLimits limits = {});
    ~AppletRuntimeProjectScripts() override;

    std::vector<std::string> approved() const override;
    void run(const std::string& id, std::function<void(std::expected<nlohmann::json, std::string>)> done) override;
    void cancel() override;
    bool running() const { return job_ != nullptr; }

private:
    std::expected<AppletProjectScripts::ApprovedFile, std::string> check(const std::string& id) const;

    std::vector<VelmarApplets::AppletProjectScript> declared_;
    VelmarCore::VelmarProject project_;
    std::vector<AppletProjectScriptGrant> grants_;
    VelmarPlatform::Executor& main_;
    AppletProjectScriptLimits limits_;
    std::shared_ptr<AppletProjectScriptJob> job_;
    std::shared_ptr<AppletRuntimeProjectScripts*> self_;
};

}  // namespace Velmarix
