/*
 * Checks how the background store turns a snapshot of ledger tasks and messages into queued events
 * for the right recipients. A scenario plants watches straight into the store's file, runs
 * reconcile, and compares the pending records, reduced to a few fields, with an expected list.
 * Each scenario is reconciled twice, because a repeated pass must queue nothing new. Further tests
 * cover wake-ups already queued or read, outdated snapshots and full storage. The last one takes
 * its snapshots from a real ledger instead of hand-made tasks.
 */
#include <functional>

#include "BackgroundFixture.h"

using namespace BackgroundTesting;

namespace {

// The part of a queued record that the scenarios can predict. Event ids and dates are left out of
// the comparison.
struct Expected {
    std::string kind;
    UUID recipientSession;
    std::optional<UUID> personaID;
    UUID about;  // the task of a task event, the message of a message event
};

// One snapshot with its watches and the events it should produce, in queue order.
struct Scenario {
    std::vector<ControlTask> tasks;
    std::vector<ControlMessage> messages;
    std::vector<std::pair<UUID, bool>> watches;  // task, notifyWorker; watched for the task's origin
    std::vector<Expected> expected;
};

class ReconcileTest : public BackgroundTest {
protected:
    ControlBackgroundStore store{root};

    // Writes the store's file directly, so watches can be set up for tasks in any state. The empty
    // event list also wipes what the previous scenario queued, which lets all scenarios share one
    // store.
    void watchAll(const Scenario& s) {
        JSON list = JSON::array();
        for (const auto& [taskID, notify] : s.watches) {
            const ControlTask* task = nullptr;
            for (const auto& t : s.tasks)
                if (t.id == taskID) task = &t;
            // A watched task that is missing from the snapshot falls back to the coordinator as
            // its origin.
            const ControlCaller& origin = task ? task->origin : coordinator;
            list.push_back({{"taskID", taskID.uuidString()},
                            {"recipient", ControlBackgroundRecipient::forCaller(origin)->toJSON()},
                            {"createdAt", 10.0},
                            {"notifyWorker", notify}});
        }
        plantJSON({{"watches", list}, {"events", JSON::array()}}, ControlBackgroundStore::fileName);
    }

    // Reads back the pending records in stored order. The message id is preferred as the subject,
    // and the task id is used when there is no message.
    std::vector<Expected> queued() {
        std::vector<Expected> out;
        const auto records = store.pending().value();
        for (const auto& r : records)
            out.push_back({r.event.kind, r.recipient.sessionID, r.recipient.personaID,
                           r.event.messageID ? *r.event.messageID : *r.event.taskID});
        return out;
    }
};

std::string describe(const std::vector<Expected>& list) {
    std::string out;
    // Eight characters of the session identifier are enough to tell recipients apart in a failure
    // message.
    for (const auto& e : list) out += e.kind + "->" + e.recipientSession.uuidString().substr(0, 8) + " ";
    return out;
}

// Position matters: the same events in another order count as different.
bool same(const std::vector<Expected>& a, const std::vector<Expected>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].recipientSession != b[i].recipientSession ||
            a[i].personaID != b[i].personaID || a[i].about != b[i].about)
            return false;
    return true;
}

}  // namespace

TEST_F(ReconcileTest, EventsFromALedgerSnapshot) {
    const auto running = newTask(worker.sessionID, ControlTaskStatus::running);
    const auto queuedTask = newTask(worker.sessionID, ControlTaskStatus::queued);
    // This task is running but has no assignee, so there is no session to wake.
    const auto unassigned = newTask(std::nullopt, ControlTaskStatus::running);
    const auto done = finished(newTask(worker.sessionID, ControlTaskStatus::running));
    const auto failed = finished(newTask(worker.sessionID, ControlTaskStatus::running), ControlTaskStatus::failed);
    const auto cancelled = finished(newTask(worker.sessionID, ControlTaskStatus::running), ControlTaskStatus::cancelled);
    // The boundary for follow-ups is inclusive: a message dated 1000, the moment the task was
    // created, is delivered, while the one dated 999 is not.
    const auto followUp = direct(coordinator, worker, "One more thing", Date{1000});  // at the task's creation
    const auto early = direct(coordinator, worker, "Before", Date{999});
    auto readFollowUp = direct(coordinator, worker, "Seen");
    // Having read the message in the ledger is enough to keep it out of the queue.
    readFollowUp.readBy.insert(worker.sessionID);
    const auto report = direct(worker, coordinator, "Progress");
    const auto toChannel = channel(worker, "Everyone");
    const auto resultNote = resultNotice(done, worker);
    // The message names a task that is not in the snapshot. It still counts as a follow-up, since
    // sender, recipient and date decide.
    auto otherTaskID = direct(coordinator, worker, "About something else");
    otherTaskID.taskID = UUID::random();
    // This caller shares the coordinator's session but has no persona. It must not pass for the
    // origin, so identity is more than the session identifier.
    const ControlCaller plainSession{project, coordinator.sessionID, std::nullopt, "claude", UUID::random(), Date{1}};
    const auto fromPlainSession = direct(plainSession, worker, "Not the origin");

    // Each scenario is built by a function when its turn comes. The captures by reference are
    // valid because the list and the tasks and messages above live in the same test body.
    const std::vector<std::pair<const char*, std::function<Scenario()>>> cases = {
        {"nothing without tasks", [&] { return Scenario{{}, {followUp}, {}, {}}; }},
        {"nothing for an unwatched task", [&] { return Scenario{{running, done}, {followUp, report}, {}, {}}; }},
        {"the worker is woken once the task runs",
         [&] {
             return Scenario{{running}, {}, {{running.id, true}}, {{"task_assigned", worker.sessionID, {}, running.id}}};
         }},
        {"no wake-up while queued, unassigned or not asked for",
         [&] {
             // This task is running and assigned, so it would qualify for a wake-up; only the
             // false flag in its watch prevents it.
             auto quiet = newTask(worker.sessionID, ControlTaskStatus::running);
             return Scenario{{queuedTask, unassigned, quiet},
                             {},
                             {{queuedTask.id, true}, {unassigned.id, true}, {quiet.id, false}},
                             {}};
         }},
        {"every final status reports its result to the origin",
         [&] {
             // The flag for waking the worker is false throughout, yet three results are expected.
             // It governs wake-ups alone, and the running task has no result to report.
             return Scenario{{done, failed, cancelled, running},
                             {},
                             {{done.id, false}, {failed.id, false}, {cancelled.id, false}, {running.id, false}},
                             {{"task_result", coordinator.sessionID, persona, done.id},
                              {"task_result", coordinator.sessionID, persona, failed.id},
                              {"task_result", coordinator.sessionID, persona, cancelled.id}}};
         }},
        {"the origin's follow-ups reach the worker from the task's creation on, unread only",
         [&] {
             // Of four messages two arrive: the early one predates the task and another has been
             // read.
             return Scenario{{running},
                             {early, followUp, readFollowUp, otherTaskID},
                             {{running.id, false}},
                             {{"coordinator_message", worker.sessionID, {}, followUp.id},
                              {"coordinator_message", worker.sessionID, {}, otherTaskID.id}}};
         }},
        {"a message from another identity of the origin's session is no follow-up",
         [&] { return Scenario{{running}, {fromPlainSession}, {{running.id, false}}, {}}; }},
        {"the worker's messages reach the origin, but not the result notice or the channel",
         [&] {
             // The result notice repeats what the task_result event already tells the origin, so
             // queuing it too would report the same outcome twice.
             return Scenario{{done},
                             {report, resultNote, toChannel},
                             {{done.id, false}},
                             {{"task_result", coordinator.sessionID, persona, done.id},
                              {"worker_message", coordinator.sessionID, persona, report.id}}};
         }},
        {"the host's assignment notices are never queued",
         [&] {
             // The notices come from the assignment itself. Treated as follow-ups they would reach
             // the worker as coordinator messages.
             return Scenario{{running, queuedTask},
                             {assignmentNotice(running), assignmentNotice(queuedTask)},
                             {{running.id, false}},
                             {}};
         }},
    };
    for (const auto& [what, build] : cases) {
        SCOPED_TRACE(what);
        const Scenario s = build();
        watchAll(s);
        // Without a version the pass skips the check for an outdated snapshot and works on the
        // file as planted.
        ASSERT_TRUE(store.reconcile(s.tasks, s.messages, std::nullopt));
        const auto first = queued();
        EXPECT_TRUE(same(first, s.expected)) << describe(first) << " / expected " << describe(s.expected);
        // This pass passes the current version, so it is not dropped as outdated and really has to
        // recognise the events that are already queued.
        ASSERT_TRUE(store.reconcile(s.tasks, s.messages, store.reconciliationVersion()));
        EXPECT_TRUE(same(queued(), first)) << "a second run queues nothing new";
    }
}

TEST_F(ReconcileTest, AWakeUpIsNotRepeatedWhileOneIsQueuedOrAfterItWasRead) {
    const auto task = newTask(worker.sessionID, ControlTaskStatus::running);
    Scenario s{{task}, {}, {{task.id, true}}, {}};
    watchAll(s);
    auto raw = files.readJSON(ControlBackgroundStore::fileName, 1 << 20).value();
    // The queued wake-up is for another session than the task's present worker. It still counts
    // for the task, so the pass leaves one event and adds none for the worker.
    ControlBackgroundEvent elsewhere(UUID::random(), "task_assigned", task.id, std::nullopt, Date{1});
    raw["events"] = {ControlBackgroundRecord(ControlBackgroundRecipient(project, other.sessionID, std::nullopt), elsewhere)
                         .toJSON()};
    plantJSON(raw, ControlBackgroundStore::fileName);
    ASSERT_TRUE(store.reconcile(s.tasks, {}, std::nullopt));
    EXPECT_EQ(store.pending().value().size(), 1u);
    // Reading the wake-up takes it off the pending list, but the store must remember it. Otherwise
    // the next pass would find a running, watched task and wake the worker again.
    ASSERT_TRUE(store.acknowledge(other, task.id, {}, Date{2}));
    ASSERT_TRUE(store.reconcile(s.tasks, {}, std::nullopt));
    EXPECT_TRUE(store.pending().value().empty());
}

TEST_F(ReconcileTest, AStaleSnapshotIsDroppedWithoutReadingTheFile) {
    const auto task = finished(newTask(worker.sessionID, ControlTaskStatus::running));
    ASSERT_TRUE(store.watch(task, false));
    const auto version = store.reconciliationVersion();
    // Nothing is named for acknowledgement, but the call still makes the version taken above
    // outdated.
    ASSERT_TRUE(store.acknowledge(worker, std::nullopt, {}, Date{1}));
    // A plain JSON string is no valid store content, so a pass that reads the file has to fail.
    // Success with the old version therefore shows that it stopped before reading.
    plantJSON("unreadable", ControlBackgroundStore::fileName);
    EXPECT_TRUE(store.reconcile({task}, {}, version));
    EXPECT_FALSE(store.reconcile({task}, {}, std::nullopt));
}

TEST_F(ReconcileTest, FullStorageDropsTheWholePass) {
    const auto a = finished(newTask(worker.sessionID, ControlTaskStatus::running));
    const auto b = finished(newTask(worker.sessionID, ControlTaskStatus::running));
    Scenario s{{a, b}, {}, {{a.id, false}, {b.id, false}}, {}};
    watchAll(s);
    auto raw = files.readJSON(ControlBackgroundStore::fileName, 1 << 20).value();
    // With 2,047 events planted, the two finished tasks call for two more. The pass must not store
    // one and lose the other, so the count has to remain 2,047.
    for (int i = 0; i < 2047; ++i)
        raw["events"].push_back(ControlBackgroundRecord(*ControlBackgroundRecipient::forCaller(other), taskEvent()).toJSON());
    plantJSON(raw, ControlBackgroundStore::fileName);
    // The second pass must fail in the same way, which shows that the first left nothing half
    // done.
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_TRUE(failsWith(store.reconcile(s.tasks, {}, std::nullopt), "capacity", "Background event storage is full"));
    EXPECT_EQ(store.pending().value().size(), 2047u);
}

// The ledger's own road: assigned with a notice, retitled, finished. The
// unread notice under the old title must not stand in for the result.
TEST_F(ReconcileTest, AssignRetitleFinishGivesTheOriginExactlyOneResult) {
    ASSERT_TRUE(ledger.createTask(newTask()));
    // The identifier is read from the ledger's own snapshot, so the later steps act on the task as
    // it was stored.
    const UUID id = ledger.backgroundSnapshot().value().tasks.at(0).id;
    auto assigned = ledger.assignTask(id, worker.sessionID);
    ASSERT_TRUE(assigned) << assigned.error().description();
    auto notice = assignmentNotice(*assigned);
    // The notice gets the time of the assignment, so it is not older than the task and cannot be
    // left out merely for its date.
    notice.createdAt = assigned->updatedAt;
    ASSERT_TRUE(ledger.send(notice));
    ASSERT_TRUE(store.watch(*assigned, true));
    // The version is taken before the snapshot. If the store changes in between, the pass is
    // dropped as outdated; taken the other way round, an old snapshot could pass as current.
    const auto pass = [&] {
        const auto version = store.reconciliationVersion();
        const auto snapshot = ledger.backgroundSnapshot().value();
        ASSERT_TRUE(store.reconcile(snapshot.tasks, snapshot.messages, version));
    };
    // A pass runs after each step of the task's life, so the notice is examined under both the old
    // and the new title. The repeated pass at the end must not produce a second result.
    pass();
    ASSERT_TRUE(ledger.editTask(id, coordinator, std::string("A better title"), std::nullopt, std::nullopt, std::nullopt));
    pass();
    ASSERT_TRUE(ledger.updateTask(id, ControlTaskStatus::completed, std::string("All done")));
    pass();
    pass();

    int results = 0;
    const auto records = store.pending().value();
    for (const auto& r : records) {
        EXPECT_NE(r.event.kind, "coordinator_message") << "the old notice was queued";
        if (r.event.kind == "task_result") {
            ++results;
            EXPECT_EQ(r.recipient, *ControlBackgroundRecipient::forCaller(coordinator));
            // The result event carries the task's own identifier as its event id, which ties it to
            // exactly this task.
            EXPECT_EQ(r.event.id, id);
        }
    }
    EXPECT_EQ(results, 1);
}
