/*
 * Checks how a ControlLedger keeps its records on disk: what a save writes, which files a load
 * refuses, how the audit log is trimmed and how two ledger objects share one folder. The tests
 * plant or damage files, call the ledger, and compare tree() before and after to see whether
 * anything was written. One test follows a task and its messages from creation into the history.
 * The last one changes ledger.json between calls, since records remembered from the previous call
 * may be used only while the file is the same. Where an answer must come from the files alone, a
 * new ledger object is opened on the same root.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "LedgerFixture.h"

using namespace LedgerTesting;

// ---- the store --------------------------------------------------------------------

TEST_F(LedgerTest, ReadsWithoutALedgerCreateNoFileAndTheFirstSaveWritesSixLists) {
    // An absent ledger counts as an empty one, so these calls succeed. They do create the folder,
    // whose permissions are checked below.
    EXPECT_TRUE(ledger.maintain());
    EXPECT_TRUE(ledger.tasksSnapshot(coordinator)->tasks.empty());
    EXPECT_TRUE(ledger.inboxSnapshot(worker, 10)->empty());
    EXPECT_FALSE(fs::exists(root / "ledger.json"));
    // perms::all covers the nine access bits, so the folder must be exactly 0700, with any set-ID
    // or sticky bits masked out.
    EXPECT_EQ((fs::status(root).permissions() & fs::perms::all), fs::perms::owner_all);

    ASSERT_TRUE(ledger.send(direct(coordinator, worker)));
    // Not const on purpose of the loop below: indexing a missing key then yields null, which fails
    // is_array() and reports the key's name.
    JSON json = *files.readJSON("ledger.json", ControlLedger::maximumLedgerBytes);
    for (const char* key : {"messages", "tasks", "taskResultReads", "taskInstructionReads", "historyMessageReads",
                            "historyTaskReads"})
        EXPECT_TRUE(json[key].is_array()) << key;
    EXPECT_EQ(json["messages"].size(), 1u);
}

TEST_F(LedgerTest, AnOlderLedgerWithTwoListsLoadsAndIsWrittenBackWhole) {
    // Only two of the six lists are present. The missing receipt lists must load as empty and not
    // count as damage.
    plantJSON(JSON{{"messages", JSON::array()}, {"tasks", JSON::array({newTask().toJSON()})}});
    ASSERT_EQ(ledger.tasks(coordinator)->size(), 1u);
    // Forces a save, after which the file holds a list that the planted one lacked.
    ASSERT_TRUE(ledger.createTask(newTask()));
    EXPECT_TRUE(files.readJSON("ledger.json", ControlLedger::maximumLedgerBytes)->contains("historyTaskReads"));
}

TEST_F(LedgerTest, LoadingRefusesRecordsThatBreakTheRules) {
    // Every record gets an identifier of its own, because duplicates would be refused for a reason
    // other than the count.
    auto withMessages = [&](std::size_t n) {
        ControlLedger::Records r;
        for (std::size_t i = 0; i < n; ++i) r.messages.push_back(direct(coordinator, worker));
        return r;
    };
    auto withTasks = [&](std::size_t n) {
        ControlLedger::Records r;
        for (std::size_t i = 0; i < n; ++i) r.tasks.push_back(newTask());
        return r;
    };
    const auto done = finished(newTask(worker.sessionID));
    const auto running = newTask(worker.sessionID, ControlTaskStatus::running);
    // All receipts name the one finished task planted with them, since a receipt without its task
    // is refused. The random third field keeps them distinct.
    auto receipts = [&](std::size_t n) {
        ControlLedger::Records r;
        r.tasks.push_back(done);
        for (std::size_t i = 0; i < n; ++i) r.taskResultReads.push_back({done.id, project, UUID::random(), false});
        return r;
    };
    // Staged receipts concern messages already in the history, so they need no matching message
    // among the records.
    auto staged = [&](std::size_t n) {
        ControlLedger::Records r;
        for (std::size_t i = 0; i < n; ++i) r.historyMessageReads.push_back({UUID::random(), UUID::random()});
        return r;
    };
    // Takes the records by value, applies the change and returns the copy, which lets each case be
    // built inside the initializer list.
    auto twice = [](auto r, auto change) {
        change(r);
        return r;
    };
    const auto message = direct(coordinator, worker);
    struct Case {
        const char* name;
        ControlLedger::Records records;
        bool loads;
    };
    // Each limit is tested from both sides, with the largest count that loads and one more: 1,024
    // messages or tasks, 2,048 result receipts, 100 staged message receipts. The cases after those
    // concern duplicates, receipts without a finished task and invalid messages.
    const std::vector<Case> cases = {
        {"1,024 messages", withMessages(1024), true},
        {"1,025 messages", withMessages(1025), false},
        {"1,024 tasks", withTasks(1024), true},
        {"1,025 tasks", withTasks(1025), false},
        {"2,048 result receipts", receipts(2048), true},
        {"2,049 result receipts", receipts(2049), false},
        {"100 staged message receipts", staged(100), true},
        {"101 staged message receipts", staged(101), false},
        {"two equal receipts", twice(ControlLedger::Records{}, [&](auto& r) {
             r.taskInstructionReads = {{done.id, worker.sessionID}, {done.id, worker.sessionID}};
         }), false},
        {"receipts differing in one field", twice(ControlLedger::Records{}, [&](auto& r) {
             // Task, project and persona agree and only the last flag differs. That makes them two
             // receipts, not one receipt twice.
             r.historyTaskReads = {{done.id, project, persona, true}, {done.id, project, persona, false}};
         }), true},
        {"a receipt of a running task", twice(ControlLedger::Records{}, [&](auto& r) {
             // The task is present here, so what breaks the rule is a receipt for a task that has
             // no final report yet.
             r.tasks = {running};
             r.taskResultReads = {{running.id, project, persona, true}};
         }), false},
        {"a receipt of a task not in the ledger", twice(ControlLedger::Records{}, [&](auto& r) {
             // The same finished task as in receipts(), but left out of the task list, so the
             // receipt points at nothing.
             r.taskResultReads = {{done.id, project, persona, true}};
         }), false},
        {"two messages with one identifier", twice(ControlLedger::Records{}, [&](auto& r) {
             r.messages = {message, message};
         }), false},
        {"a message with an empty body", twice(ControlLedger::Records{}, [&](auto& r) {
             r.messages = {direct(coordinator, worker, "")};
         }), false},
    };
    for (const auto& c : cases) {
        // Each case replaces the file under the same ledger object, so the test also needs the
        // ledger to notice the new file instead of answering from the case before.
        plant(c.records);
        // A plain load: staged receipts would need their history to compact.
        auto loaded = ledger.routingMessage(UUID::random());
        // No message has the random identifier, but a lookup that finds nothing is still a
        // success. Only a refused load makes the result false.
        if (c.loads)
            EXPECT_TRUE(loaded) << c.name << ": " << loaded.error().description();
        else
            EXPECT_TRUE(failsWith(loaded, "invalid_request", "Invalid coordination records")) << c.name;
    }
}

TEST_F(LedgerTest, TaskRecordOfALiveTaskHasEmptyReceiptSetsAndLookupsOfUnknownTasksFindNothing) {
    auto t = newTask(worker.sessionID, ControlTaskStatus::running);
    ASSERT_TRUE(ledger.createTask(t));
    EXPECT_EQ(ledger.task(t.id, worker).value(), t);
    // An unknown identifier and a task of other callers give the same answer, a successful lookup
    // without a task.
    EXPECT_EQ(ledger.task(UUID::random(), worker).value(), std::nullopt);
    EXPECT_EQ(ledger.task(t.id, other).value(), std::nullopt);
}

TEST_F(LedgerTest, ABeforeSaveFailureStopsTheSave) {
    int calls = 0;
    // The second argument is a callback run before a save, which can refuse it. This one passes
    // its first call and refuses later ones, so the first send leaves a real file for the second
    // to be measured against.
    ControlLedger guarded(root, [&]() -> std::expected<void, ControlFailure> {
        ++calls;
        if (calls > 1) return std::unexpected(ControlFailure("unavailable", "Stopping"));
        return {};
    });
    ASSERT_TRUE(guarded.send(direct(coordinator, worker)));
    const auto before = tree();
    // The callback's own error must come back from send unchanged, and the file must stay as the
    // first send left it.
    EXPECT_TRUE(failsWith(guarded.send(direct(coordinator, worker)), "unavailable", "Stopping"));
    EXPECT_EQ(tree(), before);
}

// ---- the audit log ------------------------------------------------------------------

TEST_F(LedgerTest, AuditLogKeepsTheNewest2000AndEachIdentifierOnce) {
    // Random identifiers make every entry a new event; the outcome text is what the refused cases
    // below vary.
    auto entry = [&](const char* outcome = "allowed") {
        return ControlAuditEntry(UUID::random(), UUID::random(), coordinator, ControlTool::sendMessage, outcome, Date{5});
    };
    std::vector<ControlAuditEntry> entries;
    for (int i = 0; i < 2000; ++i) entries.push_back(entry());
    // Fills the log to its limit with one direct write instead of 2,000 calls of audit().
    ASSERT_TRUE(files.write(entries, "audit.json", ControlLedger::maximumAuditBytes, false));

    const auto always = entry("approved_always");
    // The log is full, so the oldest entry has to go: entries[0] drops out, entries[1] moves to
    // the front and the new entry stands at the back, which keeps the count at 2,000.
    ASSERT_TRUE(ledger.audit(always));
    auto read = ledger.auditEntries();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2000u);
    EXPECT_EQ(read->front(), entries[1]);
    EXPECT_EQ(read->back(), always);

    const auto before = tree();
    // An identifier already in the log makes this a repeat. It succeeds but neither adds an entry
    // nor touches the file.
    EXPECT_TRUE(ledger.audit(always));
    // The capital letter and, on the next line, the space are enough for a refusal, while
    // "approved_always" was accepted above.
    EXPECT_TRUE(failsWith(ledger.audit(entry("Allowed")), "invalid_request", "Invalid audit outcome"));
    EXPECT_TRUE(failsWith(ledger.audit(entry("approved always")), "invalid_request", "Invalid audit outcome"));
    EXPECT_EQ(tree(), before);

    // The local vector now holds 2,001 entries. audit() trims what it writes itself, but a file
    // that is already too long is refused by reader and writer alike and is not cut down.
    entries.push_back(entry());
    ASSERT_TRUE(files.write(entries, "audit.json", ControlLedger::maximumAuditBytes, false));
    EXPECT_TRUE(failsWith(ledger.auditEntries(), "invalid_request", "Invalid audit records"));
    EXPECT_TRUE(failsWith(ledger.audit(entry()), "invalid_request", "Invalid audit records"));
}

TEST_F(LedgerTest, AuditLogStartsEmptyAndRefusesAFileWithAnUnknownOutcome) {
    // A missing audit file reads as an empty log, not as an error.
    EXPECT_TRUE(ledger.auditEntries()->empty());
    const ControlAuditEntry first(UUID::random(), UUID::random(), worker, ControlTool::getInbox, "approved_always", Date{1});
    ASSERT_TRUE(ledger.audit(first));
    EXPECT_EQ(ledger.auditEntries().value(), std::vector<ControlAuditEntry>{first});
    JSON json = *files.readJSON("audit.json", ControlLedger::maximumAuditBytes);
    // Still valid JSON and still a lower-case word, so the refusal must come from the outcome not
    // being a known one.
    json[0]["outcome"] = "maybe";
    plantJSON(json, "audit.json");
    EXPECT_TRUE(failsWith(ledger.auditEntries(), "invalid_request", "Invalid audit records"));
}

// ---- damaged files: every operation refuses and nothing changes ----------------------------

namespace {

using Operation = std::function<bool(ControlLedger&)>;

}  // namespace

// Pairs each of 5 kinds of damage with each of 21 operations, 105 runs in all. Reading calls
// belong in the table as much as writing ones, because a read may also trigger a save that would
// replace the damaged file.
TEST_F(LedgerTest, DamagedLedgerFilesFailEveryOperationAndChangeNothing) {
    const auto t = newTask(worker.sessionID, ControlTaskStatus::running);
    const auto m = direct(coordinator, worker);
    // Each lambda turns its call's result round, so true means refused. The identifiers of t and m
    // are those of the records that the damages plant.
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"maintain", [&](ControlLedger& l) { return !l.maintain(); }},
        {"send", [&](ControlLedger& l) { return !l.send(direct(worker, coordinator)); }},
        {"inboxSnapshot", [&](ControlLedger& l) { return !l.inboxSnapshot(worker, 10); }},
        {"markMessagesRead", [&](ControlLedger& l) { return !l.markMessagesRead({m.id}, worker); }},
        {"inbox", [&](ControlLedger& l) { return !l.inbox(worker, 10); }},
        {"message", [&](ControlLedger& l) { return !l.message(m.id, worker); }},
        {"routingMessage", [&](ControlLedger& l) { return !l.routingMessage(m.id); }},
        {"createTask", [&](ControlLedger& l) { return !l.createTask(newTask()); }},
        {"assignTask", [&](ControlLedger& l) { return !l.assignTask(t.id, worker.sessionID); }},
        {"task", [&](ControlLedger& l) { return !l.task(t.id, worker); }},
        {"tasks", [&](ControlLedger& l) { return !l.tasks(worker); }},
        {"tasksSnapshot", [&](ControlLedger& l) { return !l.tasksSnapshot(worker); }},
        {"markTaskResultsRead", [&](ControlLedger& l) { return !l.markTaskResultsRead({t.id}, coordinator); }},
        {"acknowledgeTaskNotifications", [&](ControlLedger& l) { return !l.acknowledgeTaskNotifications(worker, t.id); }},
        {"reserveTask", [&](ControlLedger& l) { return !l.reserveTask(t.id, worker.sessionID); }},
        {"backgroundSnapshot", [&](ControlLedger& l) { return !l.backgroundSnapshot(); }},
        {"consumedBackgroundEvents", [&](ControlLedger& l) { return !l.consumedBackgroundEvents({}); }},
        {"editTask", [&](ControlLedger& l) { return !l.editTask(t.id, coordinator, "New", {}, {}, {}); }},
        {"setTaskArchived", [&](ControlLedger& l) { return !l.setTaskArchived(t.id, coordinator, true); }},
        {"isTaskArchived", [&](ControlLedger& l) { return !l.isTaskArchived(t.id, coordinator); }},
        {"updateTask", [&](ControlLedger& l) { return !l.updateTask(t.id, ControlTaskStatus::failed, "x"); }},
    };
    // Lies outside root, so the whole ledger folder can be moved there and a link put in its
    // place.
    const fs::path real = temp.path() / "real";
    struct Damage {
        const char* name;
        std::function<void()> make;
        std::function<bool(const ControlFailure&)> expected;
    };
    // The kind is captured by value because the returned predicate is used long after this call
    // has ended.
    auto fileKind = [](ControlFileErrorKind kind) {
        return [kind](const ControlFailure& f) { return f.is(kind); };
    };
    const std::vector<Damage> damages = {
        {"a message with an empty body",
         [&] {
             // The task and the first message are valid; one bad message is enough to refuse the
             // whole ledger.
             ControlLedger::Records r;
             r.tasks = {t};
             r.messages = {m, direct(worker, coordinator, "")};
             plant(r);
         },
         [](const ControlFailure& f) { return hasError(f, "invalid_request", "Invalid coordination records"); }},
        {"mode 0644",
         [&] {
             // The braces fill the record lists in order: messages, tasks, then the four receipt
             // lists. The content is valid, so only the mode can cause the refusal.
             plant({{m}, {t}, {}, {}, {}, {}});
             fs::permissions(root / "ledger.json", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
         },
         fileKind(ControlFileErrorKind::fileReadNoPermission)},
        {"a symbolic link in place of the file",
         [&] {
             plant({{m}, {t}, {}, {}, {}, {}});
             // The link's target is relative and resolves inside root to the renamed, otherwise
             // unchanged file. What is refused is the link itself.
             fs::rename(root / "ledger.json", root / "elsewhere.json");
             fs::create_symlink("elsewhere.json", root / "ledger.json");
         },
         fileKind(ControlFileErrorKind::fileReadNoPermission)},
        {"a second link",
         [&] {
             plant({{m}, {t}, {}, {}, {}, {}});
             // Path, mode and content stay as they were; the link count of 2 is the only sign.
             fs::create_hard_link(root / "ledger.json", root / "copy.json");
         },
         fileKind(ControlFileErrorKind::fileReadNoPermission)},
        {"a symbolic link in place of the folder",
         [&] {
             plant({{m}, {t}, {}, {}, {}, {}});
             // The ledger file is untouched and reachable under its usual path, but through a
             // folder that is now a link.
             fs::rename(root, real);
             fs::create_directory_symlink(real, root);
         },
         fileKind(ControlFileErrorKind::fileReadNoPermission)},
    };
    for (const auto& damage : damages) {
        // remove_all does not follow a symbolic link, so clearing root when it is a link leaves
        // the moved folder behind. That is why the folder it pointed to is cleared separately.
        fs::remove_all(root);
        fs::remove_all(real);
        damage.make();
        // Taken after the damage, because it is the damaged state that each operation must leave
        // alone.
        const auto before = tree();
        for (const auto& [name, run] : operations) {
            // A new object has no records from an earlier call, so every operation has to load the
            // damaged file itself.
            ControlLedger fresh(root);
            EXPECT_TRUE(run(fresh)) << damage.name << ": " << name << " succeeded";
            EXPECT_EQ(tree(), before) << damage.name << ": " << name << " changed files";
        }
        // One failure in full, for the kind of error.
        auto failed = ControlLedger(root).tasksSnapshot(coordinator);
        ASSERT_FALSE(failed) << damage.name;
        EXPECT_TRUE(damage.expected(failed.error())) << damage.name << ": " << failed.error().description();
    }
}

TEST_F(LedgerTest, DamagedAuditAndHistoryFilesFailTheirReadersAndChangeNothing) {
    auto entry = [&] {
        return ControlAuditEntry(UUID::random(), UUID::random(), worker, ControlTool::getInbox, "allowed", Date{1});
    };
    const auto audit = root / "audit.json";
    const std::vector<std::pair<const char*, std::function<void()>>> damages = {
        {"an unknown outcome",
         [&] {
             // Replaces the log with a single entry whose outcome is wrong only in its capital
             // letter.
             JSON json = JSON::array({entry().toJSON()});
             json[0]["outcome"] = "Allowed";
             plantJSON(json, "audit.json");
         }},
        {"mode 0640", [&] { fs::permissions(audit, fs::perms::group_read, fs::perm_options::add); }},
        {"a symbolic link",
         [&] {
             fs::rename(audit, root / "audit-target.json");
             fs::create_symlink("audit-target.json", audit);
         }},
        {"a second link", [&] { fs::create_hard_link(audit, root / "audit-copy.json"); }},
    };
    for (const auto& [name, damage] : damages) {
        // Clears links and targets left by the previous case, so that audit() starts a new log.
        // fs::remove takes a missing file without error and removes a link instead of what it
        // points to.
        for (const auto& stray : {"audit.json", "audit-target.json", "audit-copy.json"}) fs::remove(root / stray);
        ASSERT_TRUE(ledger.audit(entry()));
        damage();
        const auto before = tree();
        const auto read = ledger.auditEntries();
        // Appending has to read the existing log first, so it must fail as well and cannot write
        // over a damaged file.
        const auto appended = ledger.audit(entry());
        EXPECT_FALSE(read) << name;
        EXPECT_FALSE(appended) << name;
        EXPECT_EQ(tree(), before) << name;
        // Wrong content is reported as a control error, while a wrong mode or link is reported as
        // a file error.
        if (std::string_view(name) == "an unknown outcome")
            EXPECT_TRUE(failsWith(read, "invalid_request", "Invalid audit records"));
        else
            EXPECT_TRUE(failsWith(read, ControlFileErrorKind::fileReadNoPermission)) << name;
    }
    for (const auto& stray : {"audit.json", "audit-target.json", "audit-copy.json"}) fs::remove(root / stray);
    auto before = tree();

    // An archived task behind a folder that is a link, or in a file with two links.
    const auto done = finished(newTask(worker.sessionID));
    ASSERT_TRUE(history.archive(done, {}, {}));
    // Archived tasks are spread over folders named by the first two characters of their lower-case
    // identifier, so a task starting with "3f" lies in the folder "3f".
    const auto folder = root / "history" / "tasks" / done.id.lowercaseString().substr(0, 2);
    const auto file = folder / (done.id.lowercaseString() + ".json");
    // The second name lies outside the history folder, yet it raises the link count of the
    // archived file itself.
    fs::create_hard_link(file, root / "second-link");
    before = tree();
    // The live ledger does not hold this task, so each call goes on to the history. The file error
    // found there must be passed on and not be turned into "no such task".
    EXPECT_TRUE(failsWith(ledger.task(done.id, worker), ControlFileErrorKind::fileReadNoPermission));
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(worker), ControlFileErrorKind::fileReadNoPermission));
    EXPECT_TRUE(failsWith(ledger.assignTask(done.id, worker.sessionID), ControlFileErrorKind::fileReadNoPermission));
    EXPECT_EQ(tree(), before);
    // Back to a single link, so that the refusals below can only come from the folder.
    fs::remove(root / "second-link");

    // The file is in order again and only its parent folder becomes a link. Looking at the last
    // part of the path alone would miss this.
    fs::rename(folder, root / "moved");
    fs::create_directory_symlink(root / "moved", folder);
    before = tree();
    EXPECT_TRUE(failsWith(ledger.task(done.id, worker), ControlFileErrorKind::fileReadNoPermission));
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(worker), ControlFileErrorKind::fileReadNoPermission));
    // A create must search the history for its identifier. If the unreadable folder counted as
    // "not found", a second task with the same identifier would be made.
    EXPECT_TRUE(failsWith(ledger.createTask(done), ControlFileErrorKind::fileReadNoPermission));
    EXPECT_EQ(tree(), before);
}

// ---- one lock per control directory ----------------------------------------------------------

TEST_F(LedgerTest, TwoLedgerObjectsOnOneDirectoryFromTwoThreadsLoseAndDoubleNothing) {
    // Creates the folder first: a path through root and ".." can be resolved only once root
    // exists.
    ASSERT_TRUE(ledger.maintain());
    // The same folder under another spelling of its path.
    ControlLedger second(root / ".." / "Control" / ".");
    constexpr int perThread = 60;
    // All identifiers are drawn before the threads start. The threads then only read these
    // vectors, and the checks afterwards know exactly which records to expect.
    std::vector<UUID> sent, created;
    for (int i = 0; i < perThread; ++i) {
        sent.push_back(UUID::random());
        created.push_back(UUID::random());
    }
    // Both threads count into it, so it has to be atomic.
    std::atomic<int> failures{0};
    // This thread saves messages through one object while the other saves tasks through the
    // second. Both lists live in the same ledger.json, so a save based on a stale copy would wipe
    // out what the other thread had just added.
    std::thread messages([&] {
        for (int i = 0; i < perThread; ++i) {
            auto m = direct(coordinator, worker);
            m.id = sent[static_cast<std::size_t>(i)];
            if (!ledger.send(m)) ++failures;
            // Reads every third message at once, i = 0, 3 and so on up to 57. That moves 20 of the
            // 60 into the history while the other thread is saving.
            if (i % 3 == 0 && !ledger.markMessagesRead({m.id}, worker)) ++failures;
        }
    });
    std::thread tasks([&] {
        for (int i = 0; i < perThread; ++i) {
            auto t = newTask();
            t.id = created[static_cast<std::size_t>(i)];
            if (!second.createTask(t)) ++failures;
            // Mixes whole reads of the folder in between the saves of both threads.
            if (!second.tasksSnapshot(coordinator)) ++failures;
        }
    });
    // Both threads must have ended before the records are read, or the counts below would be those
    // of a moment in between.
    messages.join();
    tasks.join();
    EXPECT_EQ(failures.load(), 0);

    const auto records = stored();
    // 60 sent less 60 / 3 read leaves 40 live messages.
    EXPECT_EQ(records.messages.size(), static_cast<std::size_t>(perThread - perThread / 3));
    EXPECT_EQ(records.tasks.size(), static_cast<std::size_t>(perThread));
    std::set<UUID> taskIDs;
    for (const auto& t : records.tasks) taskIDs.insert(t.id);
    // The count alone would miss a lost task hidden by a doubled one, and the set alone would miss
    // a doubled one. Together they rule out both.
    EXPECT_EQ(taskIDs, std::set<UUID>(created.begin(), created.end()));
    std::set<UUID> live;
    for (const auto& m : records.messages) live.insert(m.id);
    for (int i = 0; i < perThread; ++i) {
        const auto id = sent[static_cast<std::size_t>(i)];
        const bool read = i % 3 == 0;
        // Each message must be in exactly one place: live while unread, in the history once read.
        EXPECT_EQ(live.contains(id), !read);
        EXPECT_EQ(history.message(id)->has_value(), read);
    }
}

// ---- a whole task and its notices ---------------------------------------------------------------

TEST_F(LedgerTest, AFullTaskLifeCycleEndsInTheHistoryWithAnEmptyLedger) {
    // The coordinator creates a task, reserves it for the worker it starts
    // and assigns it; the worker reads it; both talk; the worker reports;
    // the coordinator reads the report and puts the task away.
    const auto created = ledger.createTask(newTask());
    ASSERT_TRUE(created);
    ASSERT_TRUE(ledger.reserveTask(created->id, worker.sessionID));
    const auto assigned = ledger.assignTask(created->id, worker.sessionID);
    ASSERT_TRUE(assigned);
    const auto notice = ledger.send(assignmentNotice(*assigned));
    ASSERT_TRUE(notice);
    EXPECT_EQ(ledger.inboxSnapshot(worker, 50)->size(), 1u);

    // Fetching the task does not retire its notice. The acknowledgement on the next line still
    // finds it and returns its identifier, which is the task's own.
    EXPECT_EQ(ledger.task(created->id, worker).value(), *assigned);
    EXPECT_EQ(ledger.acknowledgeTaskNotifications(worker, created->id).value(), std::set<UUID>{created->id});
    EXPECT_TRUE(ledger.inboxSnapshot(worker, 50)->empty());

    auto question = direct(worker, coordinator, "Which parser?");
    question.taskID = created->id;
    ASSERT_TRUE(ledger.send(question));
    const auto announcement = channel(coordinator, "Freeze at noon");
    ASSERT_TRUE(ledger.send(announcement));
    // inbox() also marks what it returns as read, unlike inboxSnapshot(). The worker's reading
    // therefore moves the announcement to the history, and the coordinator's call on the next line
    // finds it there.
    EXPECT_EQ(ledger.inbox(worker, 50)->size(), 1u);       // the announcement
    EXPECT_EQ(ledger.inbox(coordinator, 50)->size(), 2u);  // the question, and its own announcement from the history

    const auto done = ledger.updateTask(created->id, ControlTaskStatus::completed, "Parser written");
    ASSERT_TRUE(done);
    // Unlike the assignment notice, the report notice has an identifier of its own, so the two lie
    // side by side in the history.
    const auto report = ledger.send(resultNotice(*done, worker));
    ASSERT_TRUE(report);
    const auto snapshot = ledger.tasksSnapshot(coordinator);
    ASSERT_TRUE(snapshot);
    // Neither finishing the task nor sending its report notice counts as the coordinator having
    // read the report.
    EXPECT_TRUE(snapshot->readTaskIDs.empty());
    ASSERT_TRUE(ledger.markTaskResultsRead({created->id}, coordinator));
    EXPECT_TRUE(stored().tasks.empty());
    // The maintenance that starts the acknowledgement has already retired
    // the report notice, now that the origin has read the report.
    EXPECT_TRUE(ledger.acknowledgeTaskNotifications(coordinator, created->id)->empty());
    // The task has already left the ledger, but the flag can still be set; it is kept as the
    // task-views file expected below.
    ASSERT_TRUE(ledger.setTaskArchived(created->id, coordinator, true));
    ASSERT_TRUE(ledger.maintain());

    const auto records = stored();
    EXPECT_EQ(records, ControlLedger::Records{});
    // The raw file is checked as well, because a list missing from it would also load as empty and
    // pass the comparison above.
    JSON json = *files.readJSON("ledger.json", ControlLedger::maximumLedgerBytes);
    EXPECT_EQ(json.size(), 6u);
    for (const auto& [key, value] : json.items()) EXPECT_EQ(value, JSON::array()) << key;

    // x gives the two-character folder of an identifier and l its full lower-case name.
    const auto x = [](const UUID& id) { return id.lowercaseString().substr(0, 2); };
    const auto l = [](const UUID& id) { return id.lowercaseString(); };
    // The eight files are compared as a whole set, so a stray file fails the test as surely as a
    // missing one. The announcement accounts for three of them: its message, its entry under the
    // project's broadcasts and the coordinator's separate read receipt.
    const std::set<std::string> expected = {
        "history/tasks/" + x(created->id) + "/" + l(created->id) + ".json",
        "history/messages/" + x(created->id) + "/" + l(created->id) + ".json",
        "history/messages/" + x(question.id) + "/" + l(question.id) + ".json",
        "history/messages/" + x(announcement.id) + "/" + l(announcement.id) + ".json",
        "history/messages/" + x(report->id) + "/" + l(report->id) + ".json",
        "history/broadcasts/" + l(project) + "/" + l(announcement.id) + ".json",
        "history/message-reads/" + x(announcement.id) + "/" + l(announcement.id) + "/" + l(coordinator.sessionID) +
            ".json",
        "history/task-views/" + x(created->id) + "/" + l(created->id) + "/" + l(project) + "-persona-" + l(persona) +
            ".json",
    };
    EXPECT_EQ(historyFiles(), expected);

    const auto archived = history.task(created->id).value();
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->task, *done);
    EXPECT_EQ(archived->reads, std::set<ControlTaskResultRead>{ControlTaskResultRead(created->id, coordinator)});
    // The worker's receipt for the instructions has moved from the ledger into the archived task.
    EXPECT_EQ(archived->assignmentReadBy, std::set<UUID>{worker.sessionID});
    EXPECT_EQ(history.message(created->id).value()->readBy, std::set<UUID>{worker.sessionID});
    EXPECT_EQ(history.message(report->id).value()->readBy, std::set<UUID>{coordinator.sessionID});
    // Only the worker appears here, since its reading archived the announcement. The coordinator
    // read it from the history afterwards, and that receipt lies in its own file under
    // message-reads.
    EXPECT_EQ(history.message(announcement.id).value()->readBy, std::set<UUID>{worker.sessionID});

    // After the restart of every process the same questions get the same answers.
    ControlLedger later(root);
    const auto after = later.tasksSnapshot(coordinator).value();
    EXPECT_EQ(after.tasks, std::vector<ControlTask>{*done});
    EXPECT_EQ(after.readTaskIDs, std::set<UUID>{created->id});
    EXPECT_EQ(after.archivedTaskIDs, std::set<UUID>{created->id});
    EXPECT_TRUE(later.inboxSnapshot(coordinator, 100)->empty());
    EXPECT_TRUE(later.inboxSnapshot(worker, 100)->empty());
    // This session has never read the announcement, so it still gets it as unread, now from the
    // history and with the worker already among its readers.
    EXPECT_EQ(later.inboxSnapshot(other, 100).value(), std::vector<ControlMessage>{*history.message(announcement.id).value()});
    // A repeated assignment or an identical report is answered with the archived task, so a caller
    // that tries again after a restart gets no error.
    EXPECT_EQ(later.assignTask(created->id, worker.sessionID).value(), *done);
    EXPECT_EQ(later.updateTask(created->id, ControlTaskStatus::completed, "Parser written").value(), *done);
}

// The records of the last call stand for the file only while it is the very
// file they came from, unchanged.
TEST_F(LedgerTest, ALedgerFileReplacedOrEditedByHandBetweenTwoCallsIsSeen) {
    const auto first = direct(coordinator, worker, "First");
    // The explicit date settles the order of the two, as the inbox lists the newer message first.
    const auto second = direct(coordinator, worker, "Second", Date{2001});
    const fs::path file = root / ControlLedger::ledgerName;
    const auto bytesOf = [&] {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Uses inboxSnapshot, which marks nothing as read, so two calls can differ only through the
    // file. A refused load is reported as a failure and yields an empty list.
    const auto unread = [&](const ControlCaller& caller) {
        auto inbox = ledger.inboxSnapshot(caller, 100);
        EXPECT_TRUE(inbox) << (inbox ? "" : inbox.error().description());
        std::vector<std::string> bodies;
        if (inbox)
            for (const auto& m : *inbox) bodies.push_back(m.body);
        return bodies;
    };
    ASSERT_TRUE(ledger.send(first));
    // Kept so that the file can later be put back to a state with the first message alone.
    const std::string withFirst = bytesOf();
    ASSERT_TRUE(ledger.send(second));
    // This call also gives the ledger records to remember, so the changes below are made behind
    // its back.
    ASSERT_EQ(unread(worker), (std::vector<std::string>{"Second", "First"}));

    // Replaced by another file (a new inode), as an editor saving does.
    {
        ControlLedger::Records records;
        records.messages.push_back(first);
        plant(records);
    }
    EXPECT_EQ(unread(worker), (std::vector<std::string>{"First"}));

    // Written over in place, longer.
    ASSERT_TRUE(ledger.send(second));
    {
        // Truncating writes into the same file, so the inode does not change. The trailing spaces
        // are valid JSON whitespace and leave a ledger that holds only the first message.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << withFirst << "   ";
    }
    EXPECT_EQ(unread(worker), (std::vector<std::string>{"First"}));

    // Written over in place to the same size, only its time telling.
    ASSERT_TRUE(ledger.send(second));
    std::string edited = bytesOf();
    const auto at = edited.find("Second");
    ASSERT_NE(at, std::string::npos);
    // "Seven!" has six characters, as "Second" has, so neither the length of the file nor its JSON
    // structure changes.
    edited.replace(at, 6, "Seven!");
    {
        // Opening for both input and output does not truncate, so the bytes are replaced within
        // the same file.
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out << edited;
    }
    // The entries are the access and the modification time, both set to 1,000 seconds after the
    // epoch. Without this, an edit made within the clock's resolution could keep the time the
    // ledger had seen, and the test would pass or fail by chance.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    EXPECT_EQ(unread(worker), (std::vector<std::string>{"Seven!", "First"}));

    // Opened to others, damaged, removed: each seen at the next call.
    fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
    // Changing the mode leaves inode, size and modification time alone. The ledger must therefore
    // look at the permissions on each call, even when it could answer from memory.
    EXPECT_TRUE(failsWith(ledger.inboxSnapshot(worker, 100), ControlFileErrorKind::fileReadNoPermission));
    fs::permissions(file, fs::perms::group_read, fs::perm_options::remove);
    // With the mode restored the same records are served again, so a refusal does not outlast its
    // cause.
    EXPECT_EQ(unread(worker).size(), 2u);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // Cut off in the middle of the list. This is not JSON at all, so it gives a decoding error
        // and not the "Invalid coordination records" of a readable file that breaks the rules.
        out << "{\"messages\":[";
    }
    EXPECT_TRUE(failsWith(ledger.inboxSnapshot(worker, 100), ControlFileErrorKind::decodingFailed));
    // A removed file means an empty ledger. The messages remembered from before must not be served
    // in its place.
    fs::remove(file);
    EXPECT_TRUE(unread(worker).empty());

    // A second ledger object on the same folder sees the first one's saves.
    ASSERT_TRUE(ControlLedger(root).send(first));
    EXPECT_EQ(unread(worker), (std::vector<std::string>{"First"}));
}
