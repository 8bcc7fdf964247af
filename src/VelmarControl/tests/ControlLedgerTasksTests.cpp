/*
 * Drives the task half of a ControlLedger through its public calls and checks the answers, the
 * exact refusal texts and the records left behind. A task passes from creation through reservation
 * and assignment to a final report, and leaves the live list for the history once its creator has
 * read that report. The fixture supplies the ledger, a history object on the same folder and the
 * callers; stored() shows the live records, and tree() is compared before and after a call to
 * prove that nothing was written. Within a test the order matters, because later steps build on
 * what earlier ones saved.
 */
#include "LedgerFixture.h"

using namespace LedgerTesting;
using Status = ControlTaskStatus;

// ---- the task state machine --------------------------------------------------------------

TEST_F(LedgerTest, TaskStateMachine) {
    // The rows mostly act for a, with b as the rival session, so one table covers both the right
    // worker and the wrong one.
    const UUID a = worker.sessionID, b = other.sessionID;
    // The letter tells whose session is assigned. A reserved task has no status of its own: it is
    // a queued task with a session already set.
    enum class From { unreserved, reservedA, reservedB, runningA, runningB, finishedA, finishedUnassigned };
    struct Row {
        const char* name;
        From from;
        // Takes the task's identifier as an argument because the rows are written before their
        // tasks exist; the loop passes it in.
        std::function<std::expected<void, ControlFailure>(ControlLedger&, const UUID&)> operation;
        const char* error;  // the message, or nothing for success
        // Status and assigned session are checked after refusals too, so a row with an error also
        // shows that the refused call left the task as it was.
        std::optional<Status> status;
        std::optional<UUID> assigned;
    };
    // Each factory returns a second lambda that holds its arguments by value, since they must
    // outlive the factory call until the loop runs the row.
    auto reserve = [](UUID s) {
        return [s](ControlLedger& l, const UUID& id) { return l.reserveTask(id, s); };
    };
    auto assign = [](UUID s) {
        // assignTask answers with a task while the rows share a void result, so the value is
        // dropped and only the error passed on. The return type must be spelled out because the
        // two return statements differ in type.
        return [s](ControlLedger& l, const UUID& id) -> std::expected<void, ControlFailure> {
            auto r = l.assignTask(id, s);
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    // Edits as the coordinator and leaves title and instructions unset, so that these rows meet
    // only the rules for status and result.
    auto edit = [this](std::optional<Status> status, std::optional<std::string> result = std::nullopt) {
        return [this, status, result](ControlLedger& l, const UUID& id) -> std::expected<void, ControlFailure> {
            auto r = l.editTask(id, coordinator, std::nullopt, std::nullopt, status, result);
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    // updateTask takes no caller. It is also the looser way to finish: the rows show it failing a
    // task without a result, which the same change through editTask refuses.
    auto update = [](Status status, std::optional<std::string> result) {
        return [status, result](ControlLedger& l, const UUID& id) -> std::expected<void, ControlFailure> {
            auto r = l.updateTask(id, status, result);
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    // The refusal of editTask for a finished task. A differing report through updateTask gets
    // another text, "Task already has a final result".
    const char* immutable =
        "Final task reports are immutable. Create a follow-up task instead of reopening or replacing the report.";
    // For example, "assign past another's reservation" starts queued for b; assigning it to a is
    // refused, and the task must still be queued for b. Assigning a finished task to its own
    // worker succeeds but leaves it completed, so a repeated assignment cannot reopen it.
    const std::vector<Row> rows = {
        {"reserve an unreserved task", From::unreserved, reserve(a), nullptr, Status::queued, a},
        {"reserve again for the same worker", From::reservedA, reserve(a), nullptr, Status::queued, a},
        {"reserve for another worker", From::reservedB, reserve(a), "Task cannot be reserved for this worker", Status::queued, b},
        {"reserve a running task", From::runningA, reserve(a), "Task cannot be reserved for this worker", Status::running, a},
        {"reserve a finished task", From::finishedA, reserve(a), "Task cannot be reserved for this worker", Status::completed, a},
        {"assign an unreserved task", From::unreserved, assign(a), nullptr, Status::running, a},
        {"assign to the reserved worker", From::reservedA, assign(a), nullptr, Status::running, a},
        {"assign past another's reservation", From::reservedB, assign(a), "Task is reserved for another worker", Status::queued, b},
        {"assign again to its worker", From::runningA, assign(a), nullptr, Status::running, a},
        {"assign a task running elsewhere", From::runningB, assign(a), "Task is not waiting for assignment", Status::running, b},
        {"assign a finished task to its worker", From::finishedA, assign(a), nullptr, Status::completed, a},
        {"assign a finished task elsewhere", From::finishedA, assign(b), "Task is not waiting for assignment", Status::completed, a},
        {"edit queued to queued", From::reservedA, edit(Status::queued), nullptr, Status::queued, a},
        {"edit running to queued", From::runningA, edit(Status::queued),
         "A running assignment cannot be silently returned to the queue", Status::running, a},
        {"edit a reserved task to running", From::reservedA, edit(Status::running), nullptr, Status::running, a},
        {"edit an unreserved task to running", From::unreserved, edit(Status::running),
         "Assign a worker before marking a task running", Status::queued, std::nullopt},
        {"complete with a result", From::runningA, edit(Status::completed, "Works"), nullptr, Status::completed, a},
        {"complete with a blank result", From::runningA, edit(Status::completed, " \n\t "), "A final task result is required",
         Status::running, a},
        {"fail without a result", From::runningA, edit(Status::failed), "A final task result is required", Status::running, a},
        {"cancel without a result", From::unreserved, edit(Status::cancelled), nullptr, Status::cancelled, std::nullopt},
        {"a result on an active task", From::runningA, edit(std::nullopt, "Early"), "Results belong to a final task status",
         Status::running, a},
        {"edit a finished task", From::finishedA, edit(Status::cancelled), immutable, Status::completed, a},
        {"finish a queued task directly", From::unreserved, update(Status::failed, std::nullopt), nullptr, Status::failed,
         std::nullopt},
        {"finish again alike", From::finishedA, update(Status::completed, "Done"), nullptr, Status::completed, a},
        {"finish again otherwise", From::finishedA, update(Status::completed, "Other"), "Task already has a final result",
         Status::completed, a},
        {"finish with a running status", From::runningA, update(Status::running, "x"), "Invalid task result", Status::running, a},
    };
    // Each row creates a task of its own, so the rows can share one ledger without depending on
    // each other's outcome.
    for (const auto& row : rows) {
        std::optional<UUID> assigned;
        // Queued without a session is the unreserved case, so the switch sets only what differs
        // from it.
        Status status = Status::queued;
        switch (row.from) {
        case From::unreserved: break;
        case From::reservedA: assigned = a; break;
        case From::reservedB: assigned = b; break;
        case From::runningA: assigned = a; status = Status::running; break;
        case From::runningB: assigned = b; status = Status::running; break;
        case From::finishedA: assigned = a; status = Status::completed; break;
        case From::finishedUnassigned: status = Status::completed; break;
        }
        auto t = newTask(assigned, status);
        // The task is created directly in its starting state, without going through reserve or
        // assign. "Done" is the report that "finish again alike" repeats and "finish again
        // otherwise" contradicts.
        if (isFinal(status)) t.result = "Done";
        ASSERT_TRUE(ledger.createTask(t)) << row.name;
        auto outcome = row.operation(ledger, t.id);
        if (row.error) {
            ASSERT_FALSE(outcome) << row.name;
            // A ControlFailure can also stand for a file error, so controlError() is tested before
            // the next line dereferences it.
            ASSERT_TRUE(outcome.error().controlError()) << row.name;
            EXPECT_EQ(outcome.error().controlError()->message, row.error) << row.name;
        } else {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful outcome.
            EXPECT_TRUE(outcome) << row.name << ": " << outcome.error().description();
        }
        // value() unwraps the success of the call and leaves an optional task, which has to be
        // tested separately.
        auto after = ledger.task(t.id, coordinator).value();
        ASSERT_TRUE(after) << row.name;
        EXPECT_EQ(after->status, row.status) << row.name;
        EXPECT_EQ(after->assignedSessionID, row.assigned) << row.name;
    }
}

TEST_F(LedgerTest, StampsAndRepeatsOfTaskOperations) {
    auto t = newTask(worker.sessionID);
    ASSERT_EQ(ledger.createTask(t).value(), t);
    // Taken after the first save: a repeated create must return the stored task and leave the
    // folder exactly like this.
    auto before = tree();
    EXPECT_EQ(ledger.createTask(t).value(), t);
    EXPECT_EQ(tree(), before);
    // A repeat must match in content as well as identifier; the same identifier with another title
    // is a conflict.
    auto retitled = t;
    retitled.title = "Another title";
    EXPECT_TRUE(failsWith(ledger.createTask(retitled), "response_conflict", "Task ID is already in use"));
    EXPECT_TRUE(failsWith(ledger.createTask(ControlTask()), "invalid_request", "Invalid task"));

    ASSERT_TRUE(ledger.reserveTask(t.id, worker.sessionID));
    EXPECT_EQ(ledger.task(t.id, worker).value()->updatedAt, t.updatedAt);  // a reservation is not a change
    // An edit that sets nothing still counts as a change and moves updatedAt. Comparing with a
    // copy of t that takes over only the new stamp shows that no other field moved.
    const auto edited = ledger.editTask(t.id, worker, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(edited);
    EXPECT_GT(edited->updatedAt, t.updatedAt);
    auto expected = t;
    expected.updatedAt = edited->updatedAt;
    EXPECT_EQ(*edited, expected);

    // The first assignment sets the task running. The second, for the same worker, must return
    // that same task, stamp included, without a save.
    const auto running = ledger.assignTask(t.id, worker.sessionID).value();
    before = tree();
    EXPECT_EQ(ledger.assignTask(t.id, worker.sessionID).value(), running);
    EXPECT_EQ(tree(), before);
    // updateTask accepts a completion without a result and keeps the result missing. The repeat
    // below passes a missing result as well, so it counts as the same report and writes nothing.
    const auto done = ledger.updateTask(t.id, Status::completed, std::nullopt);
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->result);
    before = tree();
    EXPECT_EQ(ledger.updateTask(t.id, Status::completed, std::nullopt).value(), *done);
    EXPECT_EQ(tree(), before);

    // The same answers once the task is in the history.
    ASSERT_TRUE(ledger.markTaskResultsRead({t.id}, coordinator));
    ASSERT_TRUE(stored().tasks.empty());
    // The live list is empty now, yet the identifier stays taken: the archived copy answers a
    // matching create and refuses a differing one.
    EXPECT_EQ(ledger.createTask(*done).value(), *done);
    EXPECT_TRUE(failsWith(ledger.createTask(retitled), "response_conflict", "Task ID is already in use"));
    EXPECT_EQ(ledger.assignTask(t.id, worker.sessionID).value(), *done);
    // Once the task is archived, the wrong worker gets the same text as for an identifier that
    // never existed. For a finished task that is still live, the table above expects "Task is not
    // waiting for assignment" instead.
    EXPECT_TRUE(failsWith(ledger.assignTask(t.id, other.sessionID), "invalid_request", "Task is unavailable"));
    EXPECT_TRUE(failsWith(ledger.assignTask(UUID::random(), other.sessionID), "invalid_request", "Task is unavailable"));
    EXPECT_TRUE(failsWith(ledger.updateTask(UUID::random(), Status::failed, "x"), "invalid_request", "Task is unavailable"));
    EXPECT_TRUE(failsWith(ledger.editTask(t.id, coordinator, "x", {}, {}, {}), "response_conflict",
                          "Final task reports are immutable. Create a follow-up task instead of reopening or replacing "
                          "the report."));
}

TEST_F(LedgerTest, WhoMayEditATask) {
    const auto t = ledger.createTask(newTask(worker.sessionID, Status::running)).value();
    // Has a session of its own but the coordinator's persona. Its edit of the instructions below
    // succeeds because the creator is recognised by persona and not by session alone.
    const ControlCaller colleague(project, UUID::random(), persona, "codex", UUID::random(), Date{50});
    EXPECT_EQ(ledger.editTask(t.id, worker, "Worker's title", std::nullopt, std::nullopt, std::nullopt)->title,
              "Worker's title");
    // The assigned worker may change the title, as just shown, but the instructions belong to the
    // creator's side.
    EXPECT_TRUE(failsWith(ledger.editTask(t.id, worker, std::nullopt, "Do more", std::nullopt, std::nullopt), "denied",
                          "Only the task's creator may change its instructions"));
    EXPECT_EQ(ledger.editTask(t.id, colleague, std::nullopt, "Do more", std::nullopt, std::nullopt)->instructions,
              "Do more");
    // Edits and the archive flag are denied outright, while task() succeeds and returns nothing,
    // the same answer as for an unknown identifier.
    for (const auto* outsider : {&other, &stranger}) {
        EXPECT_TRUE(failsWith(ledger.editTask(t.id, *outsider, "x", {}, {}, {}), "denied",
                              "This task is unavailable to the caller"));
        EXPECT_TRUE(failsWith(ledger.setTaskArchived(t.id, *outsider, true), "denied", "This task is unavailable to the caller"));
        EXPECT_TRUE(failsWith(ledger.isTaskArchived(t.id, *outsider), "denied", "This task is unavailable to the caller"));
        EXPECT_EQ(ledger.task(t.id, *outsider).value(), std::nullopt);
    }
    // The coordinator may edit this task, so the lengths alone cause these refusals: a title of
    // 161 characters and a result of 16,001.
    EXPECT_TRUE(failsWith(ledger.editTask(t.id, coordinator, std::string(161, 't'), {}, {}, {}), "invalid_request",
                          "Invalid task changes"));
    EXPECT_TRUE(failsWith(ledger.editTask(t.id, coordinator, {}, {}, Status::completed, std::string(16001, 'r')),
                          "invalid_request", "Invalid task changes"));
    // The task is still running. The refusal must also leave the flag unset, which the last check
    // reads back.
    EXPECT_TRUE(failsWith(ledger.setTaskArchived(t.id, coordinator, true), "invalid_request",
                          "Finish or cancel an active task before archiving it"));
    EXPECT_FALSE(ledger.isTaskArchived(t.id, coordinator).value());
}

TEST_F(LedgerTest, ChecksBeforeTheLedgerIsRead) {
    // Status and length are checked before the task is looked up. Otherwise this random identifier
    // would get "Task is unavailable".
    EXPECT_TRUE(failsWith(ledger.updateTask(UUID::random(), Status::running, "x"), "invalid_request", "Invalid task result"));
    EXPECT_TRUE(failsWith(ledger.updateTask(UUID::random(), Status::failed, std::string(16001, 'r')), "invalid_request",
                          "Invalid task result"));
    // An empty set is a success with nothing to do, not an invalid count.
    EXPECT_TRUE(ledger.markTaskResultsRead({}, coordinator));
    std::set<UUID> many;
    for (int i = 0; i < 1025; ++i) many.insert(UUID::random());
    EXPECT_TRUE(failsWith(ledger.markTaskResultsRead(many, coordinator), "invalid_request", "Invalid task receipt count"));
    // A call that reaches the store creates the folder even when it saves nothing, so its absence
    // shows that each call above stopped earlier.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(LedgerTest, AFullTaskListRefusesNewTasksUntilAReportIsRead) {
    ControlLedger::Records records;
    // Planting the records fills the list to 1,024 in one step, which is also the largest number
    // of tasks that still loads.
    for (int i = 0; i < 1024; ++i) records.tasks.push_back(newTask());
    // One task of the 1,024 gets a final report, so exactly one can be read and moved out.
    records.tasks[3] = finished(records.tasks[3]);
    plant(records);
    EXPECT_TRUE(failsWith(ledger.createTask(newTask()), "capacity",
                          "Task storage is full of active tasks or unread results; read completed reports before starting more"));
    // A full list still answers a repeated create and takes a reservation, since neither adds a
    // task.
    EXPECT_EQ(ledger.createTask(records.tasks[9]).value(), records.tasks[9]);
    ASSERT_TRUE(ledger.reserveTask(records.tasks[9].id, worker.sessionID));
    // Reading the only report moves its task to the history, from 1,024 live tasks to 1,023, which
    // makes room for the one created next.
    ASSERT_TRUE(ledger.markTaskResultsRead({records.tasks[3].id}, coordinator));
    EXPECT_TRUE(ledger.createTask(newTask()));
}

// ---- retitling before the worker reads its task ------------------------------------------

TEST_F(LedgerTest, ARetitledTasksOldNoticeIsRetiredByTheWorkersFirstRead) {
    const auto t = ledger.createTask(newTask()).value();
    const auto assigned = ledger.assignTask(t.id, worker.sessionID).value();
    // The notice's text is built from the task as first assigned, so both title changes below
    // leave it out of date.
    ASSERT_TRUE(ledger.send(assignmentNotice(assigned)));
    ASSERT_TRUE(ledger.editTask(t.id, coordinator, "A clearer title", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(ledger.editTask(t.id, worker, "The worker's title", std::nullopt, std::nullopt, std::nullopt));

    // The notice carries the task's own identifier, hence t.id in the answer. It must be found
    // although its text no longer matches the task's current title.
    EXPECT_EQ(ledger.acknowledgeTaskNotifications(worker, t.id).value(), std::set<UUID>{t.id});
    EXPECT_TRUE(stored().messages.empty());
    const auto archived = history.message(t.id).value();
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->readBy, std::set<UUID>{worker.sessionID});
    // Retitling does not rewrite a notice: the history keeps the text that was sent.
    EXPECT_EQ(archived->body, taskAssignmentBody(assigned));
    EXPECT_TRUE(ledger.acknowledgeTaskNotifications(worker, t.id)->empty());
}

// ---- snapshots, report receipts and acknowledgements -----------------------------------------

TEST_F(LedgerTest, ReportReceiptsFollowTheReadersIdentity) {
    const ControlCaller colleague(project, UUID::random(), persona, "codex", UUID::random(), Date{50});
    // Has no persona. It never reads the report of the task created in its name, so that task
    // stays live throughout the readings below.
    const ControlCaller origin2(project, UUID::random(), std::nullopt, "codex", UUID::random(), Date{50});
    auto mine = finished(newTask(worker.sessionID));
    auto plain = finished(newTask(worker.sessionID, Status::queued, &origin2));
    ASSERT_TRUE(ledger.createTask(mine));
    ASSERT_TRUE(ledger.createTask(plain));

    ASSERT_TRUE(ledger.markTaskResultsRead({mine.id, plain.id}, worker));
    EXPECT_EQ(stored().tasks.size(), 2u);  // only the origin's reading moves a task out
    // Receipts are kept per reader: the worker sees both reports as read while the coordinator's
    // set stays empty.
    EXPECT_EQ(ledger.tasksSnapshot(worker)->readTaskIDs, (std::set<UUID>{mine.id, plain.id}));
    EXPECT_TRUE(ledger.tasksSnapshot(coordinator)->readTaskIDs.empty());

    // A persona's reading counts for all its sessions and moves the task out.
    ASSERT_TRUE(ledger.markTaskResultsRead({mine.id}, colleague));
    EXPECT_EQ(stored().tasks, std::vector<ControlTask>{plain});
    EXPECT_EQ(ledger.tasksSnapshot(coordinator)->readTaskIDs, std::set<UUID>{mine.id});
    EXPECT_EQ(ledger.tasksSnapshot(worker)->readTaskIDs, (std::set<UUID>{mine.id, plain.id}));
    // The worker's earlier receipt moves into the archive together with the task, which is why the
    // worker still sees the report as read.
    EXPECT_EQ(history.task(mine.id).value()->reads,
              (std::set<ControlTaskResultRead>{ControlTaskResultRead(mine.id, worker), ControlTaskResultRead(mine.id, colleague)}));

    // A reader of an archived task stages its receipt for the next compaction.
    const auto late = finished(newTask(worker.sessionID));
    ASSERT_TRUE(ledger.createTask(late));
    ASSERT_TRUE(ledger.markTaskResultsRead({late.id}, coordinator));
    // The coordinator's reading has just archived the task, so this receipt has no live task to
    // belong to. It waits in historyTaskReads until maintain() merges it into the archived record.
    ASSERT_TRUE(ledger.markTaskResultsRead({late.id}, worker));
    EXPECT_EQ(stored().historyTaskReads, std::vector<ControlTaskResultRead>{ControlTaskResultRead(late.id, worker)});
    ASSERT_TRUE(ledger.maintain());
    EXPECT_TRUE(stored().historyTaskReads.empty());
    EXPECT_EQ(history.task(late.id).value()->reads.size(), 2u);
    // Shares the worker's session, but its last two fields are new. The archived record already
    // holds this reader's receipt, so none is staged a second time.
    const ControlCaller sameWorker(project, worker.sessionID, std::nullopt, "codex", UUID::random(), Date{60});
    ASSERT_TRUE(ledger.markTaskResultsRead({late.id}, sameWorker));
    EXPECT_TRUE(stored().historyTaskReads.empty());

    const auto runningTask = ledger.createTask(newTask(worker.sessionID, Status::running)).value();
    // A save puts a new file in place of ledger.json, so a changed inode number reveals a save
    // even when the records come out equal.
    const auto inode = [&] {
        struct stat st{};
        ::stat((root / "ledger.json").c_str(), &st);
        return st.st_ino;
    };
    const auto oldInode = inode();
    const auto receiptsBefore = stored().taskResultReads;
    // A running task has no report to read, so no receipt is recorded. The call still succeeds and
    // still saves.
    ASSERT_TRUE(ledger.markTaskResultsRead({runningTask.id}, coordinator));
    EXPECT_EQ(stored().taskResultReads, receiptsBefore);
    EXPECT_NE(inode(), oldInode);
}

TEST_F(LedgerTest, SnapshotsListLiveThenArchivedTasksOnceWithTheCallersFlags) {
    const auto reserved = newTask(worker.sessionID);
    ASSERT_TRUE(ledger.createTask(reserved));
    // A session sees a task reserved for it before the work has started; a session unrelated to
    // the task does not.
    EXPECT_EQ(ledger.tasks(worker).value(), std::vector<ControlTask>{reserved});
    EXPECT_TRUE(ledger.tasks(other)->empty());

    // A task both live and archived (a save that failed after archiving).
    auto done = finished(newTask(worker.sessionID));
    ASSERT_TRUE(ledger.createTask(done));
    ASSERT_TRUE(history.archive(done, {}, {}));
    auto snapshot = ledger.tasksSnapshot(coordinator).value();
    // Both copies of the second task carry one identifier, so it must appear once.
    EXPECT_EQ(snapshot.tasks, (std::vector<ControlTask>{reserved, done}));

    ASSERT_TRUE(ledger.setTaskArchived(done.id, coordinator, true));
    EXPECT_EQ(ledger.tasksSnapshot(coordinator)->archivedTaskIDs, std::set<UUID>{done.id});
    // The archive flag belongs to the caller who set it and does not hide the task from the other
    // side.
    EXPECT_TRUE(ledger.tasksSnapshot(worker)->archivedTaskIDs.empty());
    EXPECT_TRUE(ledger.isTaskArchived(done.id, coordinator).value());

    // The copied file is well formed but belongs to the coordinator, so its content does not fit
    // the path it now lies under. The worker's whole snapshot is refused instead of showing
    // someone else's flag.
    fs::copy_file(root / joined(ControlLedgerHistory::viewPath(done.id, coordinator)),
                  root / joined(ControlLedgerHistory::viewPath(done.id, worker)));
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(worker), "invalid_request", "Invalid coordination history"));
}

TEST_F(LedgerTest, AcknowledgingReturnsTheNoticesThatLeftTheLedger) {
    const auto t = ledger.createTask(newTask(worker.sessionID, Status::running)).value();
    const auto notice = ledger.send(assignmentNotice(t)).value();
    const auto before = tree();
    // Neither an unrelated session nor an unknown task is an error: both get an empty set, and the
    // folder stays unchanged.
    EXPECT_TRUE(ledger.acknowledgeTaskNotifications(other, t.id)->empty());
    EXPECT_TRUE(ledger.acknowledgeTaskNotifications(worker, UUID::random())->empty());
    EXPECT_EQ(tree(), before);
    // The origin is not the worker: its acknowledgement leaves the notice.
    EXPECT_TRUE(ledger.acknowledgeTaskNotifications(coordinator, t.id)->empty());
    EXPECT_EQ(stored().messages.size(), 1u);

    EXPECT_EQ(ledger.acknowledgeTaskNotifications(worker, t.id).value(), std::set<UUID>{notice.id});
    EXPECT_EQ(history.message(notice.id).value()->readBy, std::set<UUID>{worker.sessionID});
    EXPECT_TRUE(ledger.acknowledgeTaskNotifications(worker, t.id)->empty());
    // The worker's receipt for the instructions outlives the notice and stays in the ledger while
    // the task is live. Two acknowledgements by the worker leave a single entry.
    EXPECT_EQ(stored().taskInstructionReads, (std::vector<ControlTaskInstructionRead>{{t.id, worker.sessionID}}));
}
