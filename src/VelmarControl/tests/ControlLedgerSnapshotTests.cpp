// The task snapshot keeps what the archive's folders held between calls; its
// answer must stay the one a walk over every file gives, whatever changed.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "LedgerFixture.h"

using namespace LedgerTesting;

namespace {

JSON readJSONFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return JSON::parse(bytes.str());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Every folder of the archive last changed long ago, so what was read from
// it is trusted until it changes again.
void settle(const fs::path& history) {
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    for (const auto& entry : fs::recursive_directory_iterator(history)) {
        if (entry.is_directory()) ::utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
    }
    ::utimensat(AT_FDCWD, history.c_str(), old, 0);
}

}  // namespace

class TaskSnapshotTest : public LedgerTest {
protected:
    // The snapshot as a walk over the ledger and every archive file gives it.
    ControlTaskSnapshot fullScan(const ControlCaller& caller) {
        ControlTaskSnapshot snapshot;
        ControlLedger::Records records;
        if (fs::exists(root / ControlLedger::ledgerName)) records = stored();
        std::set<UUID> live, read;
        for (const auto& t : records.tasks) {
            live.insert(t.id);
            if (t.accessible(caller)) snapshot.tasks.push_back(t);
        }
        for (const auto& receipt : records.taskResultReads)
            if (receipt == ControlTaskResultRead(receipt.taskID, caller)) read.insert(receipt.taskID);
        if (fs::exists(root / "history" / "tasks")) {
            for (const auto& fan : fs::directory_iterator(root / "history" / "tasks")) {
                for (const auto& file : fs::directory_iterator(fan.path())) {
                    if (file.path().extension() != ".json") continue;
                    auto archived = VelmarCore::decode<ControlArchivedTask>(readJSONFile(file.path()));
                    EXPECT_TRUE(archived);
                    if (!archived || live.contains(archived->task.id) || !archived->task.accessible(caller)) continue;
                    if (archived->reads.contains(ControlTaskResultRead(archived->task.id, caller)))
                        read.insert(archived->task.id);
                    snapshot.tasks.push_back(archived->task);
                }
            }
        }
        for (const auto& t : snapshot.tasks) {
            if (read.contains(t.id)) snapshot.readTaskIDs.insert(t.id);
            const fs::path view = root / joined(ControlLedgerHistory::viewPath(t.id, caller));
            if (fs::exists(view) && readJSONFile(view)["archived"].get<bool>()) snapshot.archivedTaskIDs.insert(t.id);
        }
        return snapshot;
    }

    void expectSnapshotsMatch(const std::string& step) {
        for (const auto* caller : {&coordinator, &worker, &other, &stranger}) {
            auto expected = fullScan(*caller);
            // A ledger object of its own each time, as the assistant workspace makes them.
            auto snapshot = ControlLedger(root).tasksSnapshot(*caller);
            ASSERT_TRUE(snapshot) << step << ": " << snapshot.error().description();
            const auto byID = [](const ControlTask& a, const ControlTask& b) { return a.id < b.id; };
            std::sort(expected.tasks.begin(), expected.tasks.end(), byID);
            std::sort(snapshot->tasks.begin(), snapshot->tasks.end(), byID);
            EXPECT_EQ(snapshot->tasks, expected.tasks) << step;
            EXPECT_EQ(snapshot->readTaskIDs, expected.readTaskIDs) << step;
            EXPECT_EQ(snapshot->archivedTaskIDs, expected.archivedTaskIDs) << step;
        }
    }

    fs::path archivedFile(const UUID& id) const { return root / joined(ControlLedgerHistory::path("tasks", id)); }
};

TEST_F(TaskSnapshotTest, TheKeptArchiveAnswersAsAWalkOverEveryFileWouldAfterEachChange) {
    std::vector<ControlTask> archived;
    const auto file = [&](ControlTask t, std::set<ControlTaskResultRead> reads) {
        ASSERT_TRUE(history.archive(t, reads, {}));
        archived.push_back(t);
    };

    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"an empty archive", [] {}},
        {"live and archived tasks",
         [&] {
             for (int i = 0; i < 12; ++i) {
                 auto t = finished(newTask(worker.sessionID));
                 file(t, i % 2 ? std::set{ControlTaskResultRead(t.id, coordinator)} : std::set<ControlTaskResultRead>{});
             }
             file(finished(newTask(other.sessionID, ControlTaskStatus::queued, &stranger)), {});
             ASSERT_TRUE(ledger.createTask(newTask(worker.sessionID)));
             // In the ledger and the archive at once (a save that failed): listed once, live.
             auto both = finished(newTask(worker.sessionID));
             file(both, {});
             auto records = stored();
             records.tasks.push_back(both);
             plant(records);
         }},
        {"views of several readers",
         [&] {
             ASSERT_TRUE(history.setArchived(archived[0].id, coordinator, true));
             ASSERT_TRUE(history.setArchived(archived[1].id, worker, true));
             ASSERT_TRUE(history.setArchived(archived[2].id, worker, false));
             ASSERT_TRUE(history.setArchived(archived[3].id, other, true));
         }},
        {"settled folders, read once", [&] { settle(root / "history"); }},
        {"a task file added by hand",
         [&] {
             auto t = finished(newTask(worker.sessionID), ControlTaskStatus::failed);
             t.id = UUID::fromString(archived[4].id.lowercaseString().substr(0, 2) + "aaaaaa-0000-4000-8000-000000000000")
                        .value();
             const ControlArchivedTask record{t, {ControlTaskResultRead(t.id, worker)}, std::set<UUID>{}, 1};
             writeFile(archivedFile(t.id), VelmarCore::encodeJSON(record.toJSON()));
         }},
        {"settled again", [&] { settle(root / "history"); }},
        {"a task file removed by hand", [&] { fs::remove(archivedFile(archived[5].id)); }},
        {"a whole fan-out folder removed by hand",
         [&] {
             settle(root / "history");
             expectSnapshotsMatch("before the folder goes");
             fs::remove_all(archivedFile(archived[6].id).parent_path());
         }},
        {"a view file added by hand",
         [&] {
             settle(root / "history");
             expectSnapshotsMatch("before the view");
             const fs::path view = root / joined(ControlLedgerHistory::viewPath(archived[7].id, worker));
             fs::create_directories(view.parent_path());
             fs::permissions(view.parent_path().parent_path(), fs::perms::owner_all);
             fs::permissions(view.parent_path(), fs::perms::owner_all);
             writeFile(view, VelmarCore::encodeJSON(JSON{{"reader", ControlTaskResultRead(archived[7].id, worker).toJSON()},
                                                         {"archived", true}}));
         }},
        {"tasks the ledger archives itself",
         [&] {
             settle(root / "history");
             expectSnapshotsMatch("before the ledger archives");
             auto t = newTask(worker.sessionID, ControlTaskStatus::running);
             ASSERT_TRUE(ledger.createTask(t));
             ASSERT_TRUE(ledger.updateTask(t.id, ControlTaskStatus::completed, std::string("Done")));
             ASSERT_TRUE(ledger.markTaskResultsRead({t.id}, coordinator));
             ASSERT_TRUE(fs::exists(archivedFile(t.id)));
         }},
    };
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
    ASSERT_TRUE(ledger.tasksSnapshot(coordinator));
    // A stray record name is the history error, once the folder has changed.
    writeFile(archivedFile(t.id).parent_path() / "notes.json", "{}");
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(coordinator), "invalid_request", "Invalid coordination history"));
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(coordinator), "invalid_request", "Invalid coordination history"));
    fs::remove(archivedFile(t.id).parent_path() / "notes.json");
    EXPECT_EQ(ledger.tasksSnapshot(coordinator)->tasks.size(), 1u);
    // A view of another reader at the caller's path.
    const fs::path view = root / joined(ControlLedgerHistory::viewPath(t.id, coordinator));
    ASSERT_TRUE(history.setArchived(t.id, worker, true));
    fs::create_directories(view.parent_path());
    fs::copy_file(root / joined(ControlLedgerHistory::viewPath(t.id, worker)), view);
    EXPECT_TRUE(failsWith(ledger.tasksSnapshot(coordinator), "invalid_request", "Invalid coordination history"));
}
