// The coordination ledger's everyday costs, each next to its floor: the time
// to read and parse the same files doing nothing with them, measured in the
// same run.
//  - a maintenance pass with nothing to compact, on a full (nearly 8 MiB)
//    ledger and on one of 50 items;
//  - a task snapshot and an inbox snapshot with 10,000 archived tasks and
//    10,000 archived project-channel messages; the task snapshot also with
//    100 of each, since its cost should not follow the archive's size;
//  - a page of tasks as get_tasks asks for it (20 rows of every status, and
//    the default filter), with 100 and with 10,000 archived tasks, and the
//    same page right after one more task was archived;
//  - marking 100 messages read;
//  - a send into a ledger of 100 and of 1,000 unread messages, beside the
//    read, parse and atomic write of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VelmarControl/ControlLedger.h"
#include "VelmarControl/ControlLedgerHistory.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// Fixtures plant ledger and archive files in a scratch directory, and the benchmarks then run a
// ControlLedger on that root. The matching floor benchmarks touch the same files through the lower
// file classes, so the gap between the two is the ledger's own work. Read-only benchmarks share
// one large history per size, whereas those that change files build their own fixture and restore
// or account for the change outside the timed span. Failures throw through check() or the planting
// helpers, so a broken call never counts as a quick one.
struct Directory {
    fs::path path;
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "bench-ledger-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Directory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Must come before the two callers, which copy it during static initialisation. Coordinator and
// worker belong to the same project, so the coordinator's messages and tasks are visible to the
// worker's side of the benchmarks.
const UUID project = UUID::random();
const ControlCaller coordinator(project, UUID::random(), UUID::random(), "claude", UUID::random(), Date{10});
const ControlCaller worker(project, UUID::random(), std::nullopt, "codex", UUID::random(), Date{20});

// An absent recipient makes a message to the whole project channel; the body size steers how large
// the planted file gets.
ControlMessage message(std::optional<UUID> to, std::size_t bodyBytes, Date at) {
    return ControlMessage(UUID::random(), project, to, coordinator, "Architect", std::string(bodyBytes, 'm'), at);
}

ControlTask task(std::size_t instructionBytes, ControlTaskStatus status) {
    ControlTask t(UUID::random(), project, "A task to do", std::string(instructionBytes, 'i'), coordinator, "Architect",
                  worker.sessionID, status, Date{1000});
    // Only tasks in a final status carry a result, so a running task is planted without one.
    if (isFinal(status)) t.result = "Done";
    return t;
}

// Test data is planted directly, without the archive's synchronised writes.
void plantFile(const fs::path& path, const JSON& json) {
    fs::create_directories(path.parent_path());
    for (fs::path p = path.parent_path(); p.string().size() > 1 && p.filename() != "Control"; p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all);
    // The temporary stream is closed at the end of this statement, so the contents are written out
    // before the permissions are narrowed.
    std::ofstream(path, std::ios::binary) << VelmarCore::encodeJSON(json);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

fs::path under(const fs::path& root, const std::vector<std::string>& components) {
    fs::path p = root;
    for (const auto& c : components) p /= c;
    return p;
}

// Unlike the archive files, the ledger is written through PrivateControlFiles, which is also what
// the floors read it with, and under the same size limit. Calling it again replaces the earlier
// ledger.
void plantLedger(const fs::path& root, const ControlLedger::Records& records) {
    PrivateControlFiles files(root);
    if (!files.write(records, ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes, false))
        throw std::runtime_error("cannot plant the ledger");
}

// The floor of reading a file: open, check, read and parse.
void readAndParse(const ControlHistoryFiles& files, const std::vector<std::string>& path) {
    auto json = files.readJSON(path);
    // The outer result tells a failed read, the inner one an absent file. Both throw, because a
    // floor that skipped files would look cheaper than it is.
    if (!json || !*json) throw std::runtime_error("missing file");
    benchmark::DoNotOptimize(*json);
}

// Throws instead of marking the state, so it also works in fixture constructors, where no
// benchmark state is at hand.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// ---- maintenance with nothing to do ----------------------------------------------------------

struct QuietLedger {
    Directory dir;
    fs::path root = dir.path / "Control";
    // The full ledger holds 1,024 messages of 5,000 bytes and 1,024 tasks of 2,000, which is
    // 7,168,000 bytes of text before the other JSON fields, close under 8 MiB (8,388,608). The
    // small one holds 25 of each, 50 items. The messages are unread and the tasks still running,
    // so maintenance finds nothing to compact.
    explicit QuietLedger(bool full) {
        ControlLedger::Records records;
        const std::size_t items = full ? 1024 : 25;
        for (std::size_t i = 0; i < items; ++i) {
            records.messages.push_back(message(worker.sessionID, full ? 5000 : 200, Date{2000}));
            records.tasks.push_back(task(full ? 2000 : 200, ControlTaskStatus::running));
        }
        plantLedger(root, records);
    }
};

void BM_MaintainNothingToDo(benchmark::State& state) {
    QuietLedger fixture(state.range(0) != 0);
    ControlLedger ledger(fixture.root);
    for (auto _ : state) check(ledger.maintain().has_value(), "maintain failed");
    state.counters["bytes"] = static_cast<double>(fs::file_size(fixture.root / "ledger.json"));
}

// Decodes into the same Records type that the fixture wrote, so the floor includes building the
// objects and not just parsing text.
void BM_MaintainFloor(benchmark::State& state) {
    QuietLedger fixture(state.range(0) != 0);
    PrivateControlFiles files(fixture.root);
    for (auto _ : state) {
        auto records = files.read<ControlLedger::Records>(ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes);
        check(records.has_value(), "read failed");
        benchmark::DoNotOptimize(*records);
    }
}

// ---- snapshots with a large history ------------------------------------------------------------

struct LargeHistory {
    Directory dir;
    fs::path root = dir.path / "Control";
    int count;
    std::vector<UUID> tasks, messages;

    explicit LargeHistory(int items) : count(items) {
        // The root is made owner-only here because plantFile never touches the Control folder
        // itself.
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all);
        // With an empty ledger, whatever the snapshots and pages return must come from the
        // archive.
        plantLedger(root, {});
        for (int i = 0; i < count; ++i) {
            const auto t = task(400, ControlTaskStatus::completed);
            // The coordinator is recorded as having read the result, so for that caller these
            // tasks are neither active nor unread. BM_TaskPage relies on it when it expects zero
            // rows from the default filter.
            const ControlArchivedTask archived{t, {ControlTaskResultRead(t.id, coordinator)}, std::set<UUID>{}, 1};
            plantFile(under(root, ControlLedgerHistory::path("tasks", t.id)), archived.toJSON());
            tasks.push_back(t.id);

            // No recipient, so it is a channel message; the dates rise by one from 3000, which
            // gives the messages a definite order.
            auto m = message(std::nullopt, 300, Date{static_cast<double>(3000 + i)});
            // Only the coordinator, its sender, has read it, so it is still unread for the worker
            // whose inbox is measured.
            m.readBy = {coordinator.sessionID};
            plantFile(under(root, ControlLedgerHistory::path("messages", m.id)),
                      JSON{{"message", m.toJSON()}, {"version", 1}});
            // A small marker in the project's broadcast folder names the message, while its text
            // is in the file planted above. The inbox floor follows the same two steps.
            plantFile(under(root, ControlLedgerHistory::broadcastPath(project, m.id)),
                      JSON{{"id", m.id.uuidString()}, {"projectID", project.uuidString()}});
            messages.push_back(m.id);
        }
        // Planted long ago, as an archive that has grown over months.
        for (const auto& entry : fs::recursive_directory_iterator(root / "history")) {
            // Only folders are set back, and only after all files are in place, since adding a
            // file would renew its folder's modification time.
            if (!entry.is_directory()) continue;
            // The two entries are access and modification time, both 1,000 seconds after the
            // epoch.
            const timespec old[2] = {{1000, 0}, {1000, 0}};
            ::utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
        }
    }

    // Builds a history once per size and keeps it until exit, because planting 10,000 tasks takes
    // about 30,000 files. Callers must leave the files as they are, since later benchmarks of the
    // same size meet the same folder.
    static LargeHistory& shared(int items = 10000) {
        static std::map<int, std::unique_ptr<LargeHistory>> instances;
        auto& instance = instances[items];
        if (!instance) instance = std::make_unique<LargeHistory>(items);
        return *instance;
    }
};

void BM_TasksSnapshot(benchmark::State& state) {
    auto& fixture = LargeHistory::shared(static_cast<int>(state.range(0)));
    ControlLedger ledger(fixture.root);
    for (auto _ : state) {
        auto snapshot = ledger.tasksSnapshot(coordinator);
        // Checking the count ensures that the whole archive was returned, so a short answer is not
        // timed as a fast one.
        check(snapshot && snapshot->tasks.size() == static_cast<std::size_t>(fixture.count), "snapshot failed");
        benchmark::DoNotOptimize(*snapshot);
    }
}

// A page must cost the same whatever the archive holds.
void BM_TaskPage(benchmark::State& state) {
    auto& fixture = LargeHistory::shared(static_cast<int>(state.range(0)));
    ControlLedger ledger(fixture.root);
    ControlTaskQuery query;
    query.filter = state.range(1) ? ControlTaskQuery::Filter::all : ControlTaskQuery::Filter::activeAndUnread;
    // The query asks this for each project it considers; only the planted project is let through.
    query.permitted = [](const UUID& p) { return p == project; };
    for (auto _ : state) {
        auto page = ledger.taskPage(coordinator, query);
        // The expected total depends on the filter: with all it is the number of archived tasks,
        // with activeAndUnread it is 0, as the planted tasks are completed and read.
        check(page && page->totalCount() == (state.range(1) ? static_cast<std::size_t>(fixture.count) : 0u),
              "page failed");
        benchmark::DoNotOptimize(*page);
    }
}

// The same page right after one more task was archived: only the new task's
// file is read, and the kept audience updated by that task alone.
void BM_TaskPageAfterChange(benchmark::State& state) {
    // Its own history, not the shared one, because the loop adds tasks to it.
    LargeHistory fixture(static_cast<int>(state.range(0)));
    ControlLedger ledger(fixture.root);
    ControlLedgerHistory history(fixture.root);
    ControlTaskQuery query;
    query.filter = ControlTaskQuery::Filter::all;
    query.permitted = [](const UUID& p) { return p == project; };
    // The first page is fetched untimed, so the loop measures a ledger that has already seen the
    // archive and not its first reading.
    check(ledger.taskPage(coordinator, query).has_value(), "page failed");
    std::size_t archived = static_cast<std::size_t>(fixture.count);
    for (auto _ : state) {
        state.PauseTiming();
        // Archived through a separate history object on the same root, so the ledger under test is
        // not told of the change by this call. The new total is counted along: 100 tasks and 200
        // iterations end at 300.
        check(history.archive(task(400, ControlTaskStatus::completed), {}, {}).has_value(), "archive failed");
        ++archived;
        state.ResumeTiming();
        auto page = ledger.taskPage(coordinator, query);
        check(page && page->totalCount() == archived, "page failed");
        benchmark::DoNotOptimize(*page);
    }
}

// Task records lie one level deeper than their kind, in fan folders, so the floor lists
// history/tasks, then each fan, and reads each record found. The ledger file is read as well, as a
// snapshot has to consider both.
void BM_TasksSnapshotFloor(benchmark::State& state) {
    auto& fixture = LargeHistory::shared(static_cast<int>(state.range(0)));
    ControlHistoryFiles files(fixture.root);
    PrivateControlFiles control(fixture.root);
    for (auto _ : state) {
        check(control.readJSON(ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes).has_value(), "ledger");
        auto fans = files.list({"history", "tasks"});
        check(fans && *fans, "listing failed");
        for (const auto& fan : **fans) {
            auto names = files.list({"history", "tasks", fan});
            check(names && *names, "listing failed");
            for (const auto& name : **names) readAndParse(files, {"history", "tasks", fan, name});
        }
    }
}

void BM_InboxSnapshot(benchmark::State& state) {
    auto& fixture = LargeHistory::shared();
    ControlLedger ledger(fixture.root);
    for (auto _ : state) {
        // The limit of 50 is met exactly, since far more of the planted channel messages are
        // unread for the worker.
        auto inbox = ledger.inboxSnapshot(worker, 50);
        check(inbox && inbox->size() == 50, "inbox failed");
        benchmark::DoNotOptimize(*inbox);
    }
}

void BM_InboxSnapshotFloor(benchmark::State& state) {
    auto& fixture = LargeHistory::shared();
    ControlHistoryFiles files(fixture.root);
    PrivateControlFiles control(fixture.root);
    // The broadcast folder of a project is named by its id in lower case; the uppercase form would
    // miss it on a case-sensitive file system.
    const std::string folder = project.lowercaseString();
    for (auto _ : state) {
        check(control.readJSON(ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes).has_value(), "ledger");
        auto names = files.list({"history", "broadcasts", folder});
        check(names && *names, "listing failed");
        for (const auto& name : **names) {
            readAndParse(files, {"history", "broadcasts", folder, name});
            // The marker's file name yields the message id, and that gives the path of the record.
            // Each message thus costs two file reads, 20,000 for the whole channel.
            const auto id = ControlLedgerHistory::recordID(name);
            readAndParse(files, ControlLedgerHistory::path("messages", *id));
        }
    }
}

// ---- marking 100 messages read -------------------------------------------------------------------

struct HundredUnread {
    // Keeps the unread records and their ids in memory after planting them, so that a benchmark
    // can put the same ledger back after a reading has changed it.
    Directory dir;
    fs::path root = dir.path / "Control";
    ControlLedger::Records records;
    std::set<UUID> ids;
    HundredUnread() {
        for (int i = 0; i < 100; ++i) {
            records.messages.push_back(message(worker.sessionID, 500, Date{2000}));
            ids.insert(records.messages.back().id);
        }
        plantLedger(root, records);
        // The first reading files every message; later ones meet them filed.
        check(ControlLedger(root).markMessagesRead(ids, worker).has_value(), "first reading failed");
    }
};

void BM_MarkMessagesRead(benchmark::State& state) {
    HundredUnread fixture;
    ControlLedger ledger(fixture.root);
    for (auto _ : state) {
        state.PauseTiming();
        // Marking changes the ledger, so it is planted anew before each timed call. The archive is
        // left alone, and each call therefore meets 100 unread messages whose records are already
        // filed.
        plantLedger(fixture.root, fixture.records);
        state.ResumeTiming();
        check(ledger.markMessagesRead(fixture.ids, worker).has_value(), "marking failed");
    }
}

void BM_MarkMessagesReadFloor(benchmark::State& state) {
    HundredUnread fixture;
    // The fixture's constructor has already marked the messages read; planting again gives the
    // floor the same unread ledger that the measured call starts from.
    plantLedger(fixture.root, fixture.records);
    ControlHistoryFiles files(fixture.root);
    PrivateControlFiles control(fixture.root);
    for (auto _ : state) {
        auto records = control.read<ControlLedger::Records>(ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes);
        check(records.has_value(), "read failed");
        // Reads one archive record per message, 100 in all, to match the filed copies that the
        // measured call meets.
        for (const auto& id : fixture.ids) readAndParse(files, ControlLedgerHistory::path("messages", id));
    }
}

// ---- a send into many unread messages ------------------------------------------------------------

struct UnreadLedger {
    // Unread messages for a single worker, with dates rising from 2000, so a message dated 9000 is
    // later than all of them even at 1,000 (the last is 2999).
    Directory dir;
    fs::path root = dir.path / "Control";
    ControlLedger::Records records;
    explicit UnreadLedger(std::size_t unread) {
        for (std::size_t i = 0; i < unread; ++i)
            records.messages.push_back(message(worker.sessionID, 400, Date{static_cast<double>(2000 + i)}));
        plantLedger(root, records);
    }
};

void BM_SendIntoUnread(benchmark::State& state) {
    UnreadLedger fixture(static_cast<std::size_t>(state.range(0)));
    ControlLedger ledger(fixture.root);
    // Empty on the first iteration, when only the planted messages are waiting and there is
    // nothing to mark read.
    std::optional<UUID> previous;
    for (auto _ : state) {
        // The previous send is read (and filed away) untimed, so every send
        // meets the same number of unread messages, as one ledger's calls follow each other.
        state.PauseTiming();
        if (previous) check(ledger.markMessagesRead({*previous}, worker).has_value(), "reading failed");
        const auto next = message(worker.sessionID, 400, Date{9000});
        previous = next.id;
        state.ResumeTiming();
        check(ledger.send(next).has_value(), "send failed");
    }
    // The last message sent is still unread at this point, so the size stands for the planted
    // number plus one.
    state.counters["bytes"] = static_cast<double>(fs::file_size(fixture.root / "ledger.json"));
}

// Works on raw bytes and plain JSON, without building Records, and writes the same bytes back so
// that the file does not grow between iterations.
void BM_SendIntoUnreadFloor(benchmark::State& state) {
    UnreadLedger fixture(static_cast<std::size_t>(state.range(0)));
    VelmarPlatform::Folder folder(fixture.root);
    for (auto _ : state) {
        auto bytes = folder.read(ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes);
        check(bytes.has_value(), "read failed");
        auto json = VelmarCore::parseJSON(*bytes);
        check(json.has_value(), "parse failed");
        benchmark::DoNotOptimize(*json);
        check(folder.write(ControlLedger::ledgerName, *bytes).has_value(), "write failed");
    }
}

}  // namespace

// Argument 0 picks the ledger of 50 items and 1 the full one; the floor takes the same two, so
// that the rows pair up.
BENCHMARK(BM_MaintainNothingToDo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaintainFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksSnapshot)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
// The first argument is the archive's size, the second the filter: 1 for tasks of every status, 0
// for the default.
BENCHMARK(BM_TaskPage)->Args({100, 1})->Args({10000, 1})->Args({100, 0})->Args({10000, 0})->Unit(benchmark::kMillisecond);
// A fixed count bounds how far the archive grows: from 100 to 300 tasks, and from 10,000 to
// 10,200.
BENCHMARK(BM_TaskPageAfterChange)->Arg(100)->Arg(10000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksSnapshotFloor)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
// Takes no argument, so the shared history has its default of 10,000 items, the same one the
// larger task benchmarks use.
BENCHMARK(BM_InboxSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxSnapshotFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkMessagesRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkMessagesReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendIntoUnread)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendIntoUnreadFloor)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
