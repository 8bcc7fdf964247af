// The task snapshot keeps what the archive's folders held between calls; its
// answer must stay the one a walk over every file gives, whatever changed.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <fstream>

#include "LedgerFixture.h"
#include "VelmarPlatform/testing/FileHelpers.h"

using namespace LedgerTesting;

namespace {

// Reads from disk at each call, which keeps fullScan independent of anything the ledger has kept.
JSON readJSONFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return JSON::parse(bytes.str());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // before the mode is narrowed to the owner. An existing file is emptied and refilled in place,
    // which leaves its folder's modification time alone.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Every folder of the archive last changed long ago, so what was read from
// it is trusted until it changes again.
void settle(const fs::path& history) {
    // Access and modification time, both 1,000 seconds after the epoch. Adding or removing an
    // entry later moves the folder's time to the present, far from this value.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    // The iterator does not yield the folder it starts from, hence the separate call after the
    // loop. Setting a folder's times does not move its parent's modification time, so the order of
    // the walk does not matter.
    for (const auto& entry : fs::recursive_directory_iterator(history)) {
        if (entry.is_directory()) ::utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
    }
    ::utimensat(AT_FDCWD, history.c_str(), old, 0);
}

}  // namespace

// Holds the ledger's snapshot against one worked out the slow way. fullScan rereads the files at
// each call and keeps nothing, so it follows whatever a test does to the disk, by way of the
// ledger or by hand. expectSnapshotsMatch then compares the two for four callers, who differ in
// what they may see and have read.
class TaskSnapshotTest : public LedgerTest {
protected:
    // The snapshot as a walk over the ledger and every archive file gives it.
    ControlTaskSnapshot fullScan(const ControlCaller& caller) {
        ControlTaskSnapshot snapshot;
        ControlLedger::Records records;
        // Before the first task is stored there is no ledger file, and the records stay empty.
        if (fs::exists(root / ControlLedger::ledgerName)) records = stored();
        std::set<UUID> live, read;
        for (const auto& t : records.tasks) {
            // Noted before the access check, so an archived copy of a live task is passed over
            // even when the caller may not see the live one.
            live.insert(t.id);
            if (t.accessible(caller)) snapshot.tasks.push_back(t);
        }
        // A receipt counts when it equals the one this caller would leave, which compares the
        // reader as well as the task.
        for (const auto& receipt : records.taskResultReads)
            if (receipt == ControlTaskResultRead(receipt.taskID, caller)) read.insert(receipt.taskID);
        // The folder is missing while nothing has been archived, and iterating over a missing
        // folder would throw. Below it lies one level of fan-out folders, which hold the task
        // files.
        if (fs::exists(root / "history" / "tasks")) {
            for (const auto& fan : fs::directory_iterator(root / "history" / "tasks")) {
                for (const auto& file : fs::directory_iterator(fan.path())) {
                    if (file.path().extension() != ".json") continue;
                    auto archived = VelmarCore::decode<ControlArchivedTask>(readJSONFile(file.path()));
                    EXPECT_TRUE(archived);
                    // Skipping a live task here also passes over the receipts in its archived
                    // copy; for such a task the ledger's own receipts decide.
                    if (!archived || live.contains(archived->task.id) || !archived->task.accessible(caller)) continue;
                    if (archived->reads.contains(ControlTaskResultRead(archived->task.id, caller)))
                        read.insert(archived->task.id);
                    snapshot.tasks.push_back(archived->task);
                }
            }
        }
        // Runs after both sources are gathered, so a receipt for a task the caller cannot see
        // drops out, and a receipt in the ledger also counts for a task found in the archive.
        for (const auto& t : snapshot.tasks) {
            if (read.contains(t.id)) snapshot.readTaskIDs.insert(t.id);
            // The path depends on the task and the caller, so one reader's view says nothing about
            // another's. A missing file means not archived, and so does a file that holds false.
            const fs::path view = root / joined(ControlLedgerHistory::viewPath(t.id, caller));
            if (fs::exists(view) && readJSONFile(view)["archived"].get<bool>()) snapshot.archivedTaskIDs.insert(t.id);
        }
        return snapshot;
    }

    void expectSnapshotsMatch(const std::string& step) {
        // The callers take turns on the same root, so something kept for one of them and handed to
        // the next would show up as a mismatch.
        for (const auto* caller : {&coordinator, &worker, &other, &stranger}) {
            auto expected = fullScan(*caller);
            // A ledger object of its own each time, as the assistant workspace makes them.
            auto snapshot = ControlLedger(root).tasksSnapshot(*caller);
            // A failed ASSERT leaves this helper, not the test that called it, so the remaining
            // steps still run.
            ASSERT_TRUE(snapshot) << step << ": " << snapshot.error().description();
            // The order of a snapshot's tasks is not part of the comparison, so both lists are put
            // in identifier order first.
            const auto byID = [](const ControlTask& a, const ControlTask& b) { return a.id < b.id; };
            std::sort(expected.tasks.begin(), expected.tasks.end(), byID);
            std::sort(snapshot->tasks.begin(), snapshot->tasks.end(), byID);
            EXPECT_EQ(snapshot->tasks, expected.tasks) << step;
            EXPECT_EQ(snapshot->readTaskIDs, expected.readTaskIDs) << step;
            EXPECT_EQ(snapshot->archivedTaskIDs, expected.archivedTaskIDs) << step;
        }
    }

    // Gives the path without looking whether the file exists; some steps use it to create a file,
    // others to remove one.
    fs::path archivedFile(const UUID& id) const { return root / joined(ControlLedgerHistory::path("tasks", id)); }
};

TEST_F(TaskSnapshotTest, TheKeptArchiveAnswersAsAWalkOverEveryFileWouldAfterEachChange) {
    // Kept in the order of filing, because later steps pick their task by index: 0 to 11 come from
    // the loop, 12 is the stranger's and 13 is the one that is also live.
    std::vector<ControlTask> archived;
    const auto file = [&](ControlTask t, std::set<ControlTaskResultRead> reads) {
        ASSERT_TRUE(history.archive(t, reads, {}));
        archived.push_back(t);
    };

    // The steps build on each other's files and must run in this order. Each later step by hand
    // takes an index of its own, so one change does not hide another.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"an empty archive", [] {}},
        {"live and archived tasks",
         [&] {
             // Odd numbers get the coordinator's receipt, so six of the twelve tasks start out
             // read and six unread for that caller.
             for (int i = 0; i < 12; ++i) {
                 auto t = finished(newTask(worker.sessionID));
                 file(t, i % 2 ? std::set{ControlTaskResultRead(t.id, coordinator)} : std::set<ControlTaskResultRead>{});
             }
             file(finished(newTask(other.sessionID, ControlTaskStatus::queued, &stranger)), {});
             ASSERT_TRUE(ledger.createTask(newTask(worker.sessionID)));
             // In the ledger and the archive at once (a save that failed): listed once, live.
             auto both = finished(newTask(worker.sessionID));
             file(both, {});
             // The task created above comes first, so there are stored records to add this one to.
             auto records = stored();
             records.tasks.push_back(both);
             plant(records);
         }},
        {"views of several readers",
         [&] {
             // One flag for each of several readers, and one view that says false, so that a
             // file's mere existence is not taken for archived. A flag appears in a snapshot if
             // its reader can see the task.
             ASSERT_TRUE(history.setArchived(archived[0].id, coordinator, true));
             ASSERT_TRUE(history.setArchived(archived[1].id, worker, true));
             ASSERT_TRUE(history.setArchived(archived[2].id, worker, false));
             ASSERT_TRUE(history.setArchived(archived[3].id, other, true));
         }},
        {"settled folders, read once", [&] { settle(root / "history"); }},
        {"a task file added by hand",
         [&] {
             auto t = finished(newTask(worker.sessionID), ControlTaskStatus::failed);
             // Borrows the first two characters of a filed task's identifier, so the new file
             // lands in a folder that was settled and already read. If that identifier starts with
             // 3f, the new one is 3faaaaaa-0000-4000-8000-000000000000.
             t.id = UUID::fromString(archived[4].id.lowercaseString().substr(0, 2) + "aaaaaa-0000-4000-8000-000000000000")
                        .value();
             // Carries the worker's receipt, so the same file reads as read for the worker and
             // unread for the coordinator.
             const ControlArchivedTask record{t, {ControlTaskResultRead(t.id, worker)}, std::set<UUID>{}, 1};
             writeFile(archivedFile(t.id), VelmarCore::encodeJSON(record.toJSON()));
         }},
        {"settled again", [&] { settle(root / "history"); }},
        {"a task file removed by hand", [&] { fs::remove(archivedFile(archived[5].id)); }},
        {"a task file edited in place, its folder untouched",
         [&] {
             // Settling and then asking makes sure the folder has been read in its settled state
             // before the file changes under it.
             settle(root / "history");
             expectSnapshotsMatch("before the edit");
             const fs::path path = archivedFile(archived[8].id);
             std::string text = VelmarTesting::readText(path);
             const auto at = text.find(archived[8].title);
             ASSERT_NE(at, std::string::npos);
             // Swapping to Y when the letter is already X guarantees a real change; a title
             // starting with W or Y gets an X.
             text[at] = text[at] == 'X' ? 'Y' : 'X';  // same size, same folder
             // Opening for both reading and writing does not truncate or replace the file, so no
             // folder entry changes and the folder keeps its settled time. Size and folder give no
             // hint; the edit has to be noticed from the file itself.
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).write(text.data(),
                                                                                      static_cast<std::streamsize>(text.size()));
         }},
        {"a whole fan-out folder removed by hand",
         [&] {
             settle(root / "history");
             expectSnapshotsMatch("before the folder goes");
             // Other tasks whose identifiers start with the same two characters go too. The
             // expected answer is read from the same disk, so it follows without further care.
             fs::remove_all(archivedFile(archived[6].id).parent_path());
         }},
        {"a view file added by hand",
         [&] {
             settle(root / "history");
             expectSnapshotsMatch("before the view");
             const fs::path view = root / joined(ControlLedgerHistory::viewPath(archived[7].id, worker));
             // Makes the missing levels with default modes; the next two lines narrow the upper
             // and the lower one to the owner.
             fs::create_directories(view.parent_path());
             fs::permissions(view.parent_path().parent_path(), fs::perms::owner_all);
             fs::permissions(view.parent_path(), fs::perms::owner_all);
             // The reader inside the file must be the one its path stands for, or the snapshot
             // fails, as the next test shows.
             writeFile(view, VelmarCore::encodeJSON(JSON{{"reader", ControlTaskResultRead(archived[7].id, worker).toJSON()},
                                                         {"archived", true}}));
         }},
        {"tasks the ledger archives itself",
         [&] {
             settle(root / "history");
             expectSnapshotsMatch("before the ledger archives");
             // Takes a task through its whole life in the ledger: created running, completed, then
             // read by the coordinator. By the end its file must be in the archive, with no direct
             // call to history.
             auto t = newTask(worker.sessionID, ControlTaskStatus::running);
             ASSERT_TRUE(ledger.createTask(t));
             ASSERT_TRUE(ledger.updateTask(t.id, ControlTaskStatus::completed, std::string("Done")));
             ASSERT_TRUE(ledger.markTaskResultsRead({t.id}, coordinator));
             ASSERT_TRUE(fs::exists(archivedFile(t.id)));
         }},
    };
    // An ASSERT that fails inside a step ends that step alone, so the comparison still runs on
    // whatever the step left behind.
    for (const auto& [name, change] : steps) {
        change();
        expectSnapshotsMatch(name);
        // And once more, from what the first call kept.
        expectSnapshotsMatch(name + ", asked again");
    }
}

TEST_F(TaskSnapshotTest, AKeptFolderStillFailsWhenItsFilesGoBad) {
    const auto t = finished(newTask(worker.sessionID));
    ASSERT_TRUE(history.archive(t, {}, {}));
    settle(root / "history");
    // Reads the folder while it is in order, so that the failures below come after a good answer
    // that could have been kept.
    ASSERT_TRUE(ledger.tasksSnapshot(coordinator));
    // A stray record name is the history error, once the folder has changed.
    writeFile(archivedFile(t.id).parent_path() / "notes.json", "{}");
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(coordinator), "invalid_request", "Invalid coordination history"));
    // Asked twice, because the first failure must not leave something behind that lets the second
    // call succeed.
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(coordinator), "invalid_request", "Invalid coordination history"));
    fs::remove(archivedFile(t.id).parent_path() / "notes.json");
    // With the stray file gone the archive answers again, so the failure itself is not kept
    // either.
    EXPECT_EQ(ledger.tasksSnapshot(coordinator)->tasks.size(), 1u);
    // A view of another reader at the caller's path.
    const fs::path view = root / joined(ControlLedgerHistory::viewPath(t.id, coordinator));
    // Lets the ledger write a well-formed view for the worker. Copied to the coordinator's path,
    // its one flaw is the reader it names, and that alone must fail the call.
    ASSERT_TRUE(history.setArchived(t.id, worker, true));
    fs::create_directories(view.parent_path());
    fs::copy_file(root / joined(ControlLedgerHistory::viewPath(t.id, worker)), view);
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(coordinator), "invalid_request", "Invalid coordination history"));
}

// ---- pages -------------------------------------------------------------------------------------

namespace {

using Filter = ControlTaskQuery::Filter;

// The name ends up in failure messages, where it tells which query went wrong.
struct PageCase {
    std::string name;
    ControlTaskQuery query;
};

// Puts a page into one line that can be compared and printed: the counts by status, whether more
// follows, then the tasks in page order. A task whose identifier starts with 12345678 shows as
// 12345678ra when its report is read and it is archived, so a wrong order, flag or length changes
// the text.
std::string describe(const ControlTaskPage& page) {
    std::string out = "counts";
    for (auto n : page.counts) out += " " + std::to_string(n);
    out += page.hasMore ? ", more:" : ", last:";
    for (const auto& e : page.tasks)
        out += " " + e.task.id.uuidString().substr(0, 8) + (e.reportRead ? "r" : "") + (e.archived ? "a" : "");
    return out;
}

}  // namespace

// Does for pages what the base class does for snapshots: walk filters, sorts and cuts the result
// of fullScan, and expectPagesMatch compares that with the ledger page by page.
class TaskPageTest : public TaskSnapshotTest {
protected:
    // A project that one of the queries does not permit; a new one for each test, as the fixture
    // is built anew.
    UUID forbidden = UUID::random();

    // The page a walk over the whole snapshot gives.
    static ControlTaskPage walk(const ControlTaskSnapshot& snapshot, const ControlTaskQuery& query) {
        std::vector<ControlTaskPage::Entry> kept;
        for (const auto& t : snapshot.tasks) {
            // An empty function permits every project, and the other unset restrictions below let
            // tasks through in the same way.
            if (query.permitted && !query.permitted(t.projectID)) continue;
            if (query.taskIDs && !query.taskIDs->contains(t.id)) continue;
            if (query.projectID && *query.projectID != t.projectID) continue;
            if (query.status && *query.status != t.status) continue;
            const bool archived = snapshot.archivedTaskIDs.contains(t.id);
            // The three filters about active and unread tasks leave out what the caller has
            // archived; such a task shows up under archived and all.
            if (archived && query.filter != Filter::all && query.filter != Filter::archived) continue;
            // An unfinished task has no report to read and counts as read. A running task is
            // therefore missing from unread, but enters active and unread through its status.
            const bool read = !isFinal(t.status) || snapshot.readTaskIDs.contains(t.id);
            const bool keep = query.filter == Filter::archived          ? archived
                              : query.filter == Filter::active          ? !isFinal(t.status)
                              : query.filter == Filter::unread          ? !read
                              : query.filter == Filter::activeAndUnread ? !isFinal(t.status) || !read
                                                                        : true;
            if (keep) kept.push_back({t, read, archived});
        }
        // Newest first, and for equal times the greater identifier text first. Of two tasks at
        // 1003, the one starting with B comes before the one starting with A.
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            const double x = a.task.createdAt.unixSeconds(), y = b.task.createdAt.unixSeconds();
            return x != y ? x > y : a.task.id.uuidString() > b.task.id.uuidString();
        });
        ControlTaskPage page;
        for (const auto& e : kept) {
            // Counted before the cursor and the limit apply, so the pages of one query carry the
            // same totals.
            ++page.counts[static_cast<std::size_t>(e.task.status)];
            const double t = e.task.createdAt.unixSeconds();
            // The cursor is the last task of the page before, and the comparison is strict in the
            // direction of the sort: older, or equally old with a smaller identifier. That task is
            // not repeated, and others with its time are not lost.
            const bool after = !query.after || t < query.after->first ||
                               (t == query.after->first && e.task.id.uuidString() < query.after->second.uuidString());
            if (!after) continue;
            // Goes on rather than stopping so that the counts are complete. With a limit of 3,
            // three matching tasks leave hasMore false and a fourth sets it.
            if (page.tasks.size() == query.limit) {
                page.hasMore = true;
                continue;
            }
            page.tasks.push_back(e);
        }
        return page;
    }

    std::vector<PageCase> cases() const {
        std::vector<PageCase> out;
        // Six queries for each of the five filters, 30 in total: three limits and three single
        // restrictions.
        for (auto [name, filter] : std::vector<std::pair<std::string, Filter>>{{"active and unread", Filter::activeAndUnread},
                                                                                {"active", Filter::active},
                                                                                {"unread", Filter::unread},
                                                                                {"archived", Filter::archived},
                                                                                {"all", Filter::all}}) {
            // A limit of 1 puts a cursor after each task, 3 cuts within groups of equal times, and
            // 50 is more than the test below ever stores.
            for (std::size_t limit : {1u, 3u, 50u}) {
                ControlTaskQuery q;
                q.filter = filter;
                q.limit = limit;
                out.push_back({name + ", limit " + std::to_string(limit), q});
            }
            // One query is reused, and each restriction is cleared before the next is set, so the
            // copies differ in one restriction at a time.
            ControlTaskQuery q;
            q.filter = filter;
            q.limit = 2;
            q.status = ControlTaskStatus::completed;
            out.push_back({name + ", completed", q});
            q.status.reset();
            q.projectID = project;
            out.push_back({name + ", this project", q});
            q.projectID.reset();
            // Copied so that the function holds the identifier itself and not a pointer to the
            // fixture.
            const UUID denied = forbidden;
            q.permitted = [denied](const UUID& p) { return p != denied; };
            out.push_back({name + ", a project not permitted", q});
        }
        return out;
    }

    // Every page of every query, followed by its cursor, as the walk gives it.
    void expectPagesMatch(const std::string& step, const std::vector<UUID>& named) {
        auto all = cases();
        for (std::size_t n : {1u, 5u, 100u}) {
            ControlTaskQuery q;
            q.filter = Filter::all;
            q.limit = 4;
            // The count is cut to the length of the list, so 100 names them all, and with an empty
            // list the set starts out empty.
            q.taskIDs = std::set<UUID>(named.begin(), named.begin() + static_cast<long>(std::min(n, named.size())));
            // An identifier that no task has must be passed over, not reported as an error.
            q.taskIDs->insert(UUID::random());
            all.push_back({"named " + std::to_string(n), q});
        }
        for (const auto* caller : {&coordinator, &worker, &other, &stranger}) {
            // Taken once for each caller, since nothing changes on disk while the pages are read.
            const auto snapshot = fullScan(*caller);
            // Copies the query, because the loop moves its cursor; the next caller starts again
            // without one.
            for (auto [name, query] : all) {
                for (int pageNumber = 0;; ++pageNumber) {
                    const auto expected = walk(snapshot, query);
                    auto page = ControlLedger(root).taskPage(*caller, query);
                    ASSERT_TRUE(page) << step << ", " << name << ": " << page.error().description();
                    // Has to end the helper on a mismatch: equal texts mean equally long pages,
                    // which the loop below relies on when it indexes both.
                    ASSERT_EQ(describe(*page), describe(expected)) << step << ", " << name << ", page " << pageNumber;
                    for (std::size_t i = 0; i < page->tasks.size(); ++i)
                        EXPECT_EQ(page->tasks[i].task, expected.tasks[i].task) << step << ", " << name;
                    // The check for an empty page guards the call to back() and keeps the loop
                    // from running on without a new cursor.
                    if (!page->hasMore || page->tasks.empty()) break;
                    const auto& last = page->tasks.back().task;
                    // The pair holds copies, so the cursor outlives the page it was taken from.
                    query.after = std::pair{last.createdAt.unixSeconds(), last.id};
                }
            }
        }
    }
};

TEST_F(TaskPageTest, APageAnswersAsAWalkOverTheWholeSnapshotWouldForArchivesOfEveryShape) {
    std::vector<ControlTask> archived;
    // A caller of the forbidden project without a persona, used for its session, to which the task
    // from that project is assigned.
    const ControlCaller foreign{forbidden, UUID::random(), std::nullopt, "codex", UUID::random(), Date{50}};
    int clock = 0;
    // Times repeat, so the identifier breaks ties.
    auto at = [&](ControlTask t) {
        // Seven different times, 1000 to 1006: the first and the eighth task both get 1000, so
        // page breaks fall between tasks of equal age.
        t.createdAt = Date{1000.0 + (clock++ % 7)};
        t.updatedAt = t.createdAt;
        return t;
    };
    const auto file = [&](ControlTask t, std::set<ControlTaskResultRead> reads) {
        ASSERT_TRUE(history.archive(t, reads, {}));
        archived.push_back(t);
    };
    // Includes tasks whose files have since been removed, so the queries by name also ask for
    // tasks that are gone. A task both live and filed appears twice, which the set in the query
    // absorbs.
    auto ids = [&] {
        std::vector<UUID> out;
        for (const auto& t : archived) out.push_back(t.id);
        if (fs::exists(root / ControlLedger::ledgerName))
            for (const auto& t : stored().tasks) out.push_back(t.id);
        return out;
    };

    // As in the snapshot test, the steps depend on their order and on the indexes left by the
    // earlier ones.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"an empty archive", [] {}},
        {"live and archived tasks of every status and reader",
         [&] {
             const ControlTaskStatus finals[] = {ControlTaskStatus::completed, ControlTaskStatus::failed,
                                                 ControlTaskStatus::cancelled};
             for (int i = 0; i < 20; ++i) {
                 // Multiples of 3 are completed and have no assigned session; the others are
                 // failed or cancelled and go to the worker.
                 auto t = finished(at(newTask(i % 3 ? std::optional(worker.sessionID) : std::nullopt)), finals[i % 3]);
                 std::set<ControlTaskResultRead> reads;
                 // Receipts overlap on purpose: 5 and 15 are read by both callers, 1 by the
                 // coordinator alone, 10 by the worker alone, and 2 by neither.
                 if (i % 2) reads.insert(ControlTaskResultRead(t.id, coordinator));
                 if (i % 5 == 0) reads.insert(ControlTaskResultRead(t.id, worker));
                 file(t, reads);
             }
             // Another project's task, seen by the persona that made it.
             auto away = finished(at(newTask(foreign.sessionID)));
             away.projectID = forbidden;
             file(away, {});
             for (int i = 0; i < 4; ++i) file(finished(at(newTask(worker.sessionID, ControlTaskStatus::queued, &other))), {});
             for (auto status : {ControlTaskStatus::queued, ControlTaskStatus::running})
                 ASSERT_TRUE(ledger.createTask(at(newTask(worker.sessionID, status))));
             // In the ledger and the archive at once (a save that failed).
             auto both = finished(at(newTask(worker.sessionID)));
             // The worker's receipt is filed with the archived copy, while the ledger holds the
             // task as live. The walk ignores that copy, so this receipt must not make the task
             // read.
             file(both, {ControlTaskResultRead(both.id, worker)});
             auto records = stored();
             records.tasks.push_back(both);
             plant(records);
         }},
        {"views of several readers",
         [&] {
             // Multiples of 3 go to the worker and the rest to the coordinator; 1, 5 and 9 get a
             // view that says false. Number 7 is archived for the coordinator, which a later step
             // takes back.
             for (int i = 0; i < 12; ++i)
                 ASSERT_TRUE(history.setArchived(archived[i].id, i % 3 ? coordinator : worker, i % 4 != 1));
             ASSERT_TRUE(history.setArchived(archived[14].id, other, true));
         }},
        {"settled folders, read once", [&] { settle(root / "history"); }},
        {"a task file added by hand",
         [&] {
             auto t = finished(at(newTask(worker.sessionID)), ControlTaskStatus::failed);
             t.id = UUID::fromString(archived[4].id.lowercaseString().substr(0, 2) + "aaaaaa-0000-4000-8000-000000000000")
                        .value();
             // Filed without receipts, so this failed task is unread for whoever can see it.
             const ControlArchivedTask record{t, {}, std::set<UUID>{}, 1};
             writeFile(archivedFile(t.id), VelmarCore::encodeJSON(record.toJSON()));
             archived.push_back(t);
         }},
        {"settled again", [&] { settle(root / "history"); }},
        {"a task file removed by hand", [&] { fs::remove(archivedFile(archived[5].id)); }},
        // Filed again in place: the task moves to the group of read reports.
        {"a filed task's readers filed again",
         [&] {
             settle(root / "history");
             expectPagesMatch("before it is filed again", ids());
             // Number 2 was filed without receipts and now gains the coordinator's. An earlier
             // step archived it for that reader, so the change shows under the filters that
             // include archived tasks.
             ASSERT_TRUE(history.archive(archived[2], {ControlTaskResultRead(archived[2].id, coordinator)}, {}));
         }},
        {"a view changed by hand",
         [&] {
             settle(root / "history");
             expectPagesMatch("before the view changes", ids());
             const fs::path view = root / joined(ControlLedgerHistory::viewPath(archived[7].id, coordinator));
             // The view must exist already: refilling it leaves its folder's settled time as it
             // was, so the change has to be noticed from the file.
             ASSERT_TRUE(fs::exists(view));
             writeFile(view, VelmarCore::encodeJSON(JSON{
                                 {"reader", ControlTaskResultRead(archived[7].id, coordinator).toJSON()}, {"archived", false}}));
         }},
        {"tasks the ledger archives itself",
         [&] {
             settle(root / "history");
             auto t = at(newTask(worker.sessionID, ControlTaskStatus::running));
             auto created = ledger.createTask(t);
             ASSERT_TRUE(created) << created.error().description();
             ASSERT_TRUE(ledger.updateTask(t.id, ControlTaskStatus::completed, std::string("Done")));
             ASSERT_TRUE(ledger.markTaskResultsRead({t.id}, coordinator));
             ASSERT_TRUE(fs::exists(archivedFile(t.id)));
             // The copy still says running, which does no harm, as ids() takes just its
             // identifier.
             archived.push_back(t);
         }},
    };
    for (const auto& [name, change] : steps) {
        change();
        expectPagesMatch(name, ids());
        expectPagesMatch(name + ", asked again", ids());
    }
}

TEST_F(TaskPageTest, APageFailsAsTheSnapshotDoesOnAViewOfAnotherReader) {
    const auto t = finished(newTask(worker.sessionID));
    ASSERT_TRUE(history.archive(t, {}, {}));
    settle(root / "history");
    ControlTaskQuery query;
    // Succeeds while there is no view, so the failure below can be put down to the copied file.
    ASSERT_TRUE(ledger.taskPage(coordinator, query));
    const fs::path view = root / joined(ControlLedgerHistory::viewPath(t.id, coordinator));
    ASSERT_TRUE(history.setArchived(t.id, worker, true));
    fs::create_directories(view.parent_path());
    fs::copy_file(root / joined(ControlLedgerHistory::viewPath(t.id, worker)), view);
    EXPECT_TRUE(failsWith(ledger.taskPage(coordinator, query), "invalid_request", "Invalid coordination history"));
    // A view of a task the caller cannot see is none of its business, as in the snapshot.
    const fs::path otherView = root / joined(ControlLedgerHistory::viewPath(t.id, other));
    // copy_file makes no folders, so this relies on the folder already made for the coordinator's
    // view. The copy names the wrong reader here too, yet both calls succeed because the task is
    // not visible to this caller.
    fs::copy_file(view, otherView);
    EXPECT_TRUE(ledger.taskPage(other, query));
    EXPECT_TRUE(ledger.tasksSnapshot(other));
}
