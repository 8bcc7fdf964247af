/*
 * Posts one desktop notification per agent session and withdraws it once the session is resolved
 * or notifications are turned off. The transport answers through callbacks, so each session
 * carries a random revision: a step that finds its revision replaced knows it is stale. Deliveries
 * and removals are chained as tasks, each waiting for the session's previous task and the latest
 * general cleanup, which keeps transport calls for a session in order. Fingerprints suppress
 * repeats of the same state. Nothing reaches the transport until start has run, and callbacks hold
 * the object weakly but still finish their task.
 */
#include "VelmarNotifications/DesktopAgentNotifications.h"

namespace VelmarNotifications {

using VelmarCore::UUID;

DesktopAgentNotifications::DesktopAgentNotifications(VelmarPlatform::Executor& main,
                                             std::shared_ptr<DesktopNotificationTransport> transport,
                                             std::shared_ptr<DesktopNotificationPreferences> preferences,
                                             std::function<bool()> isAppActive)
    : main_(main),
      transport_(std::move(transport)),
      preferences_(std::move(preferences)),
      isAppActive_(std::move(isAppActive)) {
    enabled_ = preferences_->boolValue(enabledKey, true);
    soundEnabled_ = preferences_->boolValue(soundKey, true);
}

// ---- tasks ----------------------------------------------------------------------------------------------

void DesktopAgentNotifications::finish(const TaskRef& task) {
    if (!task || task->finished) return;
    task->finished = true;
    auto waiting = std::move(task->waiting);
    for (auto& next : waiting) next();
}

// Waits for the tasks one at a time: it parks itself on the first unfinished one and, when woken,
// filters the rest again, so tasks that ended meanwhile cost nothing. Null entries are dropped,
// which lets callers pass an absent previous task. With nothing left to wait for, `then` runs at
// once, inside this call.
void DesktopAgentNotifications::afterAll(std::vector<TaskRef> tasks, std::function<void()> then) {
    std::erase_if(tasks, [](const TaskRef& t) { return !t || t->finished; });
    if (tasks.empty()) return then();
    auto first = tasks.front();
    tasks.erase(tasks.begin());
    first->waiting.push_back([tasks = std::move(tasks), then = std::move(then)]() mutable {
        afterAll(std::move(tasks), std::move(then));
    });
}

// ---- observed state ----------------------------------------------------------------------------------------

void DesktopAgentNotifications::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    preferences_->set(enabled, enabledKey);
    // Runs after enabled_ is false, so deliveries still queued also fail their own check when
    // their turn comes.
    if (!enabled) clearManaged();
    changed.emit("enabled");
}

void DesktopAgentNotifications::setSoundEnabled(bool enabled) {
    if (enabled == soundEnabled_) return;
    soundEnabled_ = enabled;
    preferences_->set(enabled, soundKey);
    changed.emit("soundEnabled");
}

void DesktopAgentNotifications::setErrorKey(std::optional<std::string> key) {
    if (key == errorKey_) return;
    errorKey_ = std::move(key);
    changed.emit("errorKey");
}

void DesktopAgentNotifications::setAuthorization(NotificationPermission permission) {
    if (permission == authorization_) return;
    authorization_ = permission;
    changed.emit("authorization");
}

void DesktopAgentNotifications::setRequesting(bool requesting) {
    if (requesting == requestingPermission_) return;
    requestingPermission_ = requesting;
    changed.emit("requestingPermission");
}

void DesktopAgentNotifications::setOnOpen(std::function<void(const AgentNotificationRoute&)> onOpen) {
    onOpen_ = std::move(onOpen);
    if (!pendingOpen_ || !onOpen_) return;
    // The route is copied and the slot emptied before the call, so a handler that sets onOpen
    // again does not receive the same route twice.
    const auto route = *pendingOpen_;
    pendingOpen_.reset();
    onOpen_(route);
}

std::optional<std::string> DesktopAgentNotifications::fingerprint(const UUID& sessionID) const {
    const auto it = fingerprints_.find(sessionID);
    if (it == fingerprints_.end()) return std::nullopt;
    return it->second;
}

// ---- start and permission -------------------------------------------------------------------------------------

void DesktopAgentNotifications::start() {
    if (started_) return;
    // Must be set before clearManaged and the posted read, as both do no transport work while
    // started_ is false.
    started_ = true;
    transport_->installDelegate(weak_from_this());
    if (!enabled_) clearManaged();
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    main_.post([weak] {
        if (auto self = weak.lock()) self->readAuthorization({});
    });
}

// Each read takes a fresh token, and only the latest read may change the stored permission; a slow
// answer to an earlier read cannot overwrite a newer one. `done` still gets the status of its own
// read, even when that read is outdated or this object is gone.
void DesktopAgentNotifications::readAuthorization(std::function<void(NotificationPermission)> done) {
    if (!started_) {
        if (done) done(NotificationPermission::unknown);
        return;
    }
    const UUID token = UUID::random();
    authorizationRead_ = token;
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    transport_->authorization([weak, token, done = std::move(done)](NotificationPermission status) {
        auto self = weak.lock();
        if (self && self->authorizationRead_ == token) {
            self->setAuthorization(status);
            // Only the permission error is cleared here; a delivery error stays until a delivery
            // succeeds or permission is requested again.
            if (permits(status) && self->errorKey_ == permissionErrorKey) self->setErrorKey(std::nullopt);
        }
        if (done) done(status);
    });
}

void DesktopAgentNotifications::refreshAuthorization(std::function<void()> done) {
    readAuthorization([done = std::move(done)](NotificationPermission) {
        if (done) done();
    });
}

void DesktopAgentNotifications::requestAuthorization(std::function<void()> done) {
    if (!started_ || !enabled_ || requestingPermission_) {
        if (done) done();
        return;
    }
    setRequesting(true);
    setErrorKey(std::nullopt);
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    // Every path after this point goes through `end`, otherwise requestingPermission_ would stay
    // true and block later requests.
    auto end = [weak, done = std::move(done)] {
        if (auto self = weak.lock()) self->setRequesting(false);
        if (done) done();
    };
    readAuthorization([weak, end](NotificationPermission status) {
        auto self = weak.lock();
        // The user is prompted only while the permission is undetermined; with any other status,
        // the read just done has already updated the state.
        if (!self || status != NotificationPermission::notDetermined || !self->enabled_) return end();
        self->transport_->requestAuthorization([weak, end](std::expected<bool, NotificationTransportError> granted) {
            auto self = weak.lock();
            if (!self) return end();
            // This tests whether the call failed, not what the user chose: a refusal is a valid
            // false and sets no error. The answer itself is not used; the permission is read again
            // to learn it.
            if (!granted) self->setErrorKey(permissionErrorKey);
            self->readAuthorization([end](NotificationPermission) { end(); });
        });
    });
}

void DesktopAgentNotifications::serverChanged() {
    if (started_) refreshAuthorization();
}

// ---- posting -------------------------------------------------------------------------------------------------

std::string DesktopAgentNotifications::identifier(const UUID& sessionID) {
    return identifierPrefix + sessionID.lowercaseString();
}

// Tells whether the given revision is still the session's latest. deliver, resolve and
// clearManaged replace it, which makes older queued or running work stale.
bool DesktopAgentNotifications::current(const UUID& session, const UUID& revision) const {
    const auto it = revisions_.find(session);
    return it != revisions_.end() && it->second == revision;
}

void DesktopAgentNotifications::deliver(const AgentToast& toast, const std::string& title, const std::string& subtitle,
                                    const std::string& body) {
    if (!started_ || !enabled_ || appActive() || !permitted()) return;
    if (toast.status != AgentStatus::question && toast.status != AgentStatus::completed) return;
    const UUID session = toast.session.id();
    const UUID project = toast.project.id();
    // The fingerprint joins project and state, so a session that goes from completed to question
    // posts again, while a second completed toast in the same project is dropped. It is forgotten
    // when the session is resolved, the delivery fails or is called off before posting, or
    // everything is cleared; the same state can then be posted again.
    const std::string fingerprint =
        project.uuidString() + ":" + (toast.status == AgentStatus::completed ? "completed" : "question");
    if (const auto it = fingerprints_.find(session); it != fingerprints_.end() && it->second == fingerprint) return;
    fingerprints_[session] = fingerprint;
    const UUID revision = UUID::random();
    revisions_[session] = revision;
    // Both predecessors are taken before work_ is overwritten below; read later, the task would
    // find itself and wait forever.
    TaskRef previous = work_.contains(session) ? work_[session] : nullptr;
    TaskRef cleanup = cleanup_;
    DesktopNotificationMessage message{identifier(session), threadPrefix + project.lowercaseString(), title, subtitle, body,
                                   AgentNotificationRoute{project, session}, soundEnabled_};
    auto task = std::make_shared<Task>();
    work_[session] = task;
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    main_.post([weak, cleanup, previous, session, revision, message = std::move(message), task]() mutable {
        afterAll({cleanup, previous}, [weak, session, revision, message = std::move(message), task]() mutable {
            auto self = weak.lock();
            if (!self) return finish(task);
            self->runDelivery(session, revision, std::move(message), task);
        });
    });
}

// Runs once the earlier tasks are done, which may be well after deliver made its checks, so they
// are all repeated here. `end` captures this directly because it is called only within this
// function, while the caller holds a strong reference.
void DesktopAgentNotifications::runDelivery(const UUID& session, const UUID& revision, DesktopNotificationMessage message,
                                        TaskRef task) {
    auto end = [this, session, revision, task] {
        // The entry is erased only under the current revision, since a newer deliver or resolve
        // has put its own task there.
        if (current(session, revision)) work_.erase(session);
        finish(task);
    };
    if (!current(session, revision) || !enabled_ || !permitted() || appActive()) {
        // Nothing was posted, so the fingerprint is dropped to let the same state be delivered
        // later. If the revision is stale, the fingerprint may belong to a newer delivery and is
        // left alone.
        if (current(session, revision)) fingerprints_.erase(session);
        return end();
    }
    // Records which revision is in flight, so presentationOptions can recognise a notification
    // whose delivery has been superseded.
    adding_[session] = revision;
    // The sound setting may have changed while the delivery waited.
    message.playsSound = soundEnabled_;
    const std::string id = message.identifier;
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    transport_->add(message, [weak, session, revision, id, task](std::expected<void, NotificationTransportError> added) {
        auto self = weak.lock();
        if (!self) return finish(task);
        auto& s = *self;
        auto clearAdding = [&] {
            if (const auto it = s.adding_.find(session); it != s.adding_.end() && it->second == revision)
                s.adding_.erase(it);
        };
        if (added) {
            if (s.current(session, revision) && s.enabled_ && s.permitted() && !s.appActive())
                s.setErrorKey(std::nullopt);
            else
                s.transport_->remove({id});
            clearAdding();
        } else {
            clearAdding();
            // A failure of a stale delivery is not reported, as its outcome no longer matters.
            if (s.current(session, revision)) {
                s.fingerprints_.erase(session);
                s.setErrorKey(deliveryErrorKey);
            }
        }
        if (s.current(session, revision)) s.work_.erase(session);
        finish(task);
    });
}

// Withdraws the session's notification. The new revision makes queued and running deliveries
// stale, and it is set even before start. One removal goes out immediately so that a posted
// notification need not wait for the queue; a second follows once earlier work has ended. Because
// this is registered as the session's task, a later deliver waits for it and cannot lose its
// notification to the second removal.
void DesktopAgentNotifications::resolve(const UUID& sessionID) {
    const UUID revision = UUID::random();
    revisions_[sessionID] = revision;
    fingerprints_.erase(sessionID);
    if (!started_) return;
    const std::string id = identifier(sessionID);
    transport_->remove({id});
    TaskRef previous = work_.contains(sessionID) ? work_[sessionID] : nullptr;
    TaskRef cleanup = cleanup_;
    auto task = std::make_shared<Task>();
    work_[sessionID] = task;
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    main_.post([weak, cleanup, previous, sessionID, revision, id, task] {
        afterAll({cleanup, previous}, [weak, sessionID, revision, id, task] {
            auto self = weak.lock();
            if (!self) return finish(task);
            // An add still in flight at the first removal has posted since.
            self->transport_->remove({id});
            if (self->current(sessionID, revision)) self->work_.erase(sessionID);
            finish(task);
        });
    });
}

// Resolves sessions that are not in the valid set, both those found through the transport and
// those known only here. `done` runs after the resolves have been started, not after their queued
// second removals; flush waits for those.
void DesktopAgentNotifications::reconcile(const std::set<UUID>& validSessionIDs, std::function<void()> done) {
    if (!started_) {
        if (done) done();
        return;
    }
    // The identifier list arrives later, so revisions are remembered now, and a session delivered
    // or resolved in between is left alone.
    auto snapshot = revisions_;
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    transport_->identifiers([weak, snapshot = std::move(snapshot), validSessionIDs,
                             done = std::move(done)](std::set<std::string> identifiers) {
        auto self = weak.lock();
        if (!self) {
            if (done) done();
            return;
        }
        // A session missing from both maps counts as unchanged, so a notification this object has
        // never handled can still be resolved. One that appeared after the snapshot counts as
        // changed.
        auto unchanged = [&](const UUID& s) {
            const auto now = self->revisions_.find(s);
            const auto then = snapshot.find(s);
            if (now == self->revisions_.end() || then == snapshot.end())
                return now == self->revisions_.end() && then == snapshot.end();
            return now->second == then->second;
        };
        const std::string prefix = identifierPrefix;
        for (const auto& id : identifiers) {
            if (!id.starts_with(prefix)) continue;
            const auto session = UUID::fromString(std::string_view(id).substr(prefix.size()));
            if (!session) {
                // The identifier has the managed prefix but no readable session id, so there is no
                // session to resolve and it is removed directly.
                self->transport_->remove({id});
                continue;
            }
            if (validSessionIDs.contains(*session)) continue;
            if (unchanged(*session)) self->resolve(*session);
        }
        // Ids are copied because resolve writes to revisions_. Sessions resolved in the loop above
        // now have a new revision, so they are not resolved twice.
        std::vector<UUID> known;
        for (const auto& [s, revision] : self->revisions_) known.push_back(s);
        for (const auto& s : known)
            if (!validSessionIDs.contains(s) && unchanged(s)) self->resolve(s);
        if (done) done();
    });
}

// Replaces all revisions so that pending deliveries become stale, removes the known identifiers at
// once, then queues a cleanup. The cleanup waits for the previous one and all current session
// tasks before asking the transport for its list, so it also catches late adds and identifiers
// with no entry in revisions_. Later deliveries wait for it, so turning notifications off and on
// quickly does not remove a new one. Before start, only the local state is reset.
void DesktopAgentNotifications::clearManaged() {
    for (auto& [session, revision] : revisions_) revision = UUID::random();
    fingerprints_.clear();
    if (!started_) return;
    std::set<std::string> known;
    for (const auto& [session, revision] : revisions_) known.insert(identifier(session));
    transport_->remove(known);
    std::vector<TaskRef> tasks{cleanup_};
    for (const auto& [session, task] : work_) tasks.push_back(task);
    auto task = std::make_shared<Task>();
    cleanup_ = task;
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    main_.post([weak, tasks, task] {
        afterAll(tasks, [weak, task] {
            auto self = weak.lock();
            if (!self) return finish(task);
            self->transport_->identifiers([weak, task](std::set<std::string> identifiers) {
                if (auto self = weak.lock()) {
                    std::set<std::string> managed;
                    for (const auto& id : identifiers)
                        if (id.starts_with(identifierPrefix)) managed.insert(id);
                    self->transport_->remove(managed);
                }
                finish(task);
            });
        });
    });
}

// Waits for the cleanup and session tasks that exist at the time of the call; work added later is
// not covered. With none unfinished, `done` runs before this returns.
void DesktopAgentNotifications::flush(std::function<void()> done) {
    std::vector<TaskRef> tasks{cleanup_};
    for (const auto& [session, task] : work_) tasks.push_back(task);
    afterAll(std::move(tasks), [done = std::move(done)] {
        if (done) done();
    });
}

// ---- responses --------------------------------------------------------------------------------------------------

std::optional<AgentNotificationRoute> DesktopAgentNotifications::route(const VelmarCore::JSON& userInfo,
                                                                   const std::string& id) {
    if (!userInfo.is_object()) return std::nullopt;
    auto read = [&](const char* key) -> std::optional<UUID> {
        const auto it = userInfo.find(key);
        if (it == userInfo.end() || !it->is_string()) return std::nullopt;
        return UUID::fromString(it->get<std::string>());
    };
    const auto project = read("projectID");
    const auto session = read("sessionID");
    // The identifier must be the one derived from the session in the payload, so an id for session
    // A with a payload naming session B gives no route.
    if (!project || !session || id != identifier(*session)) return std::nullopt;
    return AgentNotificationRoute{*project, *session};
}

// Decides how a notification arriving now is shown; default options are returned for one that
// should not appear. A session without a revision has not been handled by this object and is let
// through. For a known session, a missing fingerprint means it was resolved or cleared, and an
// in-flight revision that differs from the current one means the notification comes from a
// superseded delivery.
NotificationPresentationOptions DesktopAgentNotifications::presentationOptions(
    const std::optional<AgentNotificationRoute>& route, const std::string& id) const {
    if (!route || id != identifier(route->sessionID)) return {};
    if (!enabled_ || !permitted() || appActive()) return {};
    const UUID& s = route->sessionID;
    if (const auto revision = revisions_.find(s); revision != revisions_.end()) {
        if (!fingerprints_.contains(s)) return {};
        if (const auto adding = adding_.find(s); adding != adding_.end() && adding->second != revision->second)
            return {};
    }
    return {true, true, soundEnabled_};
}

void DesktopAgentNotifications::handleResponse(const std::optional<AgentNotificationRoute>& route, const std::string& id,
                                           bool isDefaultAction) {
    if (!isDefaultAction || !route || id != identifier(route->sessionID)) return;
    if (onOpen_) onOpen_(*route);
    else pendingOpen_ = *route;
}

NotificationPresentationOptions DesktopAgentNotifications::willPresent(const VelmarCore::JSON& userInfo,
                                                                   const std::string& id) {
    return presentationOptions(route(userInfo, id), id);
}

void DesktopAgentNotifications::didReceive(const VelmarCore::JSON& userInfo, const std::string& id, bool isDefaultAction) {
    // The route is read where the response arrived; its handling runs on
    // the main executor, where all the state lives.
    const auto parsed = route(userInfo, id);
    std::weak_ptr<DesktopAgentNotifications> weak = weak_from_this();
    main_.post([weak, parsed, id, isDefaultAction] {
        if (auto self = weak.lock()) self->handleResponse(parsed, id, isDefaultAction);
    });
}

}  // namespace VelmarNotifications
