#pragma once
// Text-hook actions on their way into a running applet: queued until the
// page listens, handed to the page's `textHook` function, and answered to
// the caller exactly once within 15 seconds. The queue lives in the applet
// runtime and shares its main thread; what it reads and asks of the
// runtime is the small interface below, so it runs without a web view.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletRegistry.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Executor.h"

namespace Velmarix {

// What the queue uses of its `AppletRuntime`, all on the main thread.
class AppletTextHookRuntime {
public:
    virtual ~AppletTextHookRuntime() = default;
    virtual bool stopped() const = 0;
    virtual bool acceptingWork() const = 0;
    // The runtime has its web view (`web` is present).
    virtual bool hasWeb() const = 0;
    virtual VelmarCore::UUID documentGeneration() const = 0;
    virtual const VelmarApplets::AppletInstallation& installation() const = 0;
    // Makes the web view and starts loading the page when there is none yet.
    virtual void makeView() = 0;
    virtual void setError(const std::string& message) = 0;
    virtual std::string text(const std::string& english, const std::string& german) const = 0;
    // Calls "return window.__velmarHost?.textHook(action) === true" in the
    // main frame with `action` as a value, never as script text. The
    // completion runs on the main thread with the call's value, or nothing
    // when the call failed.
    virtual void evaluateTextHook(const nlohmann::json& action,
                                  std::function<void(std::optional<nlohmann::json>)> completion) = 0;
};

class AppletTextHookQueue {
public:
    static constexpr double deliverySeconds = 15;

    AppletTextHookQueue(AppletTextHookRuntime& runtime, VelmarPlatform::Executor& main,
                        VelmarPlatform::WallClock clock = {});
    ~AppletTextHookQueue();
    AppletTextHookQueue(const AppletTextHookQueue&) = delete;
    AppletTextHookQueue& operator=(const AppletTextHookQueue&) = delete;

    // `done` gets true when the page accepted the action; false at once when
    // the runtime is stopped or closing or the manifest does not declare it.
    void invokeTextHook(const std::string& actionID, const std::string& matchedText,
                        const std::map<std::string, std::string>& parameters,
                        const std::optional<std::map<std::string, std::string>>& project,
                        std::function<void(bool)> done);
    void deliverTextHooks();
    // Drops the queue; every waiting caller gets false.
    void cancelTextHooks();

    // "textHooks.listen": delivers what waits when `ready`.
    void listen(bool ready);
    // Every provisional navigation: the new document must listen again; the
    // queue and the initial action stay.
    void navigationStarted();

    bool textHookListenerReady() const { return textHookListenerReady_; }
    // The action that opened the applet, for the context's "textHookAction".
    const std::optional<nlohmann::json>& initialTextHook() const { return initialTextHook_; }
    std::size_t pendingCount() const { return pendingTextHookOrder_.size(); }
    std::size_t waitingCount() const { return textHookContinuations_.size(); }

private:
    // Removes the waiting caller of `id`; empty when another step answered it.
    std::function<void(bool)> takeContinuation(const std::string& id);
    void timedOut(const std::string& id);
    void evaluated(const std::string& id, const VelmarCore::UUID& generation, const std::optional<nlohmann::json>& value);
    void clearInitial(const std::string& id);

    AppletTextHookRuntime& runtime_;
    VelmarPlatform::Executor& main_;
    VelmarPlatform::WallClock clock_;
    bool textHookListenerReady_ = false;
    std::map<std::string, nlohmann::json> pendingTextHooks_;
    std::vector<std::string> pendingTextHookOrder_;
    std::map<std::string, std::function<void(bool)>> textHookContinuations_;
    std::optional<nlohmann::json> initialTextHook_;
    std::map<std::string, VelmarPlatform::ExecutorHandle> timeouts_;
    // Held weakly by the time-outs and the page calls' completions.
    std::shared_ptr<AppletTextHookQueue*> self_;
};

}  // namespace Velmarix
