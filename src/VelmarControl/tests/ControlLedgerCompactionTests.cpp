/*
 * Plants ledger records, runs maintenance over them and compares what stays in the ledger with
 * what turns up in the history. A test builds ControlLedger::Records, plant stores them, a ledger
 * call compacts them, and stored(), history and tree() show the outcome. Ledger and history live
 * under the same root, so an unchanged tree() stands for a call that wrote nothing. Failing
 * maintenance must leave the records in the ledger, and the same error must come back until its
 * cause is gone. Background events are judged by the same read state, whether a record is still in
 * the ledger or already archived.
 */
#include "LedgerFixture.h"

using namespace LedgerTesting;
using Status = ControlTaskStatus;

namespace {

// Keeps the input order, so comparing the result with a list of identifiers also fixes the order
// in which messages come back.
std::vector<UUID> ids(const std::vector<ControlMessage>& messages) {
    std::vector<UUID> out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
}

}  // namespace

// Records that must be archived stand next to near matches that must stay, and a single
// backgroundSnapshot call sorts them: of eight messages four stay, of five tasks four stay.
TEST_F(LedgerTest, CompactionArchivesByReadStateAndStatusAlone) {
    auto readByRecipient = direct(coordinator, worker);
    readByRecipient.readBy = {worker.sessionID};
    // A direct message is done only when its recipient is among the readers. Two other readers,
    // one of them the sender, do not retire it.
    auto readByOthers = direct(coordinator, worker);
    readByOthers.readBy = {other.sessionID, coordinator.sessionID};
    // A channel message has no single recipient, so one reader is enough to archive it.
    auto channelRead = channel(coordinator);
    channelRead.readBy = {other.sessionID};
    const auto unread = channel(worker);

    // This task is still running and therefore stays, but the worker's instruction receipt planted
    // below lets its assignment notice go.
    const auto noticed = newTask(worker.sessionID, Status::running);
    // The only result receipt planted for this finished task is the worker's own. The origin has
    // not read the result, so the task and both of its notices stay.
    const auto waiting = finished(newTask(worker.sessionID));
    const auto reported = finished(newTask(worker.sessionID), Status::failed);
    const auto stillRunning = newTask(worker.sessionID, Status::running);
    auto personaSessionRead = finished(newTask(worker.sessionID));

    // The order matters: the checks below pick the result notices by position, messages[6] for
    // reported and messages[7] for waiting.
    ControlLedger::Records r;
    r.messages = {readByRecipient, readByOthers, channelRead, unread, assignmentNotice(noticed), assignmentNotice(waiting),
                  resultNotice(reported, worker), resultNotice(waiting, worker)};
    r.tasks = {noticed, waiting, reported, stillRunning, personaSessionRead};
    r.taskResultReads = {ControlTaskResultRead(waiting.id, worker), ControlTaskResultRead(reported.id, coordinator),
                         ControlTaskResultRead(reported.id, worker),
                         // The origin's session, not its persona: does not count.
                         {personaSessionRead.id, project, coordinator.sessionID, false}};
    r.taskInstructionReads = {{noticed.id, worker.sessionID}, {reported.id, worker.sessionID}};
    plant(r);

    // No maintain() call comes first, because the snapshot compacts by itself before it answers.
    const auto snapshot = ledger.backgroundSnapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().description();
    // Survivors keep their planted order. The third entry, waiting.id, is an assignment notice:
    // such a notice carries its task's identifier as its own.
    EXPECT_EQ(ids(snapshot->messages),
              (std::vector<UUID>{readByOthers.id, unread.id, waiting.id, r.messages[7].id}));
    EXPECT_EQ(snapshot->tasks, (std::vector<ControlTask>{noticed, waiting, stillRunning, personaSessionRead}));

    // The stored ledger must equal the snapshot, which shows that the compaction was saved and not
    // just applied to the returned copy.
    const auto after = stored();
    EXPECT_EQ(after.messages, snapshot->messages);
    EXPECT_EQ(after.tasks, snapshot->tasks);
    // Receipts follow their task. Both receipts of reported leave the ledger with it, while those
    // of the two finished tasks that stay remain, even though neither of them retires its task.
    EXPECT_EQ(after.taskResultReads, (std::vector<ControlTaskResultRead>{ControlTaskResultRead(waiting.id, worker),
                                                                          r.taskResultReads[3]}));
    EXPECT_EQ(after.taskInstructionReads, (std::vector<ControlTaskInstructionRead>{{noticed.id, worker.sessionID}}));

    EXPECT_EQ(history.message(readByRecipient.id).value(), readByRecipient);
    EXPECT_EQ(history.message(channelRead.id).value()->readBy, std::set<UUID>{other.sessionID});
    // A retired notice is filed with the reader whose receipt settled it: the worker for an
    // assignment, the coordinator for a result.
    EXPECT_EQ(history.message(noticed.id).value()->readBy, std::set<UUID>{worker.sessionID});
    EXPECT_EQ(history.message(r.messages[6].id).value()->readBy, std::set<UUID>{coordinator.sessionID});
    const auto archived = history.task(reported.id).value();
    ASSERT_TRUE(archived);
    // The archived task takes along every result receipt planted for it, the worker's included,
    // and the instruction receipt becomes assignmentReadBy.
    EXPECT_EQ(archived->reads, (std::set<ControlTaskResultRead>{ControlTaskResultRead(reported.id, coordinator),
                                                                ControlTaskResultRead(reported.id, worker)}));
    EXPECT_EQ(archived->assignmentReadBy, std::set<UUID>{worker.sessionID});
    // Of all the archived messages only channelRead belongs in the broadcast index; direct
    // messages and notices stay out of it.
    EXPECT_EQ(history.broadcasts(project)->size(), 1u);

    // Nothing left to do: nothing is written.
    const auto before = tree();
    ASSERT_TRUE(ledger.maintain());
    EXPECT_EQ(tree(), before);
}

TEST_F(LedgerTest, CompactingAnEmptyLedgerTouchesNothing) {
    ASSERT_TRUE(ledger.maintain());
    // The tree is recorded after a first pass, so the comparison covers only what a repeated pass
    // does. The two checks at the end then rule out that either pass created a ledger file or a
    // history folder.
    const auto before = tree();
    ASSERT_TRUE(ledger.maintain());
    EXPECT_EQ(tree(), before);
    EXPECT_FALSE(fs::exists(root / "ledger.json"));
    EXPECT_FALSE(fs::exists(root / "history"));
}

TEST_F(LedgerTest, ANoticeOfAnArchivedTaskIsRetiredThroughTheHistory) {
    // The task left the ledger first; its assignment notice is still unread.
    const auto done = finished(newTask(worker.sessionID));
    // The archived task has the coordinator's result receipt but no assignment reader. That is
    // enough to retire the notice, which is then filed as read by the task's worker.
    ASSERT_TRUE(history.archive(done, {ControlTaskResultRead(done.id, coordinator)}, {}));
    ControlLedger::Records r;
    r.messages = {assignmentNotice(done)};
    plant(r);
    ASSERT_TRUE(ledger.maintain());
    EXPECT_TRUE(stored().messages.empty());
    EXPECT_EQ(history.message(done.id).value()->readBy, std::set<UUID>{worker.sessionID});
}

// Each planted receipt points at something that cannot take it, and maintenance must report it
// instead of dropping it. The second half covers a pass that fails halfway through its archiving.
TEST_F(LedgerTest, CompactionFailuresLeaveTheLedgerAndRepeatUntilTheCauseIsGone) {
    // A staged receipt for a direct message.
    auto read = direct(coordinator, worker);
    read.readBy = {worker.sessionID};
    ASSERT_TRUE(history.archive(read));
    ControlLedger::Records r;
    r.historyMessageReads = {{read.id, other.sessionID}};
    plant(r);
    auto before = tree();
    // The second round shows that a failure does not clear the bad receipt. Sending fails with the
    // same error because it runs the same maintenance first, so even an unrelated message is not
    // stored.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(failsWith(ledger.maintain(), "invalid_request", "Invalid message read receipt"));
        EXPECT_TRUE(failsWith(ledger.send(direct(worker, coordinator)), "invalid_request", "Invalid message read receipt"));
        EXPECT_EQ(tree(), before);
    }
    // A receipt for a message the history does not hold gives the same error as one for a direct
    // message.
    r.historyMessageReads = {{UUID::random(), other.sessionID}};
    plant(r);
    EXPECT_TRUE(failsWith(ledger.maintain(), "invalid_request", "Invalid message read receipt"));

    // An instruction receipt of a task archived without a worker.
    const auto cancelled = finished(newTask(), Status::cancelled);
    ASSERT_TRUE(history.archive(cancelled, {}, {}));
    r = {};
    r.taskInstructionReads = {{cancelled.id, worker.sessionID}};
    plant(r);
    EXPECT_TRUE(failsWith(ledger.maintain(), "invalid_request", "Invalid task instruction receipt"));
    // A task unknown to the history is refused like one that never had a worker.
    r.taskInstructionReads = {{UUID::random(), worker.sessionID}};
    plant(r);
    EXPECT_TRUE(failsWith(ledger.maintain(), "invalid_request", "Invalid task instruction receipt"));
    r = {};
    r.historyTaskReads = {ControlTaskResultRead(UUID::random(), worker)};
    plant(r);
    EXPECT_TRUE(failsWith(ledger.maintain(), "invalid_request", "Invalid task read receipt"));

    // Archiving the second of two read messages fails: the first stays filed,
    // both stay in the ledger, and once the cause is gone both go in one save.
    auto first = direct(coordinator, worker, "first");
    auto second = direct(coordinator, worker, "second");
    first.readBy = second.readBy = {worker.sessionID};
    // The clash shares the identifier of second but not its body. Filing second later can
    // therefore neither count as a repeat nor replace what is there.
    auto clash = second;
    clash.body = "a different second";
    ASSERT_TRUE(history.archive(clash));
    r = {};
    r.messages = {first, second};
    plant(r);
    before = tree();
    EXPECT_TRUE(failsWith(ledger.maintain(), "invalid_request", "Invalid coordination history"));
    EXPECT_EQ(history.message(first.id).value(), first);
    EXPECT_EQ(stored().messages, (std::vector<ControlMessage>{first, second}));
    // Removing the clashing file is the whole repair. The next pass meets first in the history
    // already, accepts the identical copy and files second beside it.
    fs::remove(root / joined(ControlLedgerHistory::path("messages", second.id)));
    ASSERT_TRUE(ledger.maintain());
    EXPECT_TRUE(stored().messages.empty());
    EXPECT_EQ(history.message(second.id).value(), second);
}

// ---- background events ------------------------------------------------------------------

TEST_F(LedgerTest, ConsumedBackgroundEventsFollowWhatTheLedgerShowsAsSeen) {
    using Event = ControlBackgroundEvent;
    // The two recipients differ in kind: the worker is addressed by session alone, the coordinator
    // through its persona. Which kinds of event count as seen depends on this.
    const ControlBackgroundRecipient workerBox(project, worker.sessionID, std::nullopt);
    const ControlBackgroundRecipient coordinatorBox(project, coordinator.sessionID, persona);

    const auto running = newTask(worker.sessionID, Status::running);
    const auto acknowledged = newTask(worker.sessionID, Status::running);
    const auto reported = finished(newTask(worker.sessionID));
    const auto unreported = finished(newTask(worker.sessionID));
    auto toCoordinator = direct(worker, coordinator);
    auto readByWorker = direct(coordinator, worker);
    readByWorker.readBy = {worker.sessionID};  // archived by the first maintenance
    const auto unreadByWorker = direct(coordinator, worker);
    auto withTask = direct(coordinator, worker);
    withTask.taskID = running.id;
    withTask.readBy = {worker.sessionID};

    ControlLedger::Records r;
    r.tasks = {running, acknowledged, reported, unreported};
    r.messages = {toCoordinator, readByWorker, unreadByWorker, withTask};
    r.taskInstructionReads = {{acknowledged.id, worker.sessionID}};
    r.taskResultReads = {ControlTaskResultRead(reported.id, coordinator)};
    plant(r);
    // Here the read state comes from the ledger's own call instead of a planted readBy, which
    // covers the path a persona's message takes.
    ASSERT_TRUE(ledger.markMessagesRead({toCoordinator.id}, coordinator));

    const auto date = Date{5000};
    auto record = [&](const ControlBackgroundRecipient& who, Event e) { return ControlBackgroundRecord(who, std::move(e)); };
    // The arguments of Event are identifier, kind, task, message and date. A message event must
    // carry the message's own identifier and the same task as the message, so this helper copies
    // both.
    auto message = [&](const char* kind, const ControlMessage& m) {
        return Event(m.id, kind, m.taskID, m.id, date);
    };
    auto acked = record(workerBox, message("coordinator_message", readByWorker));
    acked.acknowledgedAt = date;
    // A message event that names no message is malformed. It is skipped as not consumed and does
    // not fail the call.
    auto invalidEvent = record(workerBox, Event(readByWorker.id, "coordinator_message", std::nullopt, std::nullopt, date));
    struct Case {
        const char* name;
        ControlBackgroundRecord record;
        bool consumed;
    };
    // Most refusals change one detail of an event that would otherwise count. Identifiers differ
    // by kind: a task_assigned event is consumed under a random identifier, while a task_result
    // event must use its task's.
    const std::vector<Case> cases = {
        {"a read coordinator message, from the history", record(workerBox, message("coordinator_message", readByWorker)), true},
        {"an unread one", record(workerBox, message("coordinator_message", unreadByWorker)), false},
        {"a read worker message to a persona", record(coordinatorBox, message("worker_message", toCoordinator)), true},
        {"a coordinator message to a persona", record(coordinatorBox, message("coordinator_message", toCoordinator)), false},
        {"a worker message to a plain session", record(workerBox, message("worker_message", readByWorker)), false},
        {"an event identifier not the message's",
         record(workerBox, Event(UUID::random(), "coordinator_message", std::nullopt, readByWorker.id, date)), false},
        {"another recipient", record(ControlBackgroundRecipient(project, other.sessionID, std::nullopt),
                                     message("coordinator_message", readByWorker)), false},
        {"another task than the message's",
         record(workerBox, Event(withTask.id, "coordinator_message", UUID::random(), withTask.id, date)), false},
        {"the message's own task", record(workerBox, message("coordinator_message", withTask)), true},
        {"acknowledged already", acked, false},
        {"not a valid event", invalidEvent, false},
        {"an unknown message", record(workerBox, message("coordinator_message", direct(coordinator, worker))), false},
        {"an assignment not yet read", record(workerBox, Event(UUID::random(), "task_assigned", running.id, std::nullopt, date)),
         false},
        {"an assignment read", record(workerBox, Event(UUID::random(), "task_assigned", acknowledged.id, std::nullopt, date)),
         true},
        {"an assignment to another session",
         record(ControlBackgroundRecipient(project, other.sessionID, std::nullopt),
                Event(UUID::random(), "task_assigned", acknowledged.id, std::nullopt, date)),
         false},
        {"an assignment whose report the origin read",
         record(workerBox, Event(UUID::random(), "task_assigned", reported.id, std::nullopt, date)), true},
        {"a result read by the origin, from the history",
         record(coordinatorBox, Event(reported.id, "task_result", reported.id, std::nullopt, date)), true},
        {"a result not yet read", record(coordinatorBox, Event(unreported.id, "task_result", unreported.id, std::nullopt, date)),
         false},
        {"a result with another identifier",
         record(coordinatorBox, Event(UUID::random(), "task_result", reported.id, std::nullopt, date)), false},
        {"a result to someone other than the origin",
         record(ControlBackgroundRecipient(project, coordinator.sessionID, std::nullopt),
                Event(reported.id, "task_result", reported.id, std::nullopt, date)),
         false},
        {"a result of a running task", record(coordinatorBox, Event(running.id, "task_result", running.id, std::nullopt, date)),
         false},
    };
    // Each record is asked about alone and then all of them together. The joint answer must hold
    // exactly the consumed ones in input order, so one record cannot affect the verdict on
    // another.
    std::vector<ControlBackgroundRecord> all;
    std::vector<ControlBackgroundRecord> expected;
    for (const auto& c : cases) {
        all.push_back(c.record);
        if (c.consumed) expected.push_back(c.record);
        auto single = ledger.consumedBackgroundEvents({c.record});
        ASSERT_TRUE(single) << c.name << ": " << single.error().description();
        EXPECT_EQ(single->size(), c.consumed ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(ledger.consumedBackgroundEvents(all).value(), expected);
    EXPECT_TRUE(ledger.consumedBackgroundEvents({})->empty());
    // The reported task really was archived, so the cases about it were answered from the history.
    EXPECT_FALSE(history.task(reported.id).value() == std::nullopt);

    // A damaged archived message fails the whole call.
    JSON json = *ControlHistoryFiles(root).readJSON(ControlLedgerHistory::path("messages", readByWorker.id)).value();
    // Version 2 is not accepted, so this message becomes unreadable. The error must surface, since
    // reporting the event as merely not consumed would hide the damage.
    json["version"] = 2;
    ASSERT_TRUE(ControlHistoryFiles(root).writeJSON(json, ControlLedgerHistory::path("messages", readByWorker.id)));
    EXPECT_TRUE(failsWith(ledger.consumedBackgroundEvents(all), "invalid_request", "Invalid coordination history"));
}
