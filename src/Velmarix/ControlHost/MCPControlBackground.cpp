// The once-a-second background pass: it settles tasks whose worker is gone,
// brings the event store in line with the ledger, lists every pending item
// with its state, offers each live launch its deliverable events as a frame,
// hands those of Codex sessions to native delivery and removes the files of
// launches that are no longer current.
#include <algorithm>

#include "Velmarix/ControlHost/MCPControlHost.h"

namespace Velmarix {

using VelmarControl::ControlBackgroundEvent;
using VelmarControl::ControlBackgroundMode;
using VelmarControl::ControlBackgroundRegistration;
using VelmarControl::ControlCaller;
using VelmarControl::ControlFailure;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// Seconds, tested twice: since the worker was first found missing and since the task last changed.
// First missed at 10 with the task last changed at 9, it is left alone at 12 (2 is below 3) and
// may be failed at 13.
constexpr double missingWorkerGrace = 3.0;
// Upper limit for one native delivery. With 25 events not yet accepted, the first 20 go out and
// the other 5 wait for a later pass.
constexpr std::size_t nativeBatch = 20;
constexpr const char* endedWorker =
    "The worker ended before reporting this task's result. Inspect the resource before assigning another task.";

}  // namespace

// Runs in a fixed order: settle tasks, reconcile the store, walk the sessions, publish the item
// list, clean up. A store error ends the pass at once, so the list and the clean-up at the end
// work only on a completed walk.
MCPControlHost::Result<void> MCPControlHost::reconcileBackground() {
    auto view = settingsView();
    if (!accepting() || !ready() || !view.value.enabled || !view.loaded || view.errorKey || !view.backgroundLoaded ||
        view.backgroundErrorKey) {
        // With control off or its settings not usable, running deliveries are cancelled and frames
        // cleared, but the event store is left as it is. This counts as success, not as an error.
        cancelBackgroundWork();
        clearBackgroundFrames();
        return {};
    }
    if (auto recovered = recoverConsumedBackground(); !recovered) return recovered;
    const auto mode = view.backgroundMode;
    // The other modes stop native deliveries, yet the pass goes on so that pending items are still
    // listed, as disabled or notify_only.
    if (mode != ControlBackgroundMode::automatic) cancelBackgroundWork();
    // This snapshot serves only the check for ended workers. That check can fail tasks in the
    // ledger, so everything after it uses a second snapshot.
    auto first = stores_.ledger->backgroundSnapshot();
    if (!first) return std::unexpected(first.error());
    auto projects = inventory();
    if (!projects) return std::unexpected(projects.error());
    if (auto checked = detectEndedWorkers(first->tasks, *projects); !checked) return checked;
    // Read before the snapshot it is passed with. Swapping the two steps could pair older tasks
    // and messages with a newer store version.
    const auto version = stores_.background->reconciliationVersion();
    auto second = stores_.ledger->backgroundSnapshot();
    if (!second) return std::unexpected(second.error());
    if (auto reconciled = stores_.background->reconcile(second->tasks, second->messages, version); !reconciled)
        return reconciled;
    // Runs again after reconciling, so that the pending list below is read after recovery and not
    // before it.
    if (auto recovered = recoverConsumedBackground(); !recovered) return recovered;
    auto pending = stores_.background->pending();
    if (!pending) return std::unexpected(pending.error());
    std::set<UUID> pendingIDs;
    for (const auto& record : *pending) pendingIDs.insert(record.event.id);
    if (auto owner = workspace()) owner->backgroundCleanup(pendingIDs);

    const auto& tasks = second->tasks;
    // Persona policies below come from this newer view, while mode keeps the value read at the
    // start, so one pass works under a single mode.
    view = settingsView();
    std::vector<MCPBackgroundPresentation> items;
    // Holds only launches that pass the identity checks below. The clean-up at the end is given
    // this set, so a launch skipped by those checks is not counted as current.
    std::set<UUID> currentLaunches;
    for (const auto& project : *projects) {
        for (const auto& session : project.sessions) {
            if (session.isTerminal()) continue;
            auto read = stores_.credentials->currentCaller(session.id());
            if (!read) return std::unexpected(read.error());
            if (!*read) continue;
            const ControlCaller caller = **read;
            // The stored caller must still agree with the session's project, persona and harness.
            // A session without a harness of its own is compared with the project's harness.
            if (caller.projectID != project.id() || caller.personaID != session.personaID() ||
                caller.harnessID != session.harnessID().value_or(project.harnessID()))
                continue;
            // A caller whose persona is no longer in the project is skipped here, before it can
            // enter currentLaunches.
            if (caller.personaID && std::none_of(project.personas.begin(), project.personas.end(),
                                                 [&](const auto& persona) { return persona.id() == *caller.personaID; }))
                continue;
            currentLaunches.insert(caller.launchID);
            std::vector<ControlBackgroundEvent> mine;
            std::set<UUID> mineIDs;
            for (const auto& record : *pending)
                if (record.recipient.matches(caller)) {
                    mine.push_back(record.event);
                    mineIDs.insert(record.event.id);
                }
            auto& mailbox = *stores_.backgroundMailbox;
            // Given only the ids still pending for this caller, and run before accepted is read
            // below, so the states are worked out from the pruned record.
            if (auto pruned = mailbox.pruneAccepted(caller, mineIDs); !pruned) return pruned;
            auto clear = [&]() -> Result<void> { return mailbox.clear(caller); };
            // A suppressed session loses its frame and its events are also left out of the item
            // list, because the states are worked out further down.
            if (backgroundSuppressed(session.id()) || mine.empty()) {
                if (auto cleared = clear(); !cleared) return cleared;
                continue;
            }
            auto registration = mailbox.registration(caller);
            if (!registration) return std::unexpected(registration.error());
            auto accepted = mailbox.accepted(caller);
            if (!accepted) return std::unexpected(accepted.error());
            std::set<UUID> attempted;
            // For other transports the set stays empty, so the state "submitted" can appear only
            // with the conversation inbox.
            if (*registration && (*registration)->transport == "claude_inbox" && stores_.claudeInbox) {
                auto tried = stores_.claudeInbox->attempted(caller);
                if (!tried) return std::unexpected(tried.error());
                attempted = std::move(*tried);
            }
            std::set<std::string> live;
            // A failed lookup leaves the set empty instead of ending the pass. The session then
            // counts as not live and its events are shown as unavailable.
            if (*registration && mode == ControlBackgroundMode::automatic)
                if (auto names = active(project)) live = std::move(*names);
            const bool isLive = live.contains(session.tmuxName());
            std::set<UUID> unavailable;
            {
                // Delivery tasks change this set under the same mutex. Copying it lets the loop
                // below run without holding the lock.
                std::lock_guard lock(mutex_);
                unavailable = backgroundNativeUnavailable_;
            }
            std::optional<VelmarControl::ControlPersonaPolicy> policy;
            if (caller.personaID) {
                auto found = view.value.personaPolicies.find(*caller.personaID);
                if (found != view.value.personaPolicies.end()) policy = found->second;
            }
            std::vector<ControlBackgroundEvent> deliverable;
            for (const auto& event : mine) {
                std::string state;
                bool canDeliver = false;
                // A persona without a policy entry is treated like one with coordination switched
                // off. A caller without a persona skips this test.
                if (caller.personaID && (!policy || !policy->coordinationEnabled)) {
                    state = "disabled";
                } else if (!backgroundReadAllowed(event, caller, tasks)) {
                    state = "disabled";
                } else if (mode == ControlBackgroundMode::off) {
                    state = "disabled";
                } else if (mode == ControlBackgroundMode::notifyOnly) {
                    state = "notify_only";
                } else if (!isLive || !*registration) {
                    state = "unavailable";
                } else {
                    // The state is only a label here: an event marked unavailable after a failed
                    // native delivery stays deliverable and is tried again. The first match wins,
                    // so an id that is both accepted and unavailable shows as "queued".
                    canDeliver = true;
                    state = accepted->contains(event.id)    ? "queued"
                            : attempted.contains(event.id)  ? "submitted"
                            : unavailable.contains(event.id) ? "unavailable"
                                                             : "waiting";
                }
                if (canDeliver) deliverable.push_back(event);
                items.push_back({event.id, project.agentName(session), project.name(), event.kind, state});
            }
            // The lookups above take time, so the caller is read again. If it is gone or differs,
            // the frame is cleared rather than filled for a launch that has changed.
            auto again = stores_.credentials->currentCaller(session.id());
            if (!again) return std::unexpected(again.error());
            if (!*again || !(**again == caller)) {
                if (auto cleared = clear(); !cleared) return cleared;
                continue;
            }
            // isLive can be true only with a registration and in automatic mode. Passing this test
            // is therefore what makes it valid to dereference registration below.
            if (!backgroundDeliveryAllowed(caller) || !isLive) {
                if (auto cleared = clear(); !cleared) return cleared;
                continue;
            }
            std::vector<ControlBackgroundEvent> batch;
            for (const auto& event : deliverable)
                if (backgroundReadAllowed(event, caller, tasks)) batch.push_back(event);
            // The frame offers what the launch has not taken: an accepted
            // event, or one the conversation inbox already tried, is hidden
            // by the helper's side and would crowd out newer ones.
            const bool claude = (*registration)->transport == "claude_inbox";
            std::vector<ControlBackgroundEvent> offered;
            for (const auto& event : batch) {
                // Counts offered events, not examined ones. Skipped events use up no room, and an
                // empty list is still published, which replaces what the frame held before.
                if (offered.size() == VelmarControl::ControlBackgroundMailbox::maximumFrameEvents) break;
                if (accepted->contains(event.id) || (claude && attempted.contains(event.id))) continue;
                offered.push_back(event);
            }
            if (auto published = mailbox.publish(caller, offered, clock_()); !published) return published;
            // Checked once more after publishing, since the caller or its permissions may have
            // changed meanwhile. One event of the batch that may no longer be read is enough to
            // withdraw the whole frame.
            auto third = stores_.credentials->currentCaller(session.id());
            if (!third) return std::unexpected(third.error());
            if (!*third || !(**third == caller) || !backgroundDeliveryAllowed(caller) ||
                !std::all_of(batch.begin(), batch.end(),
                             [&](const auto& event) { return backgroundReadAllowed(event, caller, tasks); })) {
                if (auto cleared = clear(); !cleared) return cleared;
                continue;
            }
            // Passes the full batch rather than the offered events, because startNativeDelivery
            // does its own filtering and applies its own limit.
            if ((*registration)->transport == "codex_queue")
                startNativeDelivery(session, caller, **registration, project, batch, *accepted, tasks);
        }
    }

    // The list is replaced in one step on the main thread. A pass that ended early with an error
    // leaves the previous list in place.
    onMain([&] { settings_.pendingBackground.set(std::move(items)); });
    std::set<UUID> sessionIDs;
    for (const auto& project : *projects)
        for (const auto& session : project.sessions) sessionIDs.insert(session.id());
    {
        std::lock_guard lock(mutex_);
        // Both sets are cut down to ids that still exist; otherwise settled events and removed
        // sessions would pile up in them.
        std::erase_if(backgroundNativeUnavailable_, [&](const UUID& event) { return !pendingIDs.contains(event); });
        std::erase_if(backgroundSuppressedSessions_, [&](const UUID& session) { return !sessionIDs.contains(session); });
    }
    // Must come after the whole walk: with a half-filled set, launches not yet visited would look
    // as if they were no longer current.
    if (auto cleaned = stores_.backgroundMailbox->cleanup(currentLaunches); !cleaned) return cleaned;
    if (stores_.claudeInbox)
        if (auto cleaned = stores_.claudeInbox->cleanup(currentLaunches, pendingIDs); !cleaned) return cleaned;
    return {};
}

// Compares the running tasks with the live session names of their projects. A missing worker is
// first only noted with a time, and its task is failed by a later call once the grace has passed.
MCPControlHost::Result<void> MCPControlHost::detectEndedWorkers(const std::vector<ControlTask>& tasks,
                                                                const std::vector<VelmarProject>& projects) {
    const auto now = clock_();
    std::vector<const ControlTask*> running;
    for (const auto& task : tasks)
        if (task.status == ControlTaskStatus::running && task.assignedSessionID) running.push_back(&task);
    std::map<UUID, std::set<std::string>> live;
    for (const auto& project : projects) {
        if (std::none_of(running.begin(), running.end(), [&](const auto* t) { return t->projectID == project.id(); }))
            continue;
        // A project whose lookup fails gets no entry, and its tasks are skipped below. Not knowing
        // the live sessions must not count as the worker being gone.
        if (auto names = active(project)) live[project.id()] = std::move(*names);
    }
    for (const auto* task : running) {
        auto names = live.find(task->projectID);
        auto project = std::find_if(projects.begin(), projects.end(),
                                    [&](const auto& p) { return p.id() == task->projectID; });
        if (names == live.end() || project == projects.end()) continue;
        auto session = std::find_if(project->sessions.begin(), project->sessions.end(),
                                    [&](const auto& s) { return s.id() == *task->assignedSessionID; });
        if (session != project->sessions.end() && names->second.contains(session->tmuxName())) {
            // Seeing the worker again drops the noted time, so the grace starts over. Missing at
            // 10, seen at 11 and missing at 12 counts from 12.
            std::lock_guard lock(mutex_);
            backgroundMissingWorkers_.erase(task->id);
            continue;
        }
        VelmarCore::Date first = now;
        {
            std::lock_guard lock(mutex_);
            // try_emplace keeps an existing entry, so this yields the time of the first miss and
            // not of the latest one.
            first = backgroundMissingWorkers_.try_emplace(task->id, now).first->second;
        }
        if (now.secondsSince(first) < missingWorkerGrace || now.secondsSince(task->updatedAt) < missingWorkerGrace)
            continue;
        // The worker may have reported since the snapshot was taken. Without this fresh read a
        // finished task could be overwritten as failed.
        auto fresh = stores_.ledger->task(task->id, task->origin);
        if (!fresh) return std::unexpected(fresh.error());
        if (!*fresh || (*fresh)->status != ControlTaskStatus::running) continue;
        auto failed = stores_.ledger->updateTask(task->id, ControlTaskStatus::failed, std::string(endedWorker));
        if (!failed) return std::unexpected(failed.error());
        std::lock_guard lock(mutex_);
        backgroundMissingWorkers_.erase(task->id);
    }
    std::lock_guard lock(mutex_);
    // Drops the times of tasks that are no longer running, for example those that finished while
    // their worker was missing.
    std::erase_if(backgroundMissingWorkers_, [&](const auto& entry) {
        return std::none_of(running.begin(), running.end(), [&](const auto* t) { return t->id == entry.first; });
    });
    return {};
}

// Native delivery

void MCPControlHost::startNativeDelivery(const AgentSession& session, const ControlCaller& caller,
                                         const ControlBackgroundRegistration& registration,
                                         const VelmarProject& project, const std::vector<ControlBackgroundEvent>& events,
                                         const std::set<UUID>& accepted, const std::vector<ControlTask>& tasks) {
    // Accepted events are passed over without counting towards the limit, so they cannot keep
    // newer ones out of the batch.
    std::vector<ControlBackgroundEvent> batch;
    for (const auto& event : events) {
        if (batch.size() == nativeBatch) break;
        if (!accepted.contains(event.id)) batch.push_back(event);
    }
    if (batch.empty()) return;
    // Shared by the map entry and the task. It carries the cancel request, and its address tells
    // this delivery from a later one for the same session.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        // One delivery per session: if one is registered, this call returns and the events wait
        // for a later pass. The closing flags are tested first, so no entry is left behind at
        // shutdown.
        if (closing_ || stopped_ || !backgroundNativeWork_.try_emplace(session.id(), cancelled).second) return;
    }
    // Captures copies, since the references passed in belong to a pass that may be over before the
    // task runs.
    spawn([this, session, caller, registration, project, batch, tasks, cancelled] {
        // Must be called on each way out, or the session's entry would stay and block later
        // deliveries.
        auto end = [&](bool markUnavailable, const std::set<UUID>& delivered) {
            std::lock_guard lock(mutex_);
            if (markUnavailable)
                for (const auto& event : batch) backgroundNativeUnavailable_.insert(event.id);
            for (const auto& eventID : delivered) backgroundNativeUnavailable_.erase(eventID);
            auto entry = backgroundNativeWork_.find(session.id());
            // endNativeWork may have emptied the map and a newer delivery may have registered
            // since. Comparing the flag pointers keeps this task from removing that newer entry.
            if (entry != backgroundNativeWork_.end() && entry->second == cancelled) backgroundNativeWork_.erase(entry);
        };
        auto fresh = stores_.credentials->currentCaller(session.id());
        if (!fresh) return end(true, {});
        // A changed caller, a withdrawn permission or a cancel is not a delivery failure, so the
        // events are not marked unavailable.
        if (!*fresh || !(**fresh == caller) || !backgroundDeliveryAllowed(caller) || *cancelled || taskCancelled() ||
            !std::all_of(batch.begin(), batch.end(),
                         [&](const auto& event) { return backgroundReadAllowed(event, caller, tasks); }))
            return end(false, {});
        auto owner = workspace();
        if (!owner) return end(false, {});
        auto delivered = owner->backgroundDelivery(project, session, registration.endpoint, batch);
        if (!delivered) return end(true, {});
        std::vector<UUID> taken;
        for (const auto& event : batch)
            if (delivered->contains(event.id)) taken.push_back(event.id);
        // Recording what was taken is what makes later passes show these events as queued and
        // leave them out of the next batch.
        if (!taken.empty())
            if (auto recorded = stores_.backgroundMailbox->recordAccepted(caller, taken); !recorded)
                return end(true, {});
        end(false, *delivered);
    });
}

// Only raises the flag; the entry stays until the task ends. The task reads the flag once, before
// it hands over the batch, so a handover already under way is not stopped by it.
void MCPControlHost::cancelNativeDelivery(const UUID& sessionID) {
    std::lock_guard lock(mutex_);
    if (auto entry = backgroundNativeWork_.find(sessionID); entry != backgroundNativeWork_.end())
        *entry->second = true;
}

void MCPControlHost::cancelBackgroundWork() {
    std::lock_guard lock(mutex_);
    for (auto& [session, cancelled] : backgroundNativeWork_) *cancelled = true;
}

// Also empties the map, unlike cancelBackgroundWork. Tasks still finishing then find no entry of
// their own to remove.
void MCPControlHost::endNativeWork() {
    std::lock_guard lock(mutex_);
    for (auto& [session, cancelled] : backgroundNativeWork_) *cancelled = true;
    backgroundNativeWork_.clear();
}

// Counts registered entries, including cancelled deliveries that have not ended yet. After
// endNativeWork it is zero even if a task is still winding down.
std::size_t MCPControlHost::nativeDeliveriesRunning() const {
    std::lock_guard lock(mutex_);
    return backgroundNativeWork_.size();
}

}  // namespace Velmarix
