// Tasks, task lists, report receipts, notice acknowledgements and the
// ledger's side of background delivery.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "VelmarControl/ControlLedger.h"
#include "VelmarControl/ControlLedgerInternal.h"
#include "VelmarControl/ControlTaskNotice.h"
#include "VelmarCore/TextRules.h"

namespace VelmarControl {

using VelmarCore::Date;
using VelmarCore::UUID;
using namespace LedgerInternal;

namespace {

// The pointer leads into records.tasks, so it holds only until that vector grows, shrinks or is
// replaced. Callers change the task through it and then save the same records. Null means the
// ledger does not hold the task, though a record of it may still be found in the history.
ControlTask* liveTask(ControlLedger::Records& records, const UUID& id) {
    auto it = std::find_if(records.tasks.begin(), records.tasks.end(), [&](const auto& t) { return t.id == id; });
    return it == records.tasks.end() ? nullptr : &*it;
}

// Gives one answer both for a task that does not exist and for one the caller has no access to, so
// the error does not reveal whether an ID is in use.
std::unexpected<ControlFailure> unavailableToCaller() {
    return failure("denied", "This task is unavailable to the caller");
}

}  // namespace

// ---- single tasks ---------------------------------------------------------------------

ControlLedger::Result<ControlTask> ControlLedger::createTask(const ControlTask& task) {
    // Depends on the argument alone, so it is settled before the directory is locked.
    if (!task.isValid()) return failure("invalid_request", "Invalid task");
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    auto existing = taskRecord(task.id, *records);
    if (!existing) return std::unexpected(existing.error());
    // Creation may be repeated: an equal task under the same ID is returned as stored, with no
    // second entry and no save. A task that differs under that ID is a conflict and leaves the
    // stored one alone.
    if (*existing) {
        if ((*existing)->task == task) return (*existing)->task;
        return failure("response_conflict", "Task ID is already in use");
    }
    // Comes after the duplicate test, so repeating a stored creation still succeeds when the
    // ledger is full. Only tasks in the ledger count here; those moved to the history do not.
    if (records->tasks.size() >= maximumTasks)
        return failure("capacity",
                       "Task storage is full of active tasks or unread results; read completed reports before starting more");
    records->tasks.push_back(task);
    if (auto saved = save(*records); !saved) return std::unexpected(saved.error());
    return task;
}

// A reservation only names the session: the task stays queued and updatedAt is left as it was,
// until assignTask sets it running. Reserving again for the same session is accepted, while a
// reservation held by another session is not replaced.
ControlLedger::Result<void> ControlLedger::reserveTask(const UUID& id, const UUID& sessionID) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    ControlTask* task = liveTask(*records, id);
    if (!task || task->status != ControlTaskStatus::queued ||
        (task->assignedSessionID && *task->assignedSessionID != sessionID))
        return failure("invalid_request", "Task cannot be reserved for this worker");
    task->assignedSessionID = sessionID;
    return save(*records);
}

ControlLedger::Result<ControlTask> ControlLedger::assignTask(const UUID& id, const UUID& sessionID) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    if (ControlTask* task = liveTask(*records, id)) {
        // Once the task has left the queue, the session it was given to gets it back unchanged, so
        // a repeated call succeeds without a save. Any other session is refused. An absent
        // assignedSessionID equals no session.
        if (task->status != ControlTaskStatus::queued) {
            if (task->assignedSessionID == sessionID) return *task;
            return failure("invalid_request", "Task is not waiting for assignment");
        }
        if (task->assignedSessionID && *task->assignedSessionID != sessionID)
            return failure("invalid_request", "Task is reserved for another worker");
        task->assignedSessionID = sessionID;
        task->status = ControlTaskStatus::running;
        task->updatedAt = Date::now();
        // Copied before the save, so the returned task does not depend on what happens to the
        // records that the pointer leads into.
        ControlTask assigned = *task;
        if (auto saved = save(*records); !saved) return std::unexpected(saved.error());
        return assigned;
    }
    // A finished task may have moved to the history since it was assigned. Its worker still gets
    // the record, so a late repeat of the call is answered as it would be from the ledger; every
    // other session gets the error.
    auto archived = history().task(id);
    if (!archived) return std::unexpected(archived.error());
    if (*archived && (*archived)->task.assignedSessionID == sessionID) return (*archived)->task;
    return failure("invalid_request", "Task is unavailable");
}

ControlLedger::Result<std::optional<ControlTask>> ControlLedger::task(const UUID& id, const ControlCaller& caller) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    auto record = taskRecord(id, *records);
    if (!record) return std::unexpected(record.error());
    // An unknown task and an inaccessible one both give an empty success here, not the "denied"
    // failure that the editing methods return.
    if (!*record || !(*record)->task.accessible(caller)) return std::optional<ControlTask>{};
    return std::optional<ControlTask>(std::move((*record)->task));
}

ControlLedger::Result<ControlTask> ControlLedger::editTask(const UUID& id, const ControlCaller& caller,
                                                           const std::optional<std::string>& title,
                                                           const std::optional<std::string>& instructions,
                                                           std::optional<ControlTaskStatus> status,
                                                           const std::optional<std::string>& result) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    auto record = taskRecord(id, *records);
    if (!record) return std::unexpected(record.error());
    if (!*record || !(*record)->task.accessible(caller)) return unavailableToCaller();
    ControlTask* stored = liveTask(*records, id);
    // A finished task can stay in the ledger until its origin has read the report, so the status
    // is tested as well as the place. A record without a live task is found only outside the
    // ledger's list, and there is nothing to edit.
    if ((*record)->task.isTerminal() || !stored)
        return failure("response_conflict",
                       "Final task reports are immutable. Create a follow-up task instead of reopening or replacing the "
                       "report.");
    // The access test above also admits the session the task is assigned or reserved to. That
    // session may change the title, status and result, but the instructions need the stricter
    // owned test.
    if (instructions && !stored->owned(caller))
        return failure("denied", "Only the task's creator may change its instructions");

    // Changes gather in a copy and replace the stored task only after isValid has accepted them
    // all together, so a refused edit leaves no half-applied fields in the records.
    ControlTask changed = *stored;
    if (title) changed.title = *title;
    if (instructions) changed.instructions = *instructions;
    if (status) {
        switch (*status) {
        case ControlTaskStatus::queued:
            // The stored task is queued or running at this point, since final ones were refused
            // above. Setting queued on a queued task is therefore accepted, and only running to
            // queued is turned down.
            if (stored->status != ControlTaskStatus::queued)
                return failure("invalid_request", "A running assignment cannot be silently returned to the queue");
            break;
        case ControlTaskStatus::running:
            // A reservation is enough: reserveTask has set assignedSessionID on a queued task, so
            // such a task can be set running here without assignTask.
            if (!changed.assignedSessionID)
                return failure("invalid_request", "Assign a worker before marking a task running");
            break;
        case ControlTaskStatus::completed:
        case ControlTaskStatus::failed:
            // Trimming serves the test only, and the result is stored as given. A text of spaces
            // and newlines counts as no result. Cancelling, below, needs none.
            if (!result || VelmarCore::trimmingWhitespaceAndNewlines(*result).empty())
                return failure("invalid_request", "A final task result is required");
            break;
        case ControlTaskStatus::cancelled: break;
        }
        changed.status = *status;
    }
    if (result) {
        // Looks at the status after this call's change, so a result may arrive together with the
        // status that ends the task. For a running task, "done" with completed is stored, while
        // "done" with no status finds the task still running and is refused.
        if (!changed.isTerminal()) return failure("invalid_request", "Results belong to a final task status");
        changed.result = *result;
    }
    changed.updatedAt = Date::now();
    if (!changed.isValid()) return failure("invalid_request", "Invalid task changes");
    *stored = changed;
    if (auto saved = save(*records); !saved) return std::unexpected(saved.error());
    return changed;
}

ControlLedger::Result<ControlTask> ControlLedger::updateTask(const UUID& id, ControlTaskStatus status,
                                                             const std::optional<std::string>& result) {
    // The limit counts bytes, not characters, and includes its end: 16000 bytes pass and 16001 do
    // not. There is no caller argument, so unlike editTask this method makes no access test, and
    // it accepts completed or failed without a result.
    if (!isFinal(status) || (result && result->size() > ControlTask::maximumResultBytes))
        return failure("invalid_request", "Invalid task result");
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    auto record = taskRecord(id, *records);
    if (!record) return std::unexpected(record.error());
    if (!*record) return failure("invalid_request", "Task is unavailable");
    const ControlTask& found = (*record)->task;
    // The first final report stands. Repeating it with the same status and equivalent text returns
    // the stored task with its earlier updatedAt; a different status or text is a conflict.
    if (found.isTerminal()) {
        if (found.status == status && VelmarCore::equivalentOptionalText(found.result, result)) return found;
        return failure("response_conflict", "Task already has a final result");
    }
    ControlTask* stored = liveTask(*records, id);
    if (!stored) return failure("invalid_request", "Task is unavailable");
    stored->status = status;
    stored->result = result;
    stored->updatedAt = Date::now();
    ControlTask finished = *stored;
    if (auto saved = save(*records); !saved) return std::unexpected(saved.error());
    return finished;
}

ControlLedger::Result<ControlTask> ControlLedger::setTaskArchived(const UUID& id, const ControlCaller& caller,
                                                                  bool archived) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    auto record = taskRecord(id, *records);
    if (!record) return std::unexpected(record.error());
    if (!*record || !(*record)->task.accessible(caller)) return unavailableToCaller();
    if (!(*record)->task.isTerminal())
        return failure("invalid_request", "Finish or cancel an active task before archiving it");
    // This mark belongs to the caller's own view and is kept through the history object. It is
    // separate from moving a task out of the ledger, so the task itself does not change and the
    // records are not saved here.
    if (auto written = history().setArchived(id, caller, archived); !written) return std::unexpected(written.error());
    return (*record)->task;
}

ControlLedger::Result<bool> ControlLedger::isTaskArchived(const UUID& id, const ControlCaller& caller) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    auto record = taskRecord(id, *records);
    if (!record) return std::unexpected(record.error());
    if (!*record || !(*record)->task.accessible(caller)) return unavailableToCaller();
    return history().isArchived(id, caller);
}

// ---- task lists and receipts ----------------------------------------------------------------

ControlLedger::Result<ControlTaskSnapshot> ControlLedger::tasksSnapshotLocked(const ControlCaller& caller) {
    // The directory lock must already be held; tasksSnapshot and tasks both take it before they
    // call this.
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    const auto h = history();
    ControlTaskSnapshot snapshot;
    std::unordered_set<UUID> ledgerIDs;
    for (const auto& t : records->tasks) {
        // Every ledger ID is noted, even for a task the caller may not see. Otherwise a copy of
        // that task in the history could be listed although the ledger's form, which wins, denies
        // access.
        ledgerIDs.insert(t.id);
        if (t.accessible(caller)) snapshot.tasks.push_back(t);
    }
    std::set<UUID> read;
    for (const auto& receipt : records->taskResultReads) {
        // Builds the receipt this caller would make for the task and compares it whole, so the
        // rule for who counts as the same reader stays in the ControlTaskResultRead constructor.
        if (receipt == ControlTaskResultRead(receipt.taskID, caller)) read.insert(receipt.taskID);
    }
    auto archived = h.visitTasks([&](const ControlArchivedTask& record) {
        if (ledgerIDs.contains(record.task.id) || !record.task.accessible(caller)) return;
        if (record.reads.contains(ControlTaskResultRead(record.task.id, caller))) read.insert(record.task.id);
        snapshot.tasks.push_back(record.task);
    });
    if (!archived) return std::unexpected(archived.error());
    std::vector<UUID> listed;
    listed.reserve(snapshot.tasks.size());
    // Receipts can name tasks that are not in the list, such as ones the caller cannot access, so
    // readTaskIDs takes only IDs that are listed.
    for (const auto& t : snapshot.tasks) {
        if (read.contains(t.id)) snapshot.readTaskIDs.insert(t.id);
        listed.push_back(t.id);
    }
    auto hidden = h.archivedAmong(listed, caller);
    if (!hidden) return std::unexpected(hidden.error());
    snapshot.archivedTaskIDs = std::move(*hidden);
    return snapshot;
}

ControlLedger::Result<ControlTaskSnapshot> ControlLedger::tasksSnapshot(const ControlCaller& caller) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    return tasksSnapshotLocked(caller);
}

ControlLedger::Result<std::vector<ControlTask>> ControlLedger::tasks(const ControlCaller& caller) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto snapshot = tasksSnapshotLocked(caller);
    if (!snapshot) return std::unexpected(snapshot.error());
    return std::move(snapshot->tasks);
}

ControlLedger::Result<void> ControlLedger::markTaskResultsRead(const std::set<UUID>& ids, const ControlCaller& caller) {
    if (ids.empty()) return {};
    if (ids.size() > maximumTaskReceipts) return failure("invalid_request", "Invalid task receipt count");
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());

    std::unordered_set<UUID> ledgerIDs;
    for (const auto& t : records->tasks) ledgerIDs.insert(t.id);
    for (const auto& id : ids) {
        auto record = taskRecord(id, *records);
        if (!record) return std::unexpected(record.error());
        // Unknown, inaccessible and unfinished tasks are passed over without an error, so one such
        // ID does not stop the rest of the batch.
        if (!*record || !(*record)->task.accessible(caller) || !(*record)->task.isTerminal()) continue;
        const ControlTaskResultRead receipt(id, caller);
        // Keeps a receipt from being stored twice; ids is a set, so one call cannot add the same
        // one again either. New receipts for ledger tasks and for history tasks go to separate
        // lists.
        if ((*record)->reads.contains(receipt)) continue;
        (ledgerIDs.contains(id) ? records->taskResultReads : records->historyTaskReads).push_back(receipt);
    }

    // Only the origin's receipt moves a task out of the ledger.
    const auto h = history();
    // Built after the loop above, so that the index is made from records that include the receipts
    // just added. The origin's own receipt can then move its task in this same call.
    LiveTaskIndex index(*records);
    std::unordered_set<UUID> archivedIDs;
    std::vector<ControlTask> kept;
    kept.reserve(records->tasks.size());
    for (auto& t : records->tasks) {
        const auto* found = index.find(t.id);
        if (t.isTerminal() && originRead(t, found->reads)) {
            // The task is filed in the history before it is dropped from the list. A failure
            // returns before the save, so tasks filed earlier in this loop may then be in both
            // places, where tasksSnapshotLocked prefers the ledger's form.
            if (auto filed = h.archive(t, found->reads, found->instructionReaders); !filed) return filed;
            archivedIDs.insert(t.id);
        } else {
            kept.push_back(std::move(t));
        }
    }
    records->tasks = std::move(kept);
    // Comes before the limit is tested, so receipts that leave with their tasks do not count
    // towards it.
    if (!archivedIDs.empty()) removeReceipts(*records, archivedIDs);
    if (records->taskResultReads.size() > maximumTaskResultReads)
        return failure("capacity", "Task result receipt storage is full");
    return save(*records);
}

ControlLedger::Result<std::set<UUID>> ControlLedger::acknowledgeTaskNotifications(const ControlCaller& caller,
                                                                                 const UUID& taskID) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    auto record = taskRecord(taskID, *records);
    if (!record) return std::unexpected(record.error());
    if (!*record || !(*record)->task.accessible(caller)) return std::set<UUID>{};
    const ControlTask& task = (*record)->task;

    // The session must match within the task's own project. An unassigned task has no worker,
    // since an absent ID equals no session.
    const bool worker = caller.projectID == task.projectID && task.assignedSessionID == caller.sessionID;
    if (worker) {
        const ControlTaskInstructionRead receipt{taskID, caller.sessionID};
        // The worker's note may already be in the task's record or still wait in the ledger's
        // list, so both are searched before one is added. An absent reader set counts as empty.
        const bool noted = (*record)->assignmentReadBy.value_or(std::set<UUID>{}).contains(caller.sessionID) ||
                           std::find(records->taskInstructionReads.begin(), records->taskInstructionReads.end(),
                                     receipt) != records->taskInstructionReads.end();
        if (!noted) records->taskInstructionReads.push_back(receipt);
    }
    // This call makes no receipt for the report. Result notices become candidates only if the
    // origin's reading is already on record, for instance through markTaskResultsRead.
    const bool resultRead = originRead(**record);
    std::vector<UUID> candidates;
    for (const auto& m : records->messages) {
        const auto kind = taskNotification(m, task);
        if ((kind == ControlMessageNotificationKind::taskAssignment && worker) ||
            (kind == ControlMessageNotificationKind::taskResult && resultRead))
            candidates.push_back(m.id);
    }
    // The candidates were collected first because compacting may take their messages out of the
    // records, and the new instruction receipt is already in place for it.
    if (auto compacted = compact(*records); !compacted) return std::unexpected(compacted.error());
    if (auto saved = save(*records); !saved) return std::unexpected(saved.error());

    // Only notices that are really gone are returned. If A and B were candidates and B is still
    // among the messages, the result is A alone.
    std::unordered_set<UUID> remaining;
    for (const auto& m : records->messages) remaining.insert(m.id);
    std::set<UUID> retired;
    for (const auto& id : candidates) {
        if (!remaining.contains(id)) retired.insert(id);
    }
    return retired;
}

// ---- background delivery --------------------------------------------------------------------

ControlLedger::Result<ControlBackgroundSnapshot> ControlLedger::backgroundSnapshot() {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    // The records are this call's own copy, so both lists can be moved out of them.
    return ControlBackgroundSnapshot{std::move(records->tasks), std::move(records->messages)};
}

ControlLedger::Result<std::vector<ControlBackgroundRecord>> ControlLedger::consumedBackgroundEvents(
    const std::vector<ControlBackgroundRecord>& queued) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    const auto h = history();

    // The pointers lead into records->messages, which must not change while the map is in use.
    std::unordered_map<UUID, const ControlMessage*> liveMessages;
    for (const auto& m : records->messages) liveMessages.emplace(m.id, &m);
    // Several events can concern one task, so a record that was found is kept for the rest of the
    // loop. A task that was not found is looked up again.
    std::unordered_map<UUID, ControlArchivedTask> taskRecords;

    std::vector<ControlBackgroundRecord> consumed;
    for (const auto& r : queued) {
        const auto& e = r.event;
        const auto& p = r.recipient;
        if (r.acknowledgedAt || !e.isValid()) continue;
        if (e.kind == ControlBackgroundEvent::coordinatorMessage || e.kind == ControlBackgroundEvent::workerMessage) {
            if (e.messageID != e.id) continue;
            // Skips the event when both sides are equal. A coordinatorMessage to a recipient with
            // a persona gives true == true, and a workerMessage to one without gives false ==
            // false; so the first needs a recipient without a persona and the second one with a
            // persona.
            if ((e.kind == ControlBackgroundEvent::coordinatorMessage) == p.personaID.has_value()) continue;
            // Declared outside the branch below because m may point into it until the end of this
            // case.
            std::optional<ControlMessage> archived;
            const ControlMessage* m = nullptr;
            if (auto live = liveMessages.find(e.id); live != liveMessages.end()) {
                m = live->second;
            } else {
                auto found = h.message(e.id);
                if (!found) return std::unexpected(found.error());
                archived = std::move(*found);
                if (archived) m = &*archived;
            }
            // The message must agree with the event on project, recipient and task. One sent to
            // the whole project has no recipientSessionID and so matches no session here.
            if (!m || m->projectID != p.projectID || m->recipientSessionID != p.sessionID || m->taskID != e.taskID)
                continue;
            if (m->readBy.contains(p.sessionID)) consumed.push_back(r);
        } else if (e.kind == ControlBackgroundEvent::taskAssigned || e.kind == ControlBackgroundEvent::taskResult) {
            if (!e.taskID) continue;
            auto cached = taskRecords.find(*e.taskID);
            if (cached == taskRecords.end()) {
                auto found = taskRecord(*e.taskID, *records);
                if (!found) return std::unexpected(found.error());
                if (!*found) continue;
                cached = taskRecords.emplace(*e.taskID, std::move(**found)).first;
            }
            const ControlArchivedTask& t = cached->second;
            // True once the task is final and its origin has read the report. That settles the
            // result event and also an assignment event the worker never noted.
            const bool reported = t.task.isTerminal() && originRead(t);
            if (e.kind == ControlBackgroundEvent::taskResult) {
                const auto& origin = t.task.origin;
                // A result event carries the task's own ID and must be addressed to exactly the
                // origin: project, session and persona, where an absent persona matches only an
                // absent one.
                if (e.id != t.task.id || p.projectID != origin.projectID || p.sessionID != origin.sessionID ||
                    p.personaID != origin.personaID)
                    continue;
                if (reported) consumed.push_back(r);
            } else {
                // An assignment event counts only for a recipient without a persona that is the
                // session the task is assigned to now, so an event for an earlier session is left
                // out.
                if (p.personaID || p.projectID != t.task.projectID || t.task.assignedSessionID != p.sessionID) continue;
                if (t.assignmentReadBy.value_or(std::set<UUID>{}).contains(p.sessionID) || reported)
                    consumed.push_back(r);
            }
        }
    }
    return consumed;
}

}  // namespace VelmarControl
