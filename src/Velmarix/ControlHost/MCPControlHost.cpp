/*
 * Answers control requests that arrive in a mailbox and carries them through authorization,
 * approval and execution. A timer on the main thread starts a service pass on a worker; the pass
 * gives every new request its own worker, which handles it and writes the reply. Requests that
 * need consent are stored as pending operations, shown through the settings model and later ended
 * by a decision, an expiry or a failed recheck. Workers share state under mutex_ and reach the
 * settings through onMain(), while results that must touch timers are posted back to the main
 * thread. start() must finish before requests are served, and stop() is final.
 */
#include "Velmarix/ControlHost/MCPControlHost.h"

#include <chrono>

#include "VelmarCore/UUID.h"

namespace Velmarix {

using VelmarControl::ControlError;
using VelmarControl::ControlFailure;
using VelmarControl::ControlOperation;
using VelmarControl::ControlOperationStatus;
using VelmarControl::ControlRequest;
using VelmarControl::ControlResponse;
using VelmarControl::ControlRule;
using VelmarControl::JSONValue;

namespace {

// Points at the cancel flag of the worker running on this thread, so taskCancelled() needs no
// argument. It is null on threads that spawn() did not create, the main thread among them.
thread_local const std::atomic<bool>* currentCancellation = nullptr;

ControlError capacityReply() {
    return ControlError("capacity", "The result is too large for the control mailbox.");
}

}  // namespace

MCPControlHost::Stores MCPControlHost::Stores::on(const std::filesystem::path& root,
                                                  std::shared_ptr<VelmarControl::ControlWebAppletGuide> guide) {
    Stores stores;
    stores.credentials = std::make_shared<VelmarControl::ControlCredentials>(root);
    stores.mailbox = std::make_shared<VelmarControl::ControlMailbox>(root);
    stores.ledger = std::make_shared<VelmarControl::ControlLedger>(root);
    stores.operations = std::make_shared<VelmarControl::ControlOperationStore>(root);
    stores.background = std::make_shared<VelmarControl::ControlBackgroundStore>(root);
    stores.backgroundMailbox = std::make_shared<VelmarControl::ControlBackgroundMailbox>(root);
    stores.webAppletGuide = std::move(guide);
    stores.claudeInbox = std::make_shared<VelmarControl::ControlClaudeInboxStore>(root);
    return stores;
}

// The constructing thread is recorded as the main thread, so the host must be built on the thread
// that runs the executor. Otherwise onMain() would run work inline on the wrong thread.
MCPControlHost::MCPControlHost(VelmarPlatform::Executor& executor, MCPSettingsModel& settings, Stores stores,
                               std::weak_ptr<MCPControlWorkspace> workspace,
                               std::function<VelmarCore::Date()> clock)
    : executor_(executor), settings_(settings), stores_(std::move(stores)), workspace_(std::move(workspace)),
      clock_(std::move(clock)), mainThread_(std::this_thread::get_id()) {}

// Both flags are set before the workers are joined. alive_ turns closures still queued on the
// executor into no-ops, and closing_ releases workers waiting in onMain(); without it the join
// would wait for a worker that is itself waiting for this thread.
MCPControlHost::~MCPControlHost() {
    *alive_ = false;
    closing_ = true;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        accepting_ = false;
        for (auto& worker : workers_) *worker.cancelled = true;
    }
    executor_.cancel(serviceTimer_);
    executor_.cancel(backgroundTimer_);
    if (settings_.onDecision) settings_.onDecision = nullptr;
    reapWorkers(true);
}

// Workers

void MCPControlHost::spawn(std::function<void()> work, std::optional<VelmarCore::UUID> requestID) {
    // Finished threads are collected whenever a new one starts. This comes before the lock because
    // reapWorkers() takes mutex_ itself.
    reapWorkers(false);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // Work offered during destruction is dropped without running. The check and the insertion
    // share one lock, and the destructor sets closing_ before taking that lock, so no worker can
    // join the list after it has been emptied.
    if (closing_) return;
    Worker worker{std::thread(), cancelled, finished, requestID};
    // The thread holds its own references to both flags, so they remain valid after the Worker
    // entry is gone, as when the thread gets detached.
    worker.thread = std::thread([work = std::move(work), cancelled, finished] {
        currentCancellation = cancelled.get();
        work();
        currentCancellation = nullptr;
        *finished = true;
    });
    workers_.push_back(std::move(worker));
}

// Entries are moved to a local list under the lock and joined after it is released, because a
// worker being joined may still need mutex_ for its last steps. With all set to false only
// finished threads are taken, so the join is short.
void MCPControlHost::reapWorkers(bool all) {
    std::list<Worker> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all || *it->finished) {
                // The successor is read before the splice, since the spliced iterator then belongs
                // to the other list and advancing it would walk that one.
                auto next = std::next(it);
                done.splice(done.end(), workers_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    // A thread cannot join itself, so if the reaping runs on one of the workers, that one is
    // detached instead.
    for (auto& worker : done)
        if (worker.thread.joinable() && worker.thread.get_id() != std::this_thread::get_id()) worker.thread.join();
        else if (worker.thread.joinable()) worker.thread.detach();
}

// The closure carries a shared copy of alive_, which outlives the host. A closure run after
// destruction sees false and never touches the host pointer captured in its work.
VelmarPlatform::ExecutorHandle MCPControlHost::mainPost(std::function<void()> work) {
    return executor_.post([alive = alive_, work = std::move(work)] {
        if (*alive) work();
    });
}

VelmarPlatform::ExecutorHandle MCPControlHost::mainPostAfter(double delay, std::function<void()> work) {
    return executor_.postAfter(delay, [alive = alive_, work = std::move(work)] {
        if (*alive) work();
    });
}

// Long work polls this. Two things make it true: the whole host closing, or the flag of this one
// worker, which stop() raises for request workers only.
bool MCPControlHost::taskCancelled() const {
    return closing_ || (currentCancellation != nullptr && currentCancellation->load());
}

// Runs work on the main thread and waits for it; a call from that thread runs it directly, since
// waiting there would block forever. False means the host is closing and work never ran, so
// results filled in by reference keep their initial values. Do not call it holding mutex_, which
// main thread code also takes.
bool MCPControlHost::onMain(const std::function<void()>& work) {
    if (std::this_thread::get_id() == mainThread_) {
        work();
        return true;
    }
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        const std::function<void()>* work = nullptr;
    };
    // The slot is shared because the posted closure may run after the caller has given up and
    // returned.
    auto slot = std::make_shared<Slot>();
    // This points at the caller's own function object, which is valid only while the caller waits;
    // the abandoned flag keeps it from being used later.
    slot->work = &work;
    executor_.post([slot] {
        // The slot stays locked while the work runs, so the caller cannot abandon it halfway and
        // leave the work writing to dead stack variables.
        std::lock_guard lock(slot->mutex);
        if (slot->abandoned) return;
        (*slot->work)();
        slot->finished = true;
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    // Nothing signals the condition when the host closes, so the wait wakes every 20 ms to look at
    // closing_. A worker therefore notices shutdown within about that time.
    while (!slot->finished) {
        if (closing_) {
            slot->abandoned = true;
            return false;
        }
        slot->done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

std::shared_ptr<MCPControlWorkspace> MCPControlHost::workspace() const { return workspace_.lock(); }

bool MCPControlHost::ready() {
    auto workspace = this->workspace();
    return workspace && workspace->ready();
}

// The local strong reference keeps the workspace alive for the length of the call; once the app
// has let go of it, the caller gets an error instead.
MCPControlHost::Result<std::vector<VelmarCore::VelmarProject>> MCPControlHost::inventory() {
    auto workspace = this->workspace();
    if (!workspace) return std::unexpected(ControlFailure("unavailable", "The app closed"));
    return workspace->inventory();
}

MCPControlHost::Result<std::set<std::string>> MCPControlHost::active(const VelmarCore::VelmarProject& project) {
    auto workspace = this->workspace();
    if (!workspace) return std::unexpected(ControlFailure("unavailable", "The app closed"));
    return workspace->active(project);
}

MCPControlHost::SettingsView MCPControlHost::settingsView() {
    SettingsView view;
    // All fields are copied in one main thread turn, so they describe the same moment. If the host
    // is closing, the view keeps its defaults.
    onMain([&] {
        view.value = settings_.value().get();
        view.loaded = settings_.loaded().get();
        view.loading = settings_.loading().get();
        view.errorKey = settings_.errorKey.get();
        view.guides = settings_.guides().get();
        view.guidesLoaded = settings_.guidesLoaded().get();
        view.guideErrorKey = settings_.guideErrorKey().get();
        view.backgroundMode = settings_.background().mode;
        view.backgroundLoaded = settings_.backgroundLoaded().get();
        view.backgroundErrorKey = settings_.backgroundErrorKey().get();
    });
    return view;
}

// State

bool MCPControlHost::accepting() const {
    std::lock_guard lock(mutex_);
    return accepting_;
}

void MCPControlHost::setAccepting(bool accepting) {
    std::lock_guard lock(mutex_);
    // Turning acceptance on is ignored before the service has started and after it has stopped;
    // turning it off always works.
    if (accepting && (!service_ || stopped_)) return;
    accepting_ = accepting;
}

bool MCPControlHost::effectInFlight() const {
    std::lock_guard lock(mutex_);
    return effectInFlight_;
}

bool MCPControlHost::serving() const {
    std::lock_guard lock(mutex_);
    return service_;
}

std::size_t MCPControlHost::pendingApprovals() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::size_t MCPControlHost::requestsInFlight() const {
    std::lock_guard lock(mutex_);
    return requestsInFlight_.size();
}

bool MCPControlHost::servicePassRunning() const {
    std::lock_guard lock(mutex_);
    return passRunning_;
}

// Start and stop

void MCPControlHost::start(std::function<void(Result<void>)> done) {
    {
        std::lock_guard lock(mutex_);
        // A repeated call, or one after stop(), changes nothing and reports success at once,
        // without waiting for a start that is still under way.
        if (stopped_ || starting_ || service_) {
            if (done) done({});
            return;
        }
        starting_ = true;
    }
    settings_.load();
    waitForSettings(std::move(done));
}

void MCPControlHost::waitForSettings(std::function<void(Result<void>)> done) {
    if (settings_.loading().get()) {
        // The poll borrows serviceTimer_, which the service loop does not use until finishStart(),
        // so stop() and the destructor cancel it too.
        serviceTimer_ = mainPostAfter(decisionPollInterval, [this, done = std::move(done)]() mutable {
            waitForSettings(std::move(done));
        });
        return;
    }
    // Clearing starting_ lets start() be tried again. The lambda refers to done in place, so it
    // must not be used after done is moved into the worker below.
    auto fail = [this, &done](ControlFailure failure) {
        {
            std::lock_guard lock(mutex_);
            starting_ = false;
        }
        if (done) done(std::unexpected(std::move(failure)));
    };
    if (!settings_.loaded().get() || settings_.errorKey.get())
        return fail(ControlFailure("unavailable", "Permission settings are unavailable"));
    // The store work waits on files: a worker does it and hands back.
    spawn([this, done = std::move(done)]() mutable {
        // The steps run in this order and each needs the one before to succeed, so done receives
        // the first failure. No request is accepted until all three have passed.
        Result<void> outcome = stores_.ledger->maintain();
        if (outcome) outcome = recoverConsumedBackground();
        if (outcome) outcome = stores_.operations->recoverInterrupted();
        // The posted lambda is not mutable, so a function captured by value could not be moved out
        // of it; through the pointer it can.
        auto shared = std::make_shared<std::function<void(Result<void>)>>(std::move(done));
        mainPost([this, outcome, shared] {
            if (closing_) return;
            if (!outcome) {
                {
                    std::lock_guard lock(mutex_);
                    starting_ = false;
                }
                if (*shared) (*shared)(outcome);
                return;
            }
            finishStart(std::move(*shared));
        });
    });
}

void MCPControlHost::finishStart(std::function<void(Result<void>)> done) {
    {
        std::lock_guard lock(mutex_);
        // stop() may have run while the worker was recovering the stores. It wins: the loops are
        // not started and done still reports success.
        if (stopped_) {
            starting_ = false;
            if (done) done({});
            return;
        }
        accepting_ = true;
        // This must be set before the loops are scheduled, because their callbacks end without
        // rearming when service_ is false.
        service_ = true;
    }
    settings_.onDecision = [this](VelmarCore::UUID id, MCPApprovalDecision decision) {
        // decide() sleeps and waits on stores, so it gets a worker of its own rather than holding
        // up whoever delivers the decision.
        spawn([this, id, decision] { decide(id, decision); });
    };
    scheduleService(0);
    if (automaticBackgroundMonitoring) scheduleBackground(0);
    {
        std::lock_guard lock(mutex_);
        starting_ = false;
    }
    if (done) done({});
}

void MCPControlHost::stop(std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        // The flags go down first, so a timer callback or pass already running sees them and does
        // not schedule another round after the timers are cancelled.
        stopped_ = true;
        accepting_ = false;
        service_ = false;
    }
    executor_.cancel(serviceTimer_);
    executor_.cancel(backgroundTimer_);
    serviceTimer_ = backgroundTimer_ = 0;
    endNativeWork();
    auto shared = std::make_shared<std::function<void()>>(std::move(done));
    spawn([this, shared] {
        clearBackgroundFrames();
        {
            std::lock_guard lock(mutex_);
            // Only workers started for a request are cancelled. This cleanup worker has no request
            // id and so does not cancel itself.
            for (auto& worker : workers_)
                if (worker.requestID) *worker.cancelled = true;
        }
        reconcileApprovals();
        // This waits for the main thread, so the handler is gone before done is posted, unless the
        // host is closing.
        onMain([this] { settings_.onDecision = nullptr; });
        mainPost([this, shared] {
            if (!closing_ && *shared) (*shared)();
        });
    });
}

// Service loops

void MCPControlHost::scheduleService(double delay) {
    // The timer fires once, and the next is set only after the pass has ended, so passes never
    // overlap. A pass that takes t seconds puts the next one t + servicePeriod after its own
    // start.
    serviceTimer_ = mainPostAfter(delay, [this] {
        serviceTimer_ = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || !service_) return;
        }
        // While not accepting or not ready, the loop keeps ticking but skips the pass, so no
        // heartbeat is written in that time.
        if (!accepting() || !ready()) return scheduleService(servicePeriod);
        {
            std::lock_guard lock(mutex_);
            passRunning_ = true;
        }
        spawn([this] {
            servicePass();
            {
                std::lock_guard lock(mutex_);
                passRunning_ = false;
            }
            mainPost([this] {
                if (closing_) return;
                {
                    std::lock_guard lock(mutex_);
                    if (stopped_ || !service_) return;
                }
                scheduleService(servicePeriod);
            });
        });
    });
}

void MCPControlHost::servicePass() {
    // Without a heartbeat the pass ends here and the requests wait for the next one.
    if (!stores_.mailbox->heartbeat()) return;
    reconcileApprovals();
    auto requests = stores_.mailbox->requests();
    if (!requests) return;
    for (const auto& request : *requests) {
        {
            std::lock_guard lock(mutex_);
            // A request stays listed in the mailbox until it is answered, so a slow one shows up
            // again in later passes; the set keeps it from being started twice. After stop() the
            // remaining requests are left unhandled.
            if (requestsInFlight_.contains(request.id) || stopped_) continue;
            requestsInFlight_.insert(request.id);
        }
        spawn([this, request] { requestTask(request); }, request.id);
    }
    (void)stores_.mailbox->cleanup(clock_());
}

void MCPControlHost::requestTask(const ControlRequest& request) {
    // What a read marks as seen is recorded only once its answer is out.
    std::vector<DeferredRead> reads;
    auto* previous = beginReadScope(reads);
    auto response = handle(request);
    endReadScope(previous);
    auto written = stores_.mailbox->reply(request, response);
    // Reads count as seen only if the reply was written and carries no error; otherwise the same
    // items can be delivered again.
    finishReads(reads, written.has_value() && !response.error);
    // A result over the mailbox's file limit would otherwise leave the
    // request listed and handled again until the helper gives up.
    if (!written && written.error().is(VelmarControl::ControlFileErrorKind::fileWriteOutOfSpace))
        (void)stores_.mailbox->reply(request, ControlResponse(request.id, std::nullopt, capacityReply(), std::nullopt));
    // The id is released only after the reply attempts. Released earlier, the next pass could find
    // the request still listed and handle it again.
    std::lock_guard lock(mutex_);
    requestsInFlight_.erase(request.id);
}

// Follows the same rearm-after-finish pattern as the service loop, with its own timer, but does
// not check accepting() or ready() before a round.
void MCPControlHost::scheduleBackground(double delay) {
    backgroundTimer_ = mainPostAfter(delay, [this] {
        backgroundTimer_ = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || !service_) return;
        }
        spawn([this] {
            (void)reconcileBackground();
            mainPost([this] {
                if (closing_) return;
                {
                    std::lock_guard lock(mutex_);
                    if (stopped_ || !service_) return;
                }
                scheduleBackground(backgroundPeriod);
            });
        });
    });
}

// Audit and answers

void MCPControlHost::audit(const ControlOperation& operation, const std::string& outcome) {
    VelmarControl::ControlAuditEntry entry(VelmarCore::UUID::random(), operation.id, operation.caller, operation.tool,
                                           outcome, clock_());
    (void)stores_.ledger->audit(entry);
}

// Only failures that carry a ControlError keep their code and message. Others, such as file
// errors, become one general text so internal details do not reach the caller.
ControlError MCPControlHost::safeError(const ControlFailure& failure) {
    if (auto* error = failure.controlError()) return *error;
    return ControlError("operation_failed", "The operation could not be completed. Check Velmarix for details.");
}

// A pending operation is reported as approval_required, so a fresh one yields just requestID and
// that status; result and error appear only when set.
JSONValue MCPControlHost::operationResult(const ControlOperation& operation) {
    VelmarControl::JSONObject object;
    object["requestID"] = JSONValue::string(operation.id.uuidString());
    std::string status = operation.status == ControlOperationStatus::pending
                             ? "approval_required"
                             : std::string(VelmarControl::toString(operation.status));
    object["status"] = JSONValue::string(status);
    if (operation.result) object["result"] = *operation.result;
    if (operation.error)
        object["error"] = JSONValue::object({{"code", JSONValue::string(operation.error->code)},
                                             {"message", JSONValue::string(operation.error->message)}});
    return JSONValue::object(std::move(object));
}

// There are three ways through: an allowed read is answered directly and leaves no operation
// behind, a replayed request returns its earlier operation, and anything else becomes a new
// operation that is either queued for approval or performed now. A read-only tool whose rule is
// ask takes the last way.
ControlResponse MCPControlHost::handle(const ControlRequest& request) {
    auto fail = [&](const ControlFailure& failure) {
        return ControlResponse(request.id, std::nullopt, safeError(failure), std::nullopt);
    };
    auto arguments = MCPControlArguments::make(request.tool, request.arguments);
    if (!arguments) return fail(arguments.error());
    auto context = authorize(request, *arguments, true);
    if (!context) return fail(context.error());
    auto answer = [&](JSONValue result) {
        return ControlResponse(request.id, std::move(result), std::nullopt, usageGuideRevision(context->caller));
    };

    if (VelmarControl::isReadOnly(request.tool) && context->rule == ControlRule::allow) {
        auto result = read(request, *arguments, *context);
        if (!result) return fail(result.error());
        // The context is checked again after the read, since it may have changed meanwhile; the
        // result is then discarded rather than returned.
        if (auto valid = validateEffect(*context, request, false); !valid) return fail(valid.error());
        return answer(std::move(*result));
    }

    auto replayed = replay(request, context->caller, *arguments);
    if (!replayed) return fail(replayed.error());
    if (*replayed) {
        auto readable = readableOperationResult(**replayed, *context);
        if (!readable) return fail(readable.error());
        // Authorization is repeated before an earlier result is released, and it must still
        // resolve to the same caller as at the start.
        auto again = authorize(request, *arguments, true);
        if (!again) return fail(again.error());
        if (!(again->caller == context->caller)) return fail(ControlFailure("revoked", "Launch identity changed"));
        return answer(std::move(*readable));
    }

    auto key = arguments->string("idempotencyKey", false, 16000);
    if (!key) return fail(key.error());
    const auto now = clock_();
    ControlOperation operation;
    // The operation takes the request's id, so the store, pending_ and the settings entry all
    // share one key, which decide() and withdraw() rely on.
    operation.id = request.id;
    operation.caller = context->caller;
    operation.tool = request.tool;
    operation.arguments = request.arguments;
    operation.createdAt = now;
    operation.expiresAt = now.addingSeconds(approvalLifetime);
    operation.idempotencyKey = *key;
    operation.status = ControlOperationStatus::pending;

    if (context->rule == ControlRule::ask) {
        // The order matters. reconcileApprovals() withdraws a pending entry that has no stored
        // operation, so the save comes first; decide() ignores an id missing from pending_, so the
        // map is filled before the user can see the entry.
        if (auto saved = stores_.operations->save(operation); !saved) return fail(saved.error());
        {
            std::lock_guard lock(mutex_);
            pending_[request.id] = request;
        }
        auto entry = presentation(operation, *arguments, *context);
        onMain([&] {
            auto list = settings_.pending();
            list.push_back(entry);
            settings_.setPending(std::move(list));
        });
        audit(operation, "approval_required");
        // The caller gets approval_required at once; no worker stays blocked until the user
        // decides.
        return answer(operationResult(operation));
    }
    auto performed = perform(operation, request, *arguments, false);
    if (!performed) return fail(performed.error());
    return answer(operationResult(*performed));
}

// Approvals

void MCPControlHost::removePresentation(const VelmarCore::UUID& id) {
    onMain([&] {
        auto list = settings_.pending();
        if (std::erase_if(list, [&](const auto& entry) { return entry.id == id; }) > 0)
            settings_.setPending(std::move(list));
    });
}

void MCPControlHost::withdrawGrant(const VelmarCore::UUID& grantID) {
    onMain([&] {
        settings_.revokeGrant(grantID);
        (void)settings_.flushPermissions();
    });
}

void MCPControlHost::failDecision(ControlOperation operation, const ControlFailure& failure,
                                  const std::optional<VelmarCore::UUID>& grantID) {
    // Only a grant created by this same decision is passed in, so a failure takes back what was
    // just remembered and leaves older grants alone.
    if (grantID) withdrawGrant(*grantID);
    operation.status = ControlOperationStatus::expired;
    operation.result.reset();
    operation.error = safeError(failure);
    (void)stores_.operations->save(operation);
    audit(operation, "revoked");
}

void MCPControlHost::decide(const VelmarCore::UUID& id, MCPApprovalDecision decision) {
    ControlRequest request;
    {
        std::lock_guard lock(mutex_);
        // Taking the entry out under the lock settles races: a second decision or a concurrent
        // withdrawal finds nothing and returns.
        auto found = pending_.find(id);
        if (found == pending_.end()) return;
        request = found->second;
        pending_.erase(found);
    }
    removePresentation(id);
    auto stored = stores_.operations->get(id);
    if (!stored || !*stored || (*stored)->status != ControlOperationStatus::pending) return;
    ControlOperation operation = **stored;
    std::optional<VelmarCore::UUID> grantID;
    // The limit itself counts as expired: with an expiry of 100, a clock at 99 passes and one at
    // 100 does not.
    auto expired = [&] { return !(operation.expiresAt > clock_()); };
    auto fail = [&](const ControlFailure& failure) { failDecision(operation, failure, grantID); };
    const ControlFailure expiry("expired", "This approval expired");

    if (expired()) return fail(expiry);
    auto arguments = MCPControlArguments::make(request.tool, request.arguments);
    if (!arguments) return fail(arguments.error());
    if (auto checked = authorize(request, *arguments, false); !checked) return fail(checked.error());

    if (decision == MCPApprovalDecision::reject) {
        operation.status = ControlOperationStatus::denied;
        operation.error = ControlError("denied", "The user declined this operation");
        // If the denial cannot be saved, the operation is put back to pending and goes through
        // failDecision(), which records it as expired with the save error.
        if (auto saved = stores_.operations->save(operation); !saved) {
            operation.status = ControlOperationStatus::pending;
            operation.error.reset();
            return fail(saved.error());
        }
        audit(operation, "rejected");
        return;
    }
    // Waits for another effect to finish. The approval's lifetime keeps running meanwhile, hence
    // the second expiry check after the loop.
    while (effectInFlight() && accepting() && !expired()) {
        if (taskCancelled()) return fail(ControlFailure("unavailable", "Velmarix is closing"));
        std::this_thread::sleep_for(std::chrono::duration<double>(decisionPollInterval));
    }
    if (expired()) return fail(expiry);
    if (decision == MCPApprovalDecision::allowOnce) {
        audit(operation, "approved");
    } else {
        // The wait may have been long, so the caller and target are resolved afresh before a
        // lasting grant is built from them.
        auto context = authorize(request, *arguments, false);
        if (!context) return fail(context.error());
        if (auto valid = validateEffect(*context, request, true); !valid) return fail(valid.error());
        std::optional<VelmarCore::UUID> targetAgent;
        if (context->targetSession) targetAgent = context->targetSession->id();
        bool covered = false;
        // If an existing grant already covers this caller, tool and target, none is added and
        // grantID stays empty, so a later failure cannot revoke the older one.
        for (const auto& grant : settingsView().value.grants)
            if (grant.matches(context->caller, request.tool, context->target.id(), targetAgent)) {
                covered = true;
                break;
            }
        if (!covered) {
            VelmarControl::ControlPermissionGrant grant(VelmarCore::UUID::random(), context->caller, request.tool,
                                                        context->target.id(), targetAgent);
            bool remembered = false;
            // When the host is closing the lambda may never run; remembered then stays false and
            // is treated as a failed save.
            onMain([&] { remembered = settings_.remember(grant); });
            if (!remembered) return fail(ControlFailure("unavailable", "The remembered approval could not be saved"));
            grantID = grant.id;
        }
        if (expired()) return fail(expiry);
        audit(operation, "approved_always");
    }
    auto performed = perform(operation, request, *arguments, true);
    if (!performed) return fail(performed.error());
    // perform() can return an operation that did not complete without reporting a failure, so the
    // new grant is kept only after a completed one.
    if (performed->status != ControlOperationStatus::completed && grantID) withdrawGrant(*grantID);
}

void MCPControlHost::withdraw(const VelmarCore::UUID& id, const ControlFailure& failure) {
    {
        // A pass and stop() may reconcile the same entry at once: only the
        // one that takes it from the map ends it, so it is saved and audited once.
        std::lock_guard lock(mutex_);
        if (pending_.erase(id) == 0) return;
    }
    removePresentation(id);
    auto stored = stores_.operations->get(id);
    if (!stored || !*stored) return;
    ControlOperation operation = **stored;
    // An operation that has already left the pending state keeps its recorded outcome.
    if (operation.status != ControlOperationStatus::pending) return;
    operation.status = ControlOperationStatus::expired;
    operation.error = safeError(failure);
    operation.result.reset();
    (void)stores_.operations->save(operation);
    audit(operation, "revoked");
}

void MCPControlHost::reconcileApprovals() {
    std::map<VelmarCore::UUID, ControlRequest> snapshot;
    {
        std::lock_guard lock(mutex_);
        // Working on a copy keeps mutex_ free during store access and authorization, and lets
        // withdraw() lock it and erase entries while the loop goes on.
        snapshot = pending_;
    }
    for (const auto& [id, request] : snapshot) {
        {
            std::lock_guard lock(mutex_);
            if (!pending_.contains(id)) continue;  // decided meanwhile
        }
        auto stored = stores_.operations->get(id);
        if (!stored) {
            withdraw(id, stored.error());
            continue;
        }
        // A missing operation is treated like an expired one, since there is nothing left to
        // approve.
        if (!*stored || !((*stored)->expiresAt > clock_())) {
            withdraw(id, ControlFailure("expired", "Approval expired"));
            continue;
        }
        auto arguments = MCPControlArguments::make(request.tool, request.arguments);
        if (!arguments) {
            withdraw(id, arguments.error());
            continue;
        }
        // An approval ends as soon as its request would no longer be authorized, without waiting
        // for the expiry or a decision.
        if (auto context = authorize(request, *arguments, false); !context) withdraw(id, context.error());
    }
}

}  // namespace Velmarix
