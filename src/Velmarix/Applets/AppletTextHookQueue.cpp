/*
 * Queues text-hook actions until the applet's page listens, hands them over in order of arrival
 * and reports to each caller whether the page took the action. An action is held in two parts: its
 * JSON waits in the pending map and order list until delivery, while its continuation and timer
 * stay until an answer, a timeout or a cancel. Whichever of these comes first takes the
 * continuation, so later ones find nothing and a caller is answered at most once. Callbacks hold
 * weak pointers, since evaluations may finish after the queue is gone.
 */
#include "Velmarix/Applets/AppletTextHookQueue.h"

#include <algorithm>
#include <utility>

namespace Velmarix {

AppletTextHookQueue::AppletTextHookQueue(AppletTextHookRuntime& runtime, VelmarPlatform::Executor& main,
                                         VelmarPlatform::WallClock clock)
    : runtime_(runtime), main_(main), clock_(std::move(clock)), self_(std::make_shared<AppletTextHookQueue*>(this)) {}

// Stops the timers but calls no continuation; callers still waiting are answered only by
// cancelTextHooks().
AppletTextHookQueue::~AppletTextHookQueue() {
    for (const auto& [id, handle] : timeouts_) main_.cancel(handle);
}

void AppletTextHookQueue::invokeTextHook(const std::string& actionID, const std::string& matchedText,
                                         const std::map<std::string, std::string>& parameters,
                                         const std::optional<std::map<std::string, std::string>>& project,
                                         std::function<void(bool)> done) {
    // An empty function from takeContinuation() means "already answered", so a missing callback is
    // replaced by one that does nothing.
    if (!done) done = [](bool) {};
    // Refusals up to the manifest check answer at once and leave no queue entry, timer or error
    // behind.
    if (runtime_.stopped() || !runtime_.acceptingWork()) return done(false);
    const auto& declared = runtime_.installation().manifest.textHookActions;
    if (std::none_of(declared.begin(), declared.end(), [&](const auto& a) { return a.id == actionID; }))
        return done(false);

    const std::string id = VelmarCore::UUID::random().uuidString();
    // expiresAt is in milliseconds: at clock time 100 s, a delivery limit of 10 s would give
    // 110000.
    nlohmann::json action{{"id", id},
                          {"actionID", actionID},
                          {"matchedText", matchedText},
                          {"parameters", parameters},
                          {"expiresAt", VelmarPlatform::now(clock_) * 1000 + deliverySeconds * 1000}};
    if (project) action["project"] = *project;
    // With no web view yet, the action is also kept for the context the page may ask for. The copy
    // must be taken before the action is moved into the queue below.
    if (!runtime_.hasWeb()) initialTextHook_ = action;

    pendingTextHooks_[id] = std::move(action);
    textHookContinuations_[id] = std::move(done);
    pendingTextHookOrder_.push_back(id);
    // Continuation and timer are registered before the view is made and delivery tried, because an
    // answer may come back within those calls and must find its entry.
    std::weak_ptr<AppletTextHookQueue*> weak = self_;
    timeouts_[id] = main_.postAfter(deliverySeconds, [weak, id] {
        if (auto self = weak.lock()) (*self)->timedOut(id);
    });
    runtime_.makeView();
    deliverTextHooks();
}

// Does nothing until the page listens and the runtime accepts work; the actions stay queued and
// listen(true) tries again. Their timers keep running meanwhile, and go on after delivery until
// the page answers.
void AppletTextHookQueue::deliverTextHooks() {
    if (!textHookListenerReady_ || !runtime_.acceptingWork() || runtime_.stopped() || !runtime_.hasWeb()) return;
    // The batch is moved into a local list first, since an evaluation may answer at once and its
    // callback may queue or cancel actions, changing the containers being walked.
    std::vector<std::pair<std::string, nlohmann::json>> collected;
    for (const auto& id : pendingTextHookOrder_) {
        auto it = pendingTextHooks_.find(id);
        if (it == pendingTextHooks_.end()) continue;
        collected.emplace_back(id, std::move(it->second));
        pendingTextHooks_.erase(it);
    }
    // From here on these actions are no longer queued, whatever their outcome.
    pendingTextHooks_.clear();
    pendingTextHookOrder_.clear();
    // Remembers which document the actions went to, so that evaluated() can refuse an answer once
    // another has taken its place.
    const VelmarCore::UUID generation = runtime_.documentGeneration();
    std::weak_ptr<AppletTextHookQueue*> weak = self_;
    for (auto& [id, action] : collected) {
        runtime_.evaluateTextHook(action, [weak, id, generation](std::optional<nlohmann::json> value) {
            if (auto self = weak.lock()) (*self)->evaluated(id, generation, value);
        });
    }
}

void AppletTextHookQueue::cancelTextHooks() {
    pendingTextHooks_.clear();
    pendingTextHookOrder_.clear();
    textHookListenerReady_ = false;
    initialTextHook_.reset();
    // All state is emptied before the first callback runs, so an action queued from within one is
    // not wiped by this cancel. No error is set here, unlike on a timeout or a refusal.
    auto waiting = std::exchange(textHookContinuations_, {});
    for (const auto& [id, handle] : timeouts_) main_.cancel(handle);
    timeouts_.clear();
    for (auto& [id, done] : waiting) done(false);
}

void AppletTextHookQueue::listen(bool ready) {
    textHookListenerReady_ = ready;
    if (ready) deliverTextHooks();
}

// Queued actions are kept and wait for the new document to listen.
void AppletTextHookQueue::navigationStarted() { textHookListenerReady_ = false; }

// Removes the continuation together with its timer, so an answered action cannot time out
// afterwards. Returns an empty function when the id was already settled.
std::function<void(bool)> AppletTextHookQueue::takeContinuation(const std::string& id) {
    auto it = textHookContinuations_.find(id);
    if (it == textHookContinuations_.end()) return {};
    auto done = std::move(it->second);
    textHookContinuations_.erase(it);
    if (auto timer = timeouts_.find(id); timer != timeouts_.end()) {
        main_.cancel(timer->second);
        timeouts_.erase(timer);
    }
    return done;
}

// The ids are compared because the initial action may be a different one, which has to stay.
void AppletTextHookQueue::clearInitial(const std::string& id) {
    if (initialTextHook_ && initialTextHook_->value("id", std::string()) == id) initialTextHook_.reset();
}

void AppletTextHookQueue::timedOut(const std::string& id) {
    // This timer has already fired, so its handle is dropped first and takeContinuation() does not
    // cancel it.
    timeouts_.erase(id);
    auto done = takeContinuation(id);
    if (!done) return;
    // The action may still be queued if the page never listened; removing it from both containers
    // keeps a later listen(true) from delivering it after its caller was told false.
    pendingTextHooks_.erase(id);
    std::erase(pendingTextHookOrder_, id);
    clearInitial(id);
    runtime_.setError(runtime_.text("The applet did not accept the text-hook action in time.",
                                    "Das Applet hat die Text-Hook-Aktion nicht rechtzeitig angenommen."));
    done(false);
}

void AppletTextHookQueue::evaluated(const std::string& id, const VelmarCore::UUID& generation,
                                    const std::optional<nlohmann::json>& value) {
    // An answer that arrives after the timeout or a cancel ends here, without setting an error.
    auto done = takeContinuation(id);
    if (!done) return;
    // Only the boolean true accepts: "true", 1 or a promise refuse.
    if (!runtime_.stopped() && generation == runtime_.documentGeneration() && value && value->is_boolean() &&
        value->get<bool>()) {
        clearInitial(id);
        return done(true);
    }
    runtime_.setError(runtime_.text("The applet could not accept the text-hook action.",
                                    "Das Applet konnte die Text-Hook-Aktion nicht annehmen."));
    done(false);
}

}  // namespace Velmarix
