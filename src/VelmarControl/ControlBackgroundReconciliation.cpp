// Deriving background events from a snapshot of the ledger: for every
// watched task, the worker's wake-up, the origin's result, and the messages
// the two exchange about the task. The host's own task notices are never
// queued: the task events stand for them.
#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarControl/ControlTaskNotice.h"

namespace VelmarControl {

using VelmarCore::UUID;

namespace {

// The pointer refers into the given vector and is valid only as long as that vector is unchanged.
// Null means the snapshot does not hold the task.
const ControlTask* firstTask(const std::vector<ControlTask>& tasks, const UUID& id) {
    for (const auto& t : tasks)
        if (t.id == id) return &t;
    return nullptr;
}

// Leaves out the launch and the harness on purpose of matching: a message sent from a later launch
// of the same session still counts as coming from the task's origin.
bool sameIdentity(const ControlCaller& a, const ControlCaller& b) {
    return a.projectID == b.projectID && a.sessionID == b.sessionID && a.personaID == b.personaID;
}

// An assignment notice, also one sent under an earlier title of its task:
// such a notice carries its task's identifier and is marked as one.
bool assignmentNotice(const ControlMessage& m, const std::vector<ControlTask>& tasks) {
    if (m.notificationKind == ControlMessageNotificationKind::taskAssignment) return true;
    // Looks through the whole snapshot, not just watched tasks, so a notice for an unwatched task
    // is recognised too.
    for (const auto& t : tasks)
        if (m.id == t.id || m.body == taskAssignmentBody(t)) return true;
    return false;
}

}  // namespace

// Works on loaded records and saves once at the end, so a failed append returns before anything of
// this pass is stored. Repeated passes over the same snapshot add nothing while the earlier
// records are still there.
std::expected<void, ControlFailure> ControlBackgroundStore::reconcile(const std::vector<ControlTask>& tasks,
                                                                     const std::vector<ControlMessage>& messages,
                                                                     std::optional<std::uint64_t> version) {
    std::lock_guard lock(mutex_);
    // A snapshot taken under another version is dropped and reported as success. Without a version
    // the pass runs unconditionally.
    if (version && *version != readVersion_) return {};
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    Records& records = *loaded;
    bool changed = false;
    // Searches the live records, so it also sees what was appended earlier in this pass; two
    // watches on one task therefore do not queue the same event twice.
    const auto queued = [&](auto&& test) {
        for (const auto& r : records.events)
            if (test(r)) return true;
        return false;
    };
    const auto watched = [&](const UUID& taskID) {
        for (const auto& w : records.watches)
            if (w.taskID == taskID) return true;
        return false;
    };

    if (!tasks.empty()) {
        for (const auto& w : records.watches) {
            const ControlTask* t = firstTask(tasks, w.taskID);
            if (!t) continue;
            // The wake-up event gets a random identifier, so a duplicate can only be recognised by
            // its kind and task. While such a record exists, the task gets no second wake-up.
            if (w.notifyWorker && t->assignedSessionID && t->status == ControlTaskStatus::running &&
                !queued([&](const ControlBackgroundRecord& r) {
                    return r.event.kind == ControlBackgroundEvent::taskAssigned && r.event.taskID == t->id;
                })) {
                ControlBackgroundEvent event(UUID::random(), std::string(ControlBackgroundEvent::taskAssigned), t->id,
                                             std::nullopt, t->updatedAt);
                if (auto added = append(records, ControlBackgroundRecord(
                                                     ControlBackgroundRecipient(t->projectID, *t->assignedSessionID,
                                                                                std::nullopt),
                                                     std::move(event)));
                    !added)
                    return added;
                changed = true;
            }
            // The result event reuses the task's identifier, which makes the check by identifier
            // enough: once task T is final, the first pass queues T and the next one finds it.
            // Only a watch whose recipient matches the task's origin receives it.
            if (w.recipient.matches(t->origin) && isFinal(t->status) &&
                !queued([&](const ControlBackgroundRecord& r) { return r.event.id == t->id; })) {
                ControlBackgroundEvent event(t->id, std::string(ControlBackgroundEvent::taskResult), t->id,
                                             std::nullopt, t->updatedAt);
                if (auto added = append(records, ControlBackgroundRecord(w.recipient, std::move(event))); !added)
                    return added;
                changed = true;
            }
        }
    }

    for (const auto& m : messages) {
        if (tasks.empty()) break;
        if (queued([&](const ControlBackgroundRecord& r) { return r.event.id == m.id; })) continue;
        if (assignmentNotice(m, tasks)) continue;

        const ControlTask* coordinated = nullptr;
        // Looks for a watched task whose origin wrote to its worker; the first match wins. The
        // time test leaves out earlier talk between the same sessions: for a task created at 100,
        // a message from 90 is not about it.
        for (const auto& t : tasks)
            if (watched(t.id) && t.assignedSessionID == m.recipientSessionID && t.projectID == m.projectID &&
                sameIdentity(t.origin, m.sender) && m.createdAt >= t.createdAt && m.body != taskAssignmentBody(t)) {
                coordinated = &t;
                break;
            }
        // The session is tested again because two empty optionals compare equal above: an
        // unassigned task would match a message without a recipient. A message the worker has read
        // is not queued here and goes on to the watches below.
        if (coordinated && coordinated->assignedSessionID && !m.readBy.contains(*coordinated->assignedSessionID)) {
            if (auto added = append(records, ControlBackgroundRecord(
                                                 ControlBackgroundRecipient(coordinated->projectID,
                                                                            *coordinated->assignedSessionID,
                                                                            std::nullopt),
                                                 messageEvent(m, std::string(ControlBackgroundEvent::coordinatorMessage))));
                !added)
                return added;
            changed = true;
            continue;
        }

        for (const auto& w : records.watches) {
            // The recipient is tested for presence before it is dereferenced; the order of these
            // conditions matters.
            if (w.recipient.projectID != m.projectID || !m.recipientSessionID ||
                *m.recipientSessionID != w.recipient.sessionID || m.readBy.contains(w.recipient.sessionID))
                continue;
            const ControlTask* t = firstTask(tasks, w.taskID);
            // The opposite direction: the sender must be the worker assigned to the watched task.
            // The plain result text is skipped because the result event already reports it.
            if (!t || !t->assignedSessionID || *t->assignedSessionID != m.sender.sessionID ||
                t->projectID != m.sender.projectID || m.createdAt < t->createdAt || m.body == taskResultBody(*t))
                continue;
            if (auto added = append(records, ControlBackgroundRecord(
                                                 w.recipient,
                                                 messageEvent(m, std::string(ControlBackgroundEvent::workerMessage))));
                !added)
                return added;
            changed = true;
            // A recipient may watch several tasks of the same worker. Stopping at the first match
            // queues the message once.
            break;
        }
    }

    // An unchanged pass leaves the stored file untouched.
    if (!changed) return {};
    return save(records);
}

}  // namespace VelmarControl
