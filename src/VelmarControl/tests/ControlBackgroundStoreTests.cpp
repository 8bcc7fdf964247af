/*
 * Drives a store that keeps task watches and event records together in one JSON file under root.
 * The tests reach it through its public calls, or plant the file directly when a state would be
 * slow or impossible to reach that way, and let the next call load it. Results are checked from
 * both sides: pending() for what still waits, and the raw file for what was kept.
 * Acknowledgements, discards and recoveries also move a reconciliation version, which a caller can
 * hand back to have an outdated enqueue turned away.
 */
#include "BackgroundFixture.h"

using namespace BackgroundTesting;

namespace {

class EventStoreTest : public BackgroundTest {
protected:
    ControlBackgroundStore store{root};

    // A failed read gives a default JSON and raises no failure of its own, so the comparison made
    // by the calling test has to catch it.
    JSON file() { return files.readJSON(ControlBackgroundStore::fileName, 1 << 23).value_or(JSON()); }
    // A failed load is reported here and then returned as an empty list, so the test goes on. A
    // test that expects nothing to be waiting still fails, because of the expectation inside.
    std::vector<ControlBackgroundRecord> waiting() {
        auto p = store.pending();
        EXPECT_TRUE(p) << p.error().description();
        return p ? *p : std::vector<ControlBackgroundRecord>{};
    }
    // Dereferences without a check, so pass only callers that have a recipient.
    ControlBackgroundRecipient of(const ControlCaller& c) { return *ControlBackgroundRecipient::forCaller(c); }
    static ControlBackgroundRecord record(const ControlCaller& to, ControlBackgroundEvent event,
                                         std::optional<Date> acknowledged = std::nullopt) {
        return ControlBackgroundRecord(*ControlBackgroundRecipient::forCaller(to), std::move(event), acknowledged);
    }
    // Writes around the store, so no limit or duplicate check applies until the next call loads
    // the file.
    void plantRecords(const std::vector<ControlBackgroundRecord>& events, JSON watches = JSON::array()) {
        JSON list = JSON::array();
        for (const auto& r : events) list.push_back(r.toJSON());
        plantJSON({{"watches", watches}, {"events", list}}, ControlBackgroundStore::fileName);
    }
    // Leaves notifyWorker out, so each watch planted with this helper also depends on the loader
    // accepting its absence.
    static JSON watchJSON(const UUID& task, const ControlBackgroundRecipient& r) {
        return {{"taskID", task.uuidString()}, {"recipient", r.toJSON()}, {"createdAt", 10.0}};
    }
};

}  // namespace

// The file must be looked for before the discard, because that call creates it. The two reads
// ahead of it must not.
TEST_F(EventStoreTest, WithoutAFileNothingIsPendingAndNothingIsWritten) {
    EXPECT_TRUE(waiting().empty());
    EXPECT_TRUE(store.recoveryCandidates().value().empty());
    EXPECT_FALSE(fs::exists(root / ControlBackgroundStore::fileName));
    ASSERT_TRUE(store.discardRecipient(project, worker.sessionID, Date::now()));  // saves even an empty store
    EXPECT_EQ(file(), (JSON{{"watches", JSON::array()}, {"events", JSON::array()}}));
    // Only the discard counted: it moved the version from 0 to 1 although it had nothing to
    // remove.
    EXPECT_EQ(store.reconciliationVersion(), 1u);
}

// Each case replaces the whole file and loads it through the same store, so no case depends on the
// one before it.
TEST_F(EventStoreTest, LoadingChecksLimitsAndInvariants) {
    const UUID task = UUID::random();
    const auto r = of(worker);
    struct Case {
        const char* what;
        JSON content;
        std::optional<ControlFileErrorKind> failure;
    };
    // The first records in the list carry an acknowledgement time and the rest are waiting.
    // records(2049, 1) gives one acknowledged record followed by 2,048 waiting ones.
    auto records = [&](int count, int acknowledged) {
        JSON list = JSON::array();
        for (int i = 0; i < count; ++i)
            list.push_back(record(worker, taskEvent(), i < acknowledged ? std::optional(Date{1}) : std::nullopt).toJSON());
        return list;
    };
    JSON watches1025 = JSON::array();
    for (int i = 0; i < 1025; ++i) watches1025.push_back(watchJSON(UUID::random(), r));
    // Serialized once and listed twice below, so both entries share one event ID.
    const auto duplicate = record(worker, taskEvent()).toJSON();
    JSON badDate = watchJSON(task, r);
    // Still a number that decodes, so the refusal has to come from a range check and is reported
    // as corruption, not as a decoding failure.
    badDate["createdAt"] = 1e13;
    JSON invalidEvent = record(worker, taskEvent()).toJSON();
    // The kind is still a string. It decodes, and fails only when the event itself is validated.
    invalidEvent["event"]["kind"] = "task_done";
    JSON noNotify = watchJSON(task, r);
    // The total is judged before acknowledged records are retired: 2,049 with one acknowledged
    // loads and leaves 2,048, while 2,050 with two acknowledged is refused although it would leave
    // 2,048 as well. A missing key is a decoding failure; content that decodes but breaks a limit
    // or an invariant is a corrupt file.
    const std::vector<Case> cases = {
        {"2,049 records with one acknowledged", {{"watches", JSON::array()}, {"events", records(2049, 1)}}, std::nullopt},
        {"2,049 unacknowledged records", {{"watches", JSON::array()}, {"events", records(2049, 0)}},
         ControlFileErrorKind::fileReadCorruptFile},
        {"2,050 records", {{"watches", JSON::array()}, {"events", records(2050, 2)}}, ControlFileErrorKind::fileReadCorruptFile},
        {"1,025 watches", {{"watches", watches1025}, {"events", JSON::array()}}, ControlFileErrorKind::fileReadCorruptFile},
        {"no events key", {{"watches", JSON::array()}}, ControlFileErrorKind::decodingFailed},
        {"two watches of one task", {{"watches", {watchJSON(task, r), watchJSON(task, r)}}, {"events", JSON::array()}},
         ControlFileErrorKind::fileReadCorruptFile},
        {"two records of one event", {{"watches", JSON::array()}, {"events", {duplicate, duplicate}}},
         ControlFileErrorKind::fileReadCorruptFile},
        {"a watch from year 10000", {{"watches", {badDate}}, {"events", JSON::array()}}, ControlFileErrorKind::fileReadCorruptFile},
        {"an invalid event", {{"watches", JSON::array()}, {"events", {invalidEvent}}}, ControlFileErrorKind::fileReadCorruptFile},
        {"a watch without notifyWorker", {{"watches", {noNotify}}, {"events", JSON::array()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plantJSON(c.content, ControlBackgroundStore::fileName);
        auto loaded = store.pending();
        if (c.failure) {
            EXPECT_TRUE(failsWith(loaded, *c.failure));
        } else {
            ASSERT_TRUE(loaded) << loaded.error().description();
        }
    }
    // Planted again because the last case of the loop left a different file behind.
    plantJSON({{"watches", JSON::array()}, {"events", records(2049, 1)}}, ControlBackgroundStore::fileName);
    // 2,049 records less the acknowledged one.
    EXPECT_EQ(waiting().size(), 2048u);
    EXPECT_EQ(file()["events"].size(), 2048u);  // retirement rewrote the file
}

// The first watch of a task wins. Later calls with the same origin succeed without changing it,
// and a different origin is an error.
TEST_F(EventStoreTest, WatchesAreMadeOnceForServedOrigins) {
    const auto task = newTask(worker.sessionID, ControlTaskStatus::running);
    ASSERT_TRUE(store.watch(task, false));
    ASSERT_TRUE(store.watch(task, true));  // never updated
    EXPECT_EQ(file()["watches"].size(), 1u);
    EXPECT_EQ(file()["watches"][0]["notifyWorker"], JSON(false));
    // Same task ID with another origin: the existing watch belongs to someone else, so this is a
    // conflict and not a repeat.
    ControlTask moved = task;
    moved.origin = other;
    EXPECT_TRUE(failsWith(store.watch(moved, true), ControlFileErrorKind::fileWriteFileExists));

    // An origin with this harness is not served. The call still reports success, so callers need
    // not tell the two outcomes apart.
    ControlCaller aider = other;
    aider.harnessID = "aider";
    const auto unserved = newTask(worker.sessionID, ControlTaskStatus::running, &aider);
    plantJSON("not records", ControlBackgroundStore::fileName);  // would fail if it were read
    EXPECT_TRUE(store.watch(unserved, true));

    JSON full = JSON::array();
    // The known task takes one of the 1,024 places, so the file is exactly full. A new task is
    // then refused, while the known one still succeeds because its watch is found before room is
    // needed.
    full.push_back(watchJSON(task.id, of(coordinator)));
    for (int i = 1; i < 1024; ++i) full.push_back(watchJSON(UUID::random(), of(coordinator)));
    plantJSON({{"watches", full}, {"events", JSON::array()}}, ControlBackgroundStore::fileName);
    EXPECT_TRUE(failsWith(store.watch(newTask(), true), "capacity", "Too many background jobs"));
    EXPECT_TRUE(store.watch(task, true));
}

// The returned flag does not say that something was queued. It is true for repeats and for
// messages that do not concern the recipient, and false when the version handed in is out of date.
// Passing nullopt leaves the version out of the decision.
TEST_F(EventStoreTest, UnreadDirectMessagesAreQueuedOnceForTheirRecipient) {
    const auto toWorker = direct(coordinator, worker);
    const auto toCoordinator = direct(worker, coordinator);
    EXPECT_TRUE(store.enqueueMessage(toWorker, worker, std::nullopt).value());
    EXPECT_TRUE(store.enqueueMessage(toWorker, worker, std::nullopt).value());
    EXPECT_TRUE(store.enqueueMessage(toCoordinator, coordinator, store.reconciliationVersion()).value());
    // This message and the next three calls are all answered with true and queue nothing: already
    // read by the worker, sent to a channel, offered for a caller who is not the addressee, and
    // addressed to someone else.
    auto read = direct(coordinator, worker);
    read.readBy.insert(worker.sessionID);
    EXPECT_TRUE(store.enqueueMessage(read, worker, std::nullopt).value());
    EXPECT_TRUE(store.enqueueMessage(channel(coordinator), worker, std::nullopt).value());
    EXPECT_TRUE(store.enqueueMessage(toWorker, stranger, std::nullopt).value());
    EXPECT_TRUE(store.enqueueMessage(direct(coordinator, other), worker, std::nullopt).value());

    const auto queued = waiting();
    // Seven calls leave two records, one for each distinct unread direct message.
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].recipient, of(worker));
    EXPECT_EQ(queued[0].event.kind, "coordinator_message");
    // The event takes the ID of its message, so a repeated enqueue meets an ID that is already
    // stored.
    EXPECT_EQ(queued[0].event.id, toWorker.id);
    EXPECT_EQ(queued[0].event.messageID, toWorker.id);
    EXPECT_EQ(queued[1].event.kind, "worker_message");  // the recipient has a persona

    // This acknowledgement names no task and no message, yet it still moves the version on. That
    // makes the 0 passed below out of date.
    ASSERT_TRUE(store.acknowledge(worker, std::nullopt, {}, Date::now()));
    plantJSON("unreadable", ControlBackgroundStore::fileName);
    EXPECT_FALSE(store.enqueueMessage(direct(coordinator, worker), worker, 0).value());  // stale: the file is not read
}

// A full store has to keep answering for events it already holds, otherwise a harmless repeat
// would turn into a capacity error.
TEST_F(EventStoreTest, FullStorageRefusesNewEventsButNotKnownOnes) {
    const auto known = direct(coordinator, worker);
    std::vector<ControlBackgroundRecord> full = {record(worker, ControlBackgroundEvent(known.id, "coordinator_message",
                                                                                       std::nullopt, known.id, Date{1}))};
    // Starts at 1 because the known message is already in the list: 1 + 2,047 = 2,048 records, the
    // most that may wait.
    for (int i = 1; i < 2048; ++i) full.push_back(record(worker, taskEvent()));
    plantRecords(full);
    EXPECT_TRUE(failsWith(store.enqueueMessage(direct(coordinator, worker), worker, std::nullopt), "capacity",
                          "Background event storage is full"));
    EXPECT_TRUE(store.enqueueMessage(known, worker, std::nullopt).value());
    // Assignments share the same limit as messages.
    EXPECT_TRUE(failsWith(store.enqueueAssignment(newTask(worker.sessionID, ControlTaskStatus::running), worker),
                          "capacity", "Background event storage is full"));
}

// An assignment is addressed to the session that works on the task. Repeating it succeeds and adds
// nothing.
TEST_F(EventStoreTest, AssignmentsGoOnlyToTheTasksPlainWorker) {
    const auto task = newTask(worker.sessionID, ControlTaskStatus::running);
    ASSERT_TRUE(store.enqueueAssignment(task, worker));
    ASSERT_TRUE(store.enqueueAssignment(task, worker));
    const auto queued = waiting();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].event.kind, "task_assigned");
    EXPECT_EQ(queued[0].event.taskID, task.id);
    // A task_result event uses the task's own ID. An assignment under the same ID would be a
    // second record of one event, which the loader treats as corruption.
    EXPECT_NE(queued[0].event.id, task.id);
    // The time comes from the task and not from the moment of queueing, so the oldest-first order
    // follows the task.
    EXPECT_EQ(queued[0].event.createdAt, task.updatedAt);
    // Keeps the worker's session and changes only the harness, which shows that a matching session
    // alone is not enough.
    ControlCaller aider = worker;
    aider.harnessID = "aider";
    for (const ControlCaller* refused : std::vector<const ControlCaller*>{&coordinator, &other, &stranger, &aider})
        EXPECT_TRUE(failsWith(store.enqueueAssignment(task, *refused), ControlFileErrorKind::fileWriteNoPermission));
}

// Sorting has to be stable. Stored as 300, 100, 100, the records come back as a, b, late, with a
// still ahead of b, and records of different recipients share one order.
TEST_F(EventStoreTest, PendingIsOldestFirstKeepingStoredOrderForEqualTimes) {
    const auto late = record(worker, taskEvent("task_assigned", Date{300}));
    const auto a = record(worker, taskEvent("task_assigned", Date{100}));
    const auto b = record(coordinator, taskEvent("task_result", Date{100}));
    plantRecords({late, a, b});
    EXPECT_EQ(waiting(), (std::vector<ControlBackgroundRecord>{a, b, late}));
}

// Four records and one watch are worn down step by step: 4 waiting, then 3, 2, 2, 1 and 0. Each
// step depends on what the earlier ones left, so the order of the calls matters.
TEST_F(EventStoreTest, AcknowledgementsRetireRecordsAndSettleWatches) {
    const auto task = newTask(worker.sessionID, ControlTaskStatus::running);
    ASSERT_TRUE(store.watch(task, true));
    ControlBackgroundEvent assigned(UUID::random(), "task_assigned", task.id, std::nullopt, Date{10});
    // The result's event ID is the task ID, as in the placeholders that recovery builds from
    // watches.
    ControlBackgroundEvent result(task.id, "task_result", task.id, std::nullopt, Date{20});
    const auto note = messageEvent("coordinator_message");
    const auto personaNote = messageEvent("worker_message");
    // Same session but no persona, which makes it a different recipient from the coordinator.
    ControlCaller plainCoordinatorSession = coordinator;
    plainCoordinatorSession.personaID.reset();
    // Taken from the file so that the watch made above, with its wake-up on, stays in place when
    // the events are added.
    auto raw = file();
    raw["events"] = {record(worker, assigned).toJSON(), record(worker, note).toJSON(),
                     record(coordinator, result).toJSON(), record(plainCoordinatorSession, personaNote).toJSON()};
    plantJSON(raw, ControlBackgroundStore::fileName);

    // Message identifiers alone leave task records alone.
    ASSERT_TRUE(store.acknowledge(worker, std::nullopt, {*note.messageID, *personaNote.messageID}, Date{50}));
    // The worker named both messages, but only the one addressed to it went; the persona note
    // belongs to another recipient.
    EXPECT_EQ(waiting().size(), 3u);
    // The worker's read of the task turns the watch's wake-up off, whoever waits.
    ASSERT_TRUE(store.acknowledge(worker, task.id, {}, Date{60}));
    // The assignment is gone. The result and the persona note remain, both held for the
    // coordinator's session.
    EXPECT_EQ(waiting().size(), 2u);
    // The watch itself stays, since its origin has not read the task yet.
    ASSERT_EQ(file()["watches"].size(), 1u);
    EXPECT_EQ(file()["watches"][0]["notifyWorker"], JSON(false));
    // The persona's read does not reach the same session without persona.
    ASSERT_TRUE(store.acknowledge(coordinator, std::nullopt, {*personaNote.messageID}, Date{70}));
    EXPECT_EQ(waiting().size(), 2u);
    // The origin's read of the task ends the watch.
    ASSERT_TRUE(store.acknowledge(coordinator, task.id, {}, Date{80}));
    EXPECT_EQ(waiting().size(), 1u);
    EXPECT_TRUE(file()["watches"].empty());
    // Discarding the session reaches every persona of it.
    ASSERT_TRUE(store.discardRecipient(project, coordinator.sessionID, Date{90}));
    EXPECT_TRUE(waiting().empty());
    // Four acknowledgements and one discard. The acknowledgement that matched no record counted
    // too, while watch() did not.
    EXPECT_EQ(store.reconciliationVersion(), 5u);
    const JSON stored = file();
    for (const auto& r : stored["events"]) EXPECT_FALSE(r.contains("acknowledgedAt"));
}

// Candidates are the stored records plus a placeholder for each watched task that has no stored
// result. The caller passes back those it finds consumed.
TEST_F(EventStoreTest, RecoveryOffersPlaceholdersAndRemovesWhatTheLedgerShowsConsumed) {
    const auto withResult = newTask(worker.sessionID, ControlTaskStatus::completed);
    const auto without = newTask(worker.sessionID, ControlTaskStatus::running);
    ASSERT_TRUE(store.watch(withResult, false));
    ASSERT_TRUE(store.watch(without, false));
    const auto stored = record(coordinator, ControlBackgroundEvent(withResult.id, "task_result", withResult.id,
                                                                   std::nullopt, Date{30}));
    auto raw = file();
    raw["events"] = {stored.toJSON()};
    plantJSON(raw, ControlBackgroundStore::fileName);

    auto candidates = store.recoveryCandidates().value();
    // Two watches and one stored record give two candidates, not three: the stored result already
    // speaks for its task.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], stored);
    // A placeholder borrows the task ID as its event ID, the ID a real result would have.
    EXPECT_EQ(candidates[1].event.id, without.id);
    EXPECT_EQ(candidates[1].event.kind, "task_result");
    EXPECT_EQ(candidates[1].recipient, of(coordinator));

    // An empty list changes nothing and leaves the version at 0, unlike an acknowledgement without
    // matches.
    ASSERT_TRUE(store.recoverConsumed({}, Date{40}));
    EXPECT_EQ(store.reconciliationVersion(), 0u);
    ASSERT_TRUE(store.recoverConsumed({candidates[1]}, Date{40}));  // the placeholder ends its watch
    EXPECT_EQ(store.reconciliationVersion(), 1u);
    // The placeholder had no stored record behind it, so only its watch went; the real result is
    // still waiting.
    EXPECT_EQ(file()["watches"].size(), 1u);
    EXPECT_EQ(waiting().size(), 1u);
    // Same event ID and recipient with another kind. It must not remove the stored result, so the
    // ID alone does not make a match.
    ControlBackgroundRecord otherKind = stored;
    otherKind.event.kind = "task_assigned";
    ASSERT_TRUE(store.recoverConsumed({otherKind}, Date{40}));
    EXPECT_EQ(waiting().size(), 1u);
    // The exact record takes both the event and the remaining watch with it.
    ASSERT_TRUE(store.recoverConsumed({stored}, Date{40}));
    EXPECT_TRUE(waiting().empty());
    EXPECT_TRUE(file()["watches"].empty());
}

// The queue is kept between calls only while its file is the one written or
// read last: a file replaced or edited by anyone is read again.
TEST_F(EventStoreTest, AQueueReplacedOrEditedByHandIsReadAfresh) {
    const auto first = direct(coordinator, worker);
    ASSERT_TRUE(store.enqueueMessage(first, worker, std::nullopt).value());
    ASSERT_EQ(waiting().size(), 1u);
    plantRecords({});
    EXPECT_TRUE(waiting().empty()) << "replaced";

    const auto second = direct(coordinator, worker);
    ASSERT_TRUE(store.enqueueMessage(second, worker, std::nullopt).value());
    ASSERT_EQ(waiting().size(), 1u);
    // Truncates the existing file instead of putting a new one in its place. The temporary stream
    // closes at the end of the statement, so the text is on disk before the next read.
    std::ofstream(root / ControlBackgroundStore::fileName, std::ios::trunc) << R"({"watches":[],"events":[]})";
    EXPECT_TRUE(waiting().empty()) << "edited in place";

    // A second store on the same directory, hiding the fixture's caller of that name. If the first
    // store appended to the queue it remembers, the record written here would be lost.
    ControlBackgroundStore other(root);
    // This message was queued once before the file was replaced. It is accepted again because the
    // file alone decides which events are known.
    ASSERT_TRUE(other.enqueueMessage(first, worker, std::nullopt).value());
    ASSERT_TRUE(store.enqueueMessage(second, worker, std::nullopt).value());
    const auto both = waiting();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].event.id, first.id);
    EXPECT_EQ(both[1].event.id, second.id);
}
