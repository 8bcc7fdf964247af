/*
 * Keeps a list of unresolved toasts, which record holds to one per session, beside a queue of
 * those on screen, and reports changes through signals and callbacks. synchronize feeds in pending
 * questions and observe the agents' statuses; both go through record, while dismiss, hideToast and
 * the expiry timer take toasts away. Loading and saving run on a worker thread: saves work on
 * copies, and loaded state comes back through the executor. A weak pointer lets late callbacks
 * notice that the center has gone.
 */
#include "VelmarNotifications/AgentToastCenter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>

#include "VelmarNotifications/NotificationArchive.h"

namespace VelmarNotifications {

// Runs archive calls one after another, in the order they were started, away
// from the main thread. When it goes, it finishes the call under way and the
// calls still queued, except that of the queued saves only the newest is
// written: each save carries the whole state, so the older ones would only
// hold up the end of the program.
class AgentToastCenter::ArchiveWorker {
public:
    ArchiveWorker() : thread_([this] { run(); }) {}
    ~ArchiveWorker() {
        std::deque<Work> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Made anew: an erase inside a deque invalidates every iterator
            // into it, the one to the newest save included.
            const auto newest = std::find_if(work_.rbegin(), work_.rend(), [](const Work& w) { return w.isSave; });
            const Work* keep = newest == work_.rend() ? nullptr : &*newest;
            std::deque<Work> kept;
            // With save 1, load, save 2 queued, load and save 2 are kept in their order and save 1
            // is dropped.
            for (auto& w : work_) (!w.isSave || &w == keep ? kept : dropped).push_back(std::move(w));
            work_.swap(kept);
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> work) { enqueue({std::move(work), false}); }
    void postSave(std::function<void()> save) { enqueue({std::move(save), true}); }

private:
    struct Work {
        std::function<void()> run;
        bool isSave = false;
    };
    void enqueue(Work work) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    void run() {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
                // The queue can be empty here only when stopping, so the calls the destructor kept
                // are all run first.
                if (work_.empty()) return;
                next = std::move(work_.front().run);
                work_.pop_front();
            }
            next();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> work_;
    bool stopping_ = false;
    // Declared last because the thread starts in the constructor and uses the members above, which
    // must exist by then.
    std::thread thread_;
};

namespace {

using ToastSignature = std::vector<std::tuple<UUID, AgentStatus, std::optional<QuestionRequest>>>;

// What counts as a change: the order, id, status and question of the toasts, not their project or
// session data.
ToastSignature signature(const std::vector<AgentToast>& toasts) {
    ToastSignature s;
    s.reserve(toasts.size());
    for (const auto& t : toasts) s.emplace_back(t.id, t.status, t.question);
    return s;
}

bool isEvent(AgentStatus status) { return status == AgentStatus::question || status == AgentStatus::completed; }

}  // namespace

// Notes the observable values when the outermost operation starts and
// signals those that differ when it ends.
class AgentToastCenter::ChangeScope {
public:
    explicit ChangeScope(AgentToastCenter& center) : center_(center) {
        // A nested scope notes nothing: dismiss called from observe leaves the signals to
        // observe's own scope.
        if (center_.changeDepth_++ > 0) return;
        visible_ = signature(center_.visible());
        pending_ = center_.pendingCount();
        unresolved_ = signature(center_.unresolved_);
    }
    ~ChangeScope() {
        // The depth is back at zero before signals go out, so an operation called by a listener
        // opens an outermost scope of its own.
        if (--center_.changeDepth_ > 0) return;
        if (signature(center_.visible()) != visible_) center_.visibleChanged.emit();
        if (center_.pendingCount() != pending_) center_.pendingCountChanged.emit();
        if (signature(center_.unresolved_) != unresolved_) center_.unresolvedChanged.emit();
    }

private:
    AgentToastCenter& center_;
    ToastSignature visible_;
    std::size_t pending_ = 0;
    ToastSignature unresolved_;
};

AgentToastCenter::AgentToastCenter(VelmarPlatform::Executor& executor, int limit, double lifetime, WallClock wallClock)
    : executor_(executor),
      wallClock_(wallClock ? std::move(wallClock) : WallClock(&VelmarCore::Date::now)),
      queue_(limit, lifetime),
      alive_(std::make_shared<AgentToastCenter*>(this)) {}

AgentToastCenter::~AgentToastCenter() {
    if (timer_ != 0) executor_.cancel(timer_);
    // From here the weak pointers in posted callbacks no longer lock, so a load that ends while
    // the worker is joined cannot reach this object.
    alive_.reset();
    worker_.reset();  // the newest state still lands
}

// ---- private steps ----------------------------------------------------------

void AgentToastCenter::record(AgentToast toast, bool showToast, bool deliverEvent) {
    const UUID sessionID = toast.session.id();
    auto current = std::find_if(unresolved_.begin(), unresolved_.end(),
                                [&](const AgentToast& t) { return t.session.id() == sessionID; });
    const bool hasCurrent = current != unresolved_.end();
    const std::optional<AgentStatus> currentStatus = hasCurrent ? std::optional(current->status) : std::nullopt;
    const bool sameStatus = currentStatus == toast.status;
    bool accountedBefore = false;
    // A request counts as accounted for from its first record, delivered or not, and later records
    // of it are not delivered.
    if (toast.question) accountedBefore = !accountedQuestionRequests_.insert(toast.question->id).second;

    std::vector<UUID> replaced;
    for (const auto& t : unresolved_)
        if (t.session.id() == sessionID) replaced.push_back(t.id);
    for (const auto& id : replaced) queue_.dismiss(id, now());
    std::erase_if(unresolved_, [&](const AgentToast& t) { return t.session.id() == sessionID; });
    if (currentStatus && *currentStatus != toast.status && onResolved) onResolved(sessionID);

    unresolved_.insert(unresolved_.begin(), toast);
    if (showToast) queue_.enqueue(toast, now());
    persist();
    // If the status reported the question first and the request follows, sameStatus is true and
    // onDelivery is not called a second time.
    if (deliverEvent && !sameStatus && !accountedBefore && isEvent(toast.status) && onDelivery) onDelivery(toast);
}

void AgentToastCenter::persist() {
    if (!persistence_ || !worker_) return;
    NotificationSnapshot snapshot{unresolved_, acknowledged_};
    // Requests are taken out of the copy only, so a question read back from the archive is a
    // placeholder.
    for (auto& t : snapshot.notifications) t.question.reset();
    worker_->postSave([archive = persistence_, snapshot = std::move(snapshot)] { archive->save(snapshot); });
}

// Keeps one timer for the queue's next expiry: with 105 next and 100 now, the delay is 5. A timer_
// of 0 means none is set.
void AgentToastCenter::scheduleExpiry() {
    if (timer_ != 0) executor_.cancel(timer_);
    timer_ = 0;
    auto next = queue_.nextExpiry();
    if (!next) return;
    std::weak_ptr<AgentToastCenter*> weak = alive_;
    timer_ = executor_.postAfter(*next - now(), [weak] {
        if (auto alive = weak.lock()) (*alive)->expiryFired();
    });
}

void AgentToastCenter::expiryFired() {
    ChangeScope scope(*this);
    // This timer has run, so scheduleExpiry must not cancel it.
    timer_ = 0;
    // A copy, because expire changes the list. Comparing the two finds the toasts that ran out;
    // they leave the screen but stay in unresolved_.
    const std::vector<AgentToast> kept = queue_.visible();
    queue_.expire(now());
    for (const auto& toast : kept) {
        const bool stillVisible = std::any_of(queue_.visible().begin(), queue_.visible().end(),
                                              [&](const AgentToast& t) { return t.id == toast.id; });
        if (stillVisible || !toast.question || toast.question->retainsAnswer()) continue;
        if (onQuestionDismissed) onQuestionDismissed(*toast.question);
    }
    scheduleExpiry();
}

// ---- operations -------------------------------------------------------------

void AgentToastCenter::restore(const std::filesystem::path& file, std::function<void()> completion) {
    restore(std::make_shared<NotificationArchive>(file), std::move(completion));
}

// Loads on the worker and applies the result on the executor. The loaded lists replace the present
// ones, so this comes before the first synchronize or observe. Restored toasts are not put on
// screen.
void AgentToastCenter::restore(std::shared_ptr<NotificationArchive> archive, std::function<void()> completion) {
    persistence_ = std::move(archive);
    if (!worker_) worker_ = std::make_unique<ArchiveWorker>();
    std::weak_ptr<AgentToastCenter*> weak = alive_;
    // Captured by itself so the worker need not touch the center, which may be going away; the
    // executor must outlive the worker.
    auto& executor = executor_;
    worker_->post([archive = persistence_, weak, &executor, completion = std::move(completion)]() mutable {
        auto loaded = archive->load();
        executor.post([weak, loaded = std::move(loaded), completion = std::move(completion)]() mutable {
            auto alive = weak.lock();
            if (!alive) return;
            if (loaded) {
                AgentToastCenter& center = **alive;
                ChangeScope scope(center);
                center.unresolved_ = std::move(loaded->notifications);
                center.acknowledged_ = std::move(loaded->acknowledged);
            }
            if (completion) completion();
        });
    });
}

// Worker calls run in order, so the one posted here comes after the saves queued before it.
// Without a worker, completion runs at once, inside this call.
void AgentToastCenter::flush(std::function<void()> completion) {
    if (!worker_) {
        if (completion) completion();
        return;
    }
    std::weak_ptr<AgentToastCenter*> weak = alive_;
    auto& executor = executor_;
    worker_->post([weak, &executor, completion = std::move(completion)]() mutable {
        executor.post([weak, completion = std::move(completion)] {
            if (weak.lock() && completion) completion();
        });
    });
}

void AgentToastCenter::synchronize(const std::vector<QuestionRequest>& questions,
                                   const std::vector<VelmarProject>& projects) {
    ChangeScope scope(*this);
    std::set<UUID> pendingIDs;
    for (const auto& q : questions) pendingIDs.insert(q.id);

    for (std::size_t i = 0; i < unresolved_.size(); ++i) {
        auto& toast = unresolved_[i];
        if (!toast.question || pendingIDs.contains(toast.question->id)) continue;
        // The toast leaves the screen but stays unresolved without its request, until its status
        // changes or it is dismissed.
        queue_.dismiss(toast.id, now());
        toast.question.reset();
    }
    std::erase_if(seenQuestions_, [&](const UUID& id) { return !pendingIDs.contains(id); });

    for (const auto& request : questions) {
        auto carrying = std::find_if(unresolved_.begin(), unresolved_.end(), [&](const AgentToast& t) {
            return t.question && t.question->id == request.id;
        });
        if (carrying != unresolved_.end()) {
            if (!(*carrying->question == request)) {
                carrying->question = request;
                queue_.refreshQuestion(request);
            }
            continue;
        }
        // A request may stay pending after its toast was dismissed; it must not pop up again.
        if (seenQuestions_.contains(request.id)) continue;
        // Skipped requests are not marked as seen, so a renewed copy with a later expiry still
        // gets its toast. An expiry equal to the present time is already too late.
        if (!(request.expiresAt > wallClock_()) || !request.isValid()) continue;
        const VelmarProject* project = nullptr;
        const AgentSession* session = nullptr;
        for (const auto& p : projects) {
            for (const auto& s : p.sessions)
                if (s.id() == request.agentID) {
                    project = &p;
                    session = &s;
                    break;
                }
            if (project) break;
        }
        if (!project) continue;
        seenQuestions_.insert(request.id);
        queue_.removeQuestionPlaceholder(session->id());
        // The toast shows in any case, but onDelivery stays quiet until observe has seen the
        // project once.
        record(AgentToast(*project, *session, AgentStatus::question, request), true,
               tracker_.initialized().contains(project->id()));
    }
    scheduleExpiry();
}

void AgentToastCenter::observe(const VelmarProject& project, const AgentStatuses& statuses) {
    ChangeScope scope(*this);
    const auto events = tracker_.observe(project, statuses);

    std::vector<AgentToast> ofProject;
    for (const auto& t : unresolved_)
        if (t.project.id() == project.id()) ofProject.push_back(t);
    for (const auto& toast : ofProject) {
        auto entry = statuses.find(toast.session.tmuxName());
        // An unknown status proves nothing and keeps the toast; a session with no entry at all
        // loses it.
        if (entry == statuses.end() || (entry->second != AgentStatus::unknown && entry->second != toast.status))
            dismiss(toast.id, true);
    }

    for (const auto& session : project.sessions) {
        if (session.isTerminal()) continue;
        auto entry = statuses.find(session.tmuxName());
        if (entry == statuses.end() || entry->second == AgentStatus::unknown) continue;
        const AgentStatus status = entry->second;
        auto acknowledgement = acknowledged_.find(session.id());
        // The acknowledgement covers one completion: once the status moves on, a later completed
        // is news again.
        if (acknowledgement != acknowledged_.end() && acknowledgement->second != status) {
            acknowledged_.erase(acknowledgement);
            persist();
        }
        if (!isEvent(status)) continue;
        if (auto a = acknowledged_.find(session.id()); a != acknowledged_.end() && a->second == status) continue;
        // Also keeps a toast that carries a request from being replaced by a bare placeholder.
        if (std::any_of(unresolved_.begin(), unresolved_.end(), [&](const AgentToast& t) {
                return t.session.id() == session.id() && t.status == status;
            }))
            continue;
        auto event = std::find_if(events.begin(), events.end(),
                                  [&](const AgentToast& t) { return t.session.id() == session.id(); });
        const bool fromEvent = event != events.end();
        // Without an event, as on the first sight of a project, the toast joins the unresolved
        // list silently.
        record(fromEvent ? *event : AgentToast(project, session, status), fromEvent, fromEvent);
    }
    scheduleExpiry();
}

void AgentToastCenter::reconcileProjects(const std::vector<VelmarProject>& projects) {
    ChangeScope scope(*this);
    std::set<UUID> known;
    for (const auto& p : projects) known.insert(p.id());
    const std::vector<AgentToast> before = unresolved_;
    for (const auto& toast : before)
        if (!known.contains(toast.project.id())) dismiss(toast.id, true);
}

// Takes the toast off the screen and out of the unresolved list. With answered false, a question's
// request is also passed to onQuestionDismissed.
void AgentToastCenter::dismiss(const UUID& id, bool answered) {
    ChangeScope scope(*this);
    std::optional<AgentToast> found;
    if (auto it = std::find_if(unresolved_.begin(), unresolved_.end(), [&](const AgentToast& t) { return t.id == id; });
        it != unresolved_.end())
        found = *it;
    if (found && found->question) {
        if (answered) {
            // Forgetting the id lets synchronize raise the same request again while it is still
            // pending.
            if (found->question->retainsAnswer()) seenQuestions_.erase(found->question->id);
        } else if (onQuestionDismissed) {
            onQuestionDismissed(*found->question);
        }
    }
    queue_.dismiss(id, now());
    std::erase_if(unresolved_, [&](const AgentToast& t) { return t.id == id; });
    persist();
    if (found && onResolved) onResolved(found->session.id());
    scheduleExpiry();
}

// Only takes the toast off the screen; unlike with dismiss, it stays unresolved, so nothing is
// saved and onResolved is not called.
void AgentToastCenter::hideToast(const UUID& id) {
    ChangeScope scope(*this);
    auto it = std::find_if(unresolved_.begin(), unresolved_.end(), [&](const AgentToast& t) { return t.id == id; });
    if (it != unresolved_.end() && it->question && !it->question->retainsAnswer() && onQuestionDismissed) {
        const QuestionRequest request = *it->question;
        onQuestionDismissed(request);
    }
    queue_.dismiss(id, now());
    scheduleExpiry();
}

void AgentToastCenter::acknowledge(const UUID& id) {
    ChangeScope scope(*this);
    auto it = std::find_if(unresolved_.begin(), unresolved_.end(), [&](const AgentToast& t) { return t.id == id; });
    if (it == unresolved_.end() || it->status != AgentStatus::completed) return;
    // Must come before dismiss: the save made there then includes it, and the next observe does
    // not record the same completion again.
    acknowledged_[it->session.id()] = AgentStatus::completed;
    dismiss(id, true);
}

}  // namespace VelmarNotifications
