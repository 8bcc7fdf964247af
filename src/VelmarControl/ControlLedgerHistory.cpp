/*
 * Keeps finished tasks, messages, read receipts, broadcast references and per-reader view states
 * as one JSON file per item in folders below "history". Single lookups read a file, check that its
 * contents match the path it was found under, and turn mismatches into the history error. Calls
 * that need the whole task archive or all views go through in-process caches, which compare folder
 * stamps, and for tasks also a change feed, to decide what to read again. Those caches share one
 * mutex, held while callers' callbacks run. Per-caller audiences are derived from the kept tasks
 * and point into them.
 */
#include "VelmarControl/ControlLedgerHistory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/FolderChangeFeed.h"

namespace VelmarControl {

using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;

namespace {

// The stored form of a message. Writing uses version 1 and message() refuses any other number, so
// a changed layout needs both ends changed together.
struct MessageRecord {
    ControlMessage message;
    std::int64_t version = 1;

    JSON toJSON() const { return ObjectWriter().set("message", message).set("version", version).json(); }
    static std::expected<MessageRecord, VelmarCore::DecodingError> fromJSON(const JSON& json) {
        return VelmarCore::decodeRecord<MessageRecord>(json, "MessageRecord", [](const ObjectReader& r) {
            return MessageRecord{r.required<ControlMessage>("message"), r.required<std::int64_t>("version")};
        });
    }
};

// Marks a message as a broadcast of a project without copying it: the text stays in the message's
// own file. Both ids repeat what the path says, so broadcasts() can compare them with the folder
// and file name.
struct BroadcastReference {
    UUID id;
    UUID projectID;

    JSON toJSON() const { return ObjectWriter().set("id", id).set("projectID", projectID).json(); }
    static std::expected<BroadcastReference, VelmarCore::DecodingError> fromJSON(const JSON& json) {
        return VelmarCore::decodeRecord<BroadcastReference>(json, "BroadcastReference", [](const ObjectReader& r) {
            return BroadcastReference{r.required<UUID>("id"), r.required<UUID>("projectID")};
        });
    }
};

// The reader is stored beside the flag although the file name already encodes it, so a lookup can
// tell that the file belongs to the caller who asked.
struct TaskViewState {
    ControlTaskResultRead reader;
    bool archived = false;

    JSON toJSON() const { return ObjectWriter().set("reader", reader).set("archived", archived).json(); }
    static std::expected<TaskViewState, VelmarCore::DecodingError> fromJSON(const JSON& json) {
        return VelmarCore::decodeRecord<TaskViewState>(json, "TaskViewState", [](const ObjectReader& r) {
            return TaskViewState{r.required<ControlTaskResultRead>("reader"), r.required<bool>("archived")};
        });
    }
};

// Names the fan-out folder of an id: one beginning "3fa8" goes to "3f". Writing and cache lookups
// both use it, so changing the length would hide the records already filed.
std::string prefix(const UUID& id) { return id.lowercaseString().substr(0, 2); }

// Only lowercase digits pass, to match prefix(): "3f" is accepted, while "3F" and "3f0" are not.
bool isHexPrefix(std::string_view name) {
    if (name.size() != 2) return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::unexpected<ControlFailure> historyFailure() { return std::unexpected(ControlFailure(ControlLedgerHistory::historyError())); }

// Lifts an error of the file layer into the failure type this class reports; a value is moved
// through untouched.
template <typename T>
std::expected<T, ControlFailure> passOn(std::expected<T, ControlFileError>&& value) {
    if (!value) return std::unexpected(ControlFailure(value.error()));
    return std::move(*value);
}

std::expected<void, ControlFailure> passOn(std::expected<void, ControlFileError>&& value) {
    if (!value) return std::unexpected(ControlFailure(value.error()));
    return {};
}

// Takes copies so the reader sets can be emptied before comparing. A message may be filed again
// after more sessions have read it, but not with any other difference.
bool sameApartFromReaders(ControlMessage a, ControlMessage b) {
    a.readBy.clear();
    b.readBy.clear();
    return a == b;
}

// The set can hold nothing but the assigned session: an empty set fits, and for a task without an
// assigned session only the empty set does.
bool assignmentReadersFit(const ControlTask& task, const std::set<UUID>& readers) {
    for (const auto& reader : readers) {
        if (!task.assignedSessionID || reader != *task.assignedSessionID) return false;
    }
    return true;
}


// The gate for each record read from disk: version 1, the id from the file name, a valid task in a
// terminal state, and reads that all name this task. A record without assignment readers is
// accepted, one with them must fit the task.
bool checkedTask(const ControlArchivedTask& record, const UUID& id) {
    if (record.version != 1 || record.task.id != id || !record.task.isValid() || !record.task.isTerminal()) return false;
    for (const auto& read : record.reads) {
        if (read.taskID != id) return false;
    }
    return !record.assignmentReadBy || assignmentReadersFit(record.task, *record.assignmentReadBy);
}

// ---- what the archived-task folders held when last read ----------------------------
//
// The task snapshot lists every archived task, and the archive only grows.
// Each fan-out folder's tasks are kept after they were read and checked, and
// are read again whenever the folder's identity, size or modification time
// differs: every archive write renames a file into the folder, and adding or
// removing a file by hand changes it too. A folder changed less than a second
// before it was read is never trusted, since a later change within the same
// tick of the file system's clock would keep its time.

struct FolderStamp {
    // Device and inode tell a replaced folder from the same one changed; size and time show that
    // the entries of the same folder changed.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FolderStamp&) const = default;
};

FolderStamp stampOf(const struct stat& st) {
    return FolderStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<FolderStamp> stampOf(const VelmarPlatform::OpenFolder& folder) {
    struct stat st {};
    // Asks the open descriptor rather than the path, so the stamp belongs to the folder whose
    // entries will be read even if the name now leads elsewhere.
    if (::fstat(folder.descriptor(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

// The stamp of a sub-folder looked at by name, without opening it: none when
// it is missing; a failure when it is not a private folder, as opening it
// would report.
std::expected<std::optional<FolderStamp>, ControlFailure> stampOf(const VelmarPlatform::OpenFolder& parent,
                                                                  const std::string& name) {
    auto st = parent.status(name);
    if (!st) {
        // An empty optional inside a success means missing, which callers treat as a folder that
        // went away and not as an error.
        if (st.error().fault == VelmarPlatform::FileFault::missing) return std::optional<FolderStamp>{};
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
    }
    if (!VelmarPlatform::isPrivateFolderStatus(*st))
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
    return std::optional<FolderStamp>(stampOf(*st));
}

// The counter has no lock of its own; it is reached from keptArchive, which runs with the archive
// mutex held. The first value is 1, so a generation of 0 marks an archive not yet brought up to
// date.
std::uint64_t nextGeneration() {
    static std::uint64_t generation = 0;
    return ++generation;
}

// Demands a full second between the change and the reading. A folder changed at 100.25 is settled
// for a reading begun at 101.3, but not for one begun at 101.2, since 101.25 is not below that.
bool settledBefore(const FolderStamp& stamp, double readAt) {
    return static_cast<double>(stamp.seconds) + static_cast<double>(stamp.nanoseconds) / 1e9 + 1.0 < readAt;
}

// The kept contents of one fan-out folder, with what is needed to decide between using them as
// they are, reading single files again and reading the whole folder.
struct CachedFan {
    FolderStamp stamp;
    // False means the stamp proves nothing and the folder must be read whole, even if the stamp
    // compares equal.
    bool trusted = false;
    // Set before the folder was last looked at: while it reports nothing,
    // the kept tasks are the folder's without a look.
    std::optional<int> watch;
    // By file name. A record stays where it is while others come and go,
    // since the audiences point at it.
    std::map<std::string, ControlArchivedTask> tasks;
    // The entries the feed named since the folder was last looked at; only
    // these are read again while the folder stays trusted.
    std::set<std::string> changedNames;
};

// The three ids that tell callers apart here. Two sessions with the same persona still get
// separate audiences, because the session is part of the key.
struct CallerKey {
    UUID projectID;
    UUID sessionID;
    std::optional<UUID> personaID;
    auto operator<=>(const CallerKey&) const = default;
};

// All that is kept for one "history/tasks" folder. Reading and changing it needs the archive
// mutex, and references into it end with that lock.
struct CachedArchive {
    FolderStamp stamp;
    bool trusted = false;
    // The fan-out names in the order they were listed, which is also the order tasks are visited
    // in. A name may have no entry in byFan when its folder vanished after the listing, so each
    // lookup has to allow for that.
    std::vector<std::string> fans;
    std::map<std::string, CachedFan> byFan;
    // The change feed of the folder and of its fan-out folders; without one
    // every call compares each folder's stamp.
    std::optional<VelmarPlatform::FolderChangeFeed> feed;
    // Makes opening the feed a single attempt per kept archive; after a failure the stamps alone
    // are used.
    bool feedTried = false;
    std::optional<int> topWatch;
    // Leads from a reported watch number back to its fan-out folder. It must change together with
    // CachedFan::watch, or a report would be charged to the wrong folder.
    std::map<int, std::string> fanOfWatch;
    // Changes whenever any kept task does; the audiences below belong to one.
    std::uint64_t generation = 0;
    // The generation the audiences were last matched to; when it differs from the one above,
    // changedTasks must be applied before an audience is handed out.
    std::uint64_t audienceGeneration = 0;
    std::map<CallerKey, ControlArchiveAudience> audiences;
    // The tasks whose kept record came, went or was read again since the
    // audiences were last brought up to date; after a failed look nothing is
    // known and every audience is made anew.
    std::unordered_set<UUID> changedTasks;
    // Set when a look failed midway. The audiences may then point at records already dropped, so
    // they are cleared rather than refreshed.
    bool audiencesStale = false;
};
// When the limit is reached the audience with the lowest key goes, not the one unused longest; it
// is simply rebuilt from the kept tasks if asked for again.
constexpr std::size_t maximumKeptAudiences = 16;

// Guards both the task cache and the view cache. It is not recursive, so a callback run under it
// must not call back into a method that takes it.
std::mutex archiveCacheMutex;
// By the "history/tasks" folder itself and where it was found, so a folder
// made anew elsewhere on a freed inode is never taken for one read before;
// a handful of control folders per process.
using CacheKey = std::tuple<std::string, dev_t, ino_t>;
std::map<CacheKey, CachedArchive>& archiveCache() {
    static std::map<CacheKey, CachedArchive> cache;
    return cache;
}
// Applies to the task cache and the view cache separately. The entry with the lowest key makes
// room, and its archive is read from disk again when next needed.
constexpr std::size_t maximumCachedArchives = 8;

// Keeps a failed listing apart from the other faults, which are all reported as lacking
// permission. Callers handle a missing folder before they come here.
ControlFileError folderError(const VelmarPlatform::FileError& error) {
    return error.fault == VelmarPlatform::FileFault::listingFailed ? ControlFileError(ControlFileErrorKind::fileReadUnknown)
                                                                   : ControlFileError(ControlFileErrorKind::fileReadNoPermission);
}

// Takes a record through reading, parsing, decoding and checking, and stops at the first failure.
// The id comes from the file name, so a record copied under another name is refused by
// checkedTask.
std::expected<ControlArchivedTask, ControlFailure> readTaskIn(const VelmarPlatform::OpenFolder& folder,
                                                              const std::string& name, const UUID& id) {
    auto bytes = folder.read(name, ControlHistoryFiles::defaultMaximumBytes);
    if (!bytes) {
        // Listed a moment ago: gone now is the history error, as a lookup finding nothing is.
        if (bytes.error().fault == VelmarPlatform::FileFault::missing) return historyFailure();
        return std::unexpected(ControlFailure(PrivateControlFiles::readError(bytes.error())));
    }
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, json.error().message)));
    auto record = VelmarCore::decode<ControlArchivedTask>(*json);
    if (!record)
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, record.error().message)));
    if (!checkedTask(*record, id)) return historyFailure();
    return std::move(*record);
}

// Reads a whole fan-out folder. One foreign name or unreadable record fails it all, and what was
// put into the map by then stays there, so the caller has to drop the folder on failure.
std::expected<void, ControlFailure> readFan(const VelmarPlatform::OpenFolder& folder, const std::string& fan,
                                            std::map<std::string, ControlArchivedTask>& into) {
    auto names = folder.names(std::numeric_limits<std::size_t>::max(), /*sweep=*/true);
    if (!names) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadUnknown)));
    for (const auto& name : *names) {
        // A write in progress shows up as a temporary file next to the records and must not count
        // as a foreign name.
        if (name.ends_with(".tmp")) continue;
        auto id = ControlLedgerHistory::recordID(name);
        // A record in the wrong fan-out folder is an error: a file beginning "40" inside "3f"
        // would be listed here, yet a lookup by its id would not find it.
        if (!id || !name.starts_with(fan)) return historyFailure();
        auto record = readTaskIn(folder, name, *id);
        if (!record) return std::unexpected(record.error());
        into.insert_or_assign(name, std::move(*record));
    }
    return {};
}

// Reads again only the entries the feed named: a filed task is one new
// file, so the folder's other tasks stay as they were read.
std::expected<void, ControlFailure> readNamed(const VelmarPlatform::OpenFolder& folder, const std::string& fan,
                                              CachedFan& cached, std::unordered_set<UUID>& changedTasks) {
    for (const auto& name : cached.changedNames) {
        if (name.ends_with(".tmp")) continue;
        auto id = ControlLedgerHistory::recordID(name);
        if (!id || !name.starts_with(fan)) return historyFailure();
        // Noted before the file is looked at, so a task whose file is gone also loses its entry in
        // the audiences.
        changedTasks.insert(*id);
        auto st = folder.status(name);
        if (!st && st.error().fault == VelmarPlatform::FileFault::missing) {
            // The name was reported because the file was removed, so its absence is an expected
            // result and not a failure.
            cached.tasks.erase(name);
            continue;
        }
        auto record = readTaskIn(folder, name, *id);
        if (!record) return std::unexpected(record.error());
        // Assigning over an existing record keeps its address, so audience entries still point at
        // it. The status and read flag copied into those entries may be outdated, which is why the
        // id was noted as changed.
        cached.tasks.insert_or_assign(name, std::move(*record));
    }
    // Reached only when each name was dealt with. After a failure the caller forgets the whole
    // folder, and the pending names go with it.
    cached.changedNames.clear();
    return {};
}
}  // namespace

// ---- paths -----------------------------------------------------------------

void ControlLedgerHistory::sweepLeftovers() const {
    // Sweeping is done as far as possible: a folder that can't be opened or listed is passed over,
    // and nothing is reported to the caller.
    auto opened = files_.folder({"history"}, false);
    if (!opened || !*opened) return;
    const VelmarPlatform::OpenFolder history(std::move(**opened), root() / "history", /*isPrivate=*/true);
    constexpr auto unbounded = std::numeric_limits<std::size_t>::max();
    // history/<kind>/<fan-out or project>/, and for receipts and views the
    // one folder per item below that; every name at those depths is a folder.
    const auto sweep = [&](const VelmarPlatform::OpenFolder& folder, int depth, const auto& self) -> void {
        // The listing is made for its sweep flag, and the names only lead further down. It comes
        // before the depth test so that the deepest folders are swept too.
        auto names = folder.names(unbounded, /*sweep=*/true);
        if (!names || depth == 0) return;
        for (const auto& name : *names)
            if (auto inner = folder.subfolder(name, false)) self(*inner, depth - 1, self);
    };
    auto kinds = history.names(unbounded, /*sweep=*/true);
    if (!kinds) return;
    for (const auto& kind : *kinds)
        if (auto folder = history.subfolder(kind, false))
            sweep(*folder, kind == "message-reads" || kind == "task-views" ? 2 : 1, sweep);
}

// An id beginning "3fa8" of kind "tasks" becomes history/tasks/3f/, then the full id in lowercase
// with ".json". recordID() turns the last part back into the id.
std::vector<std::string> ControlLedgerHistory::path(std::string_view kind, const UUID& id) {
    return {"history", std::string(kind), prefix(id), id.lowercaseString() + ".json"};
}

// Each message has a folder with one file per session, so sessions record their reading without
// rewriting a shared file.
std::vector<std::string> ControlLedgerHistory::receiptPath(const ControlArchivedMessageRead& receipt) {
    return {"history", "message-reads", prefix(receipt.messageID), receipt.messageID.lowercaseString(),
            receipt.sessionID.lowercaseString() + ".json"};
}

// With a persona the session is left out, so all sessions of that persona in the project share one
// view; without one each session has its own. archivedAmong takes the task folder from index 3 and
// the file from index 4, so the number and order of the parts must stay as they are.
std::vector<std::string> ControlLedgerHistory::viewPath(const UUID& taskID, const ControlCaller& caller) {
    std::string reader = caller.projectID.lowercaseString() + "-";
    reader += caller.personaID ? "persona-" + caller.personaID->lowercaseString()
                               : "agent-" + caller.sessionID.lowercaseString();
    return {"history", "task-views", prefix(taskID), taskID.lowercaseString(), reader + ".json"};
}

// Grouped by project and not by the id's first digits, so that broadcasts() finds all of a
// project's references by listing a single folder.
std::vector<std::string> ControlLedgerHistory::broadcastPath(const UUID& projectID, const UUID& messageID) {
    return {"history", "broadcasts", projectID.lowercaseString(), messageID.lowercaseString() + ".json"};
}

// Accepts only the exact spelling that path() writes. The id is formatted again and compared, so
// an uppercase name is refused even though it may parse as an id; otherwise two file names could
// stand for one record.
std::optional<UUID> ControlLedgerHistory::recordID(std::string_view name) {
    if (!name.ends_with(".json")) return std::nullopt;
    auto id = UUID::fromString(name.substr(0, name.size() - 5));
    if (!id || id->lowercaseString() + ".json" != name) return std::nullopt;
    return id;
}

// ---- tasks -----------------------------------------------------------------

ControlLedgerHistory::Result<std::optional<ControlArchivedTask>> ControlLedgerHistory::task(const UUID& id) const {
    auto stored = passOn(files_.read<ControlArchivedTask>(path("tasks", id)));
    // Both a failure and an empty result go back as they are: no file means the task was not
    // archived, which is not an error.
    if (!stored || !*stored) return stored;
    if (!checkedTask(**stored, id)) return historyFailure();
    return stored;
}

// Files a finished task, or files it again with other readers. The sets given replace the stored
// ones and are not merged with them, so the caller must pass the complete sets each time.
ControlLedgerHistory::Result<void> ControlLedgerHistory::archive(const ControlTask& task,
                                                                 const std::set<ControlTaskResultRead>& reads,
                                                                 const std::set<UUID>& assignmentReadBy) const {
    if (!task.isValid() || !task.isTerminal()) return historyFailure();
    for (const auto& read : reads) {
        if (read.taskID != task.id) return historyFailure();
    }
    auto stored = this->task(task.id);
    // A stored record that can't be read or checked stops the call here, so it is never
    // overwritten.
    if (!stored) return std::unexpected(stored.error());
    // An archived task is final: filing it again is allowed only when the task itself is equal to
    // the stored one.
    if (*stored && !((*stored)->task == task)) return historyFailure();
    if (!assignmentReadersFit(task, assignmentReadBy)) return historyFailure();
    ControlArchivedTask record{task, reads, assignmentReadBy, 1};
    return passOn(files_.write(record, path("tasks", task.id)));
}

// Copies every record, because the references handed to the visitor are good only while the
// archive is locked. Code that needs just a glance at each task can use visitTasks and avoid the
// copies.
ControlLedgerHistory::Result<std::vector<ControlArchivedTask>> ControlLedgerHistory::tasks() const {
    std::vector<ControlArchivedTask> result;
    auto visited = visitTasks([&](const ControlArchivedTask& task) { result.push_back(task); });
    if (!visited) return std::unexpected(visited.error());
    return result;
}

namespace {

// Brings the kept tasks of the archive below `top` up to date and hands them
// over; called with the archive locked.
std::expected<CachedArchive*, ControlFailure> keptArchive(const VelmarPlatform::OpenFolder& top) {
    // Taken before any stamp or listing. A change made during the reading then has a later time
    // than this, and settledBefore refuses the stamp.
    const double readAt = VelmarPlatform::wallClockSeconds();
    const auto topStamp = stampOf(top);
    if (!topStamp) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
    auto& cache = archiveCache();
    const CacheKey key{top.path().string(), topStamp->device, topStamp->inode};
    // Only a new key may push another archive out; making room for a key already present could
    // drop the very archive being asked for.
    if (!cache.contains(key) && cache.size() >= maximumCachedArchives) cache.erase(cache.begin());
    auto& archive = cache[key];
    // True for a fresh entry, so even an archive without tasks gets a generation above 0 and is
    // not taken for new on the next call.
    bool changed = archive.generation == 0;
    // With the feed, only what it reports changed is looked at again.
    bool verifyAll = true;
    if (!archive.feedTried) {
        archive.feedTried = true;
        archive.feed = VelmarPlatform::FolderChangeFeed::open();
    }
    if (archive.feed) {
        if (!archive.topWatch) {
            archive.topWatch = archive.feed->watch(top);
            archive.trusted = false;  // listed anew after the watch is set
        } else {
            const auto changes = archive.feed->drain();
            // An overflow means reports were lost, and a change in the top folder can mean fan-out
            // folders came, went or were replaced. Either way each fan-out folder's stamp is
            // compared again in this call.
            verifyAll = changes.overflowed || changes.changed.contains(*archive.topWatch);
            for (const int watch : changes.changed) {
                auto fan = archive.fanOfWatch.find(watch);
                // The top folder's own watch is not in this map, and reports for watches already
                // given up may still arrive; both are skipped.
                if (fan == archive.fanOfWatch.end()) continue;
                auto cached = archive.byFan.find(fan->second);
                if (cached == archive.byFan.end()) continue;
                // Named entries are read again one by one; anything else
                // about the folder has it read whole.
                auto named = changes.names.find(watch);
                if (changes.overflowed || changes.whole.contains(watch) || named == changes.names.end())
                    cached->second.trusted = false;
                else
                    cached->second.changedNames.insert(named->second.begin(), named->second.end());
            }
        }
    }
    // The reverse map, the feed and the field are cleared together. Using the feed here needs no
    // test, since a watch number is only ever set while the feed is open.
    const auto forgetWatch = [&](CachedFan& cached) {
        if (!cached.watch) return;
        archive.fanOfWatch.erase(*cached.watch);
        archive.feed->unwatch(*cached.watch);
        cached.watch.reset();
    };
    // Notes the ids before the records are destroyed, so the audiences drop their pointers to them
    // at the next refresh. The result tells whether anything was kept for that folder.
    const auto forget = [&](const std::string& fan) {
        auto found = archive.byFan.find(fan);
        if (found == archive.byFan.end()) return false;
        for (const auto& [name, record] : found->second.tasks) archive.changedTasks.insert(record.task.id);
        forgetWatch(found->second);
        archive.byFan.erase(found);
        return true;
    };
    if (!archive.trusted || archive.stamp != *topStamp) {
        // Cleared before the listing so that a failure below makes the next call list the folder
        // again.
        archive.trusted = false;
        auto names = top.names(std::numeric_limits<std::size_t>::max());
        if (!names) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadUnknown)));
        for (const auto& fan : *names) {
            // Any stray entry beside the two-digit folders fails the whole archive rather than
            // being skipped.
            if (!isHexPrefix(fan)) return historyFailure();
        }
        // The fan-out folders keep their own stamps; only the gone ones go.
        const std::set<std::string> present(names->begin(), names->end());
        std::vector<std::string> gone;
        for (const auto& entry : archive.byFan)
            if (!present.contains(entry.first)) gone.push_back(entry.first);
        for (const auto& fan : gone) changed |= forget(fan);
        changed |= archive.fans != *names;
        archive.fans = std::move(*names);
        archive.stamp = *topStamp;
        // With a watch, later changes are reported, so the one second margin is not needed;
        // without one the stamp must be settled first.
        archive.trusted = archive.topWatch.has_value() || settledBefore(*topStamp, readAt);
    }
    // Each fan-out folder is looked at by name; only a changed one is opened.
    const bool watching = archive.feed && archive.topWatch;
    // Every failure in the loop below leaves through here. The folder is dropped so the next call
    // reads it whole, and the new generation with the stale mark makes visitAudience rebuild
    // instead of relying on an incomplete list of changes.
    const auto failed = [&](const std::string& fan, ControlFailure failure) {
        forget(fan);
        archive.generation = nextGeneration();
        archive.audiencesStale = true;
        return std::unexpected(std::move(failure));
    };
    for (const auto& fan : archive.fans) {
        auto found = archive.byFan.find(fan);
        // Trusted and watched: what the feed named is all that changed.
        const bool known = found != archive.byFan.end() && found->second.trusted && found->second.watch;
        // The cheap path: with nothing reported for the top folder or this one, not even the stamp
        // is fetched.
        if (!verifyAll && known && found->second.changedNames.empty()) continue;
        auto& cached = archive.byFan[fan];
        // The watch comes before the look, so nothing after it goes unseen.
        if (watching && !cached.watch) {
            cached.watch = archive.feed->watch(top, fan);
            if (cached.watch) archive.fanOfWatch[*cached.watch] = fan;
        }
        auto stamp = stampOf(top, fan);
        if (!stamp) return failed(fan, stamp.error());
        if (!*stamp) {
            // The folder vanished after it was listed. Its entry goes, and with it the reference
            // held in cached, so the loop must move on at once.
            changed |= forget(fan);
            continue;
        }
        // Reached when everything is verified or the folder has no watch: an equal stamp then
        // saves opening it, provided no named entries are waiting.
        if (cached.trusted && cached.stamp == **stamp && cached.changedNames.empty()) continue;
        changed = true;
        if (known) {
            auto folder = top.subfolder(fan, false);
            if (!folder && folder.error().fault == VelmarPlatform::FileFault::missing) {
                forget(fan);
                continue;
            }
            if (!folder) return failed(fan, ControlFailure(folderError(folder.error())));
            if (auto read = readNamed(*folder, fan, cached, archive.changedTasks); !read) return failed(fan, read.error());
            // This stamp was taken before the files were read, so a change made meanwhile leaves a
            // different stamp on disk and is not mistaken for what was read.
            cached.stamp = **stamp;
            continue;
        }
        // The ids are noted here for the old records and again after the reading for the new ones.
        // A task only in the old set leaves the audiences, one only in the new set enters them,
        // and one in both is replaced.
        for (const auto& [name, record] : cached.tasks) archive.changedTasks.insert(record.task.id);
        // A folder read again gets a new watch: it may be another folder now.
        forgetWatch(cached);
        // Must follow forgetWatch: clearing first would lose the watch number while the reverse
        // map and the feed still held it.
        cached = {};
        if (watching) {
            cached.watch = archive.feed->watch(top, fan);
            if (cached.watch) archive.fanOfWatch[*cached.watch] = fan;
        }
        auto folder = top.subfolder(fan, false);
        if (!folder) {
            if (folder.error().fault == VelmarPlatform::FileFault::missing) {
                forget(fan);
                continue;
            }
            return failed(fan, ControlFailure(folderError(folder.error())));
        }
        // Taken from the opened folder and before its listing, so the kept stamp is never newer
        // than the entries read under it.
        const auto opened = stampOf(*folder);
        if (!opened) return failed(fan, ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
        if (auto read = readFan(*folder, fan, cached.tasks); !read) return failed(fan, read.error());
        for (const auto& [name, record] : cached.tasks) archive.changedTasks.insert(record.task.id);
        cached.stamp = *opened;
        cached.trusted = cached.watch.has_value() || settledBefore(*opened, readAt);
    }
    if (changed) archive.generation = nextGeneration();
    // Points into the cache, so it holds only as long as the caller keeps the mutex it took before
    // the call.
    return &archive;
}

}  // namespace

// Shows each archived task by reference, fan-out folder by folder and by file name within one. The
// lock is held throughout, so the visitor must neither keep the references nor call tasks(),
// visitTasks, visitAudience or viewsOf.
ControlLedgerHistory::Result<void> ControlLedgerHistory::visitTasks(
    const std::function<void(const ControlArchivedTask&)>& visit) const {
    auto opened = passOn(files_.folder({"history", "tasks"}, false));
    if (!opened) return std::unexpected(opened.error());
    // No folder means nothing has been archived yet: a success without a single visit.
    if (!*opened) return {};
    const VelmarPlatform::OpenFolder top(std::move(**opened), root() / "history" / "tasks", /*isPrivate=*/true);
    std::lock_guard guard(archiveCacheMutex);
    auto archive = keptArchive(top);
    if (!archive) return std::unexpected(archive.error());
    for (const auto& fan : (*archive)->fans) {
        auto found = (*archive)->byFan.find(fan);
        if (found == (*archive)->byFan.end()) continue;
        for (const auto& [name, task] : found->second.tasks) visit(task);
    }
    return {};
}

// The entries are keyed by time and id together, so the time has to be looked up first from the id
// alone.
const ControlArchiveAudience::Entry* ControlArchiveAudience::find(const UUID& id) const {
    const auto time = timeByID.find(id);
    if (time == timeByID.end()) return nullptr;
    const auto found = entries.find(Key{time->second, id});
    return found == entries.end() ? nullptr : &found->second;
}

// Takes the id out of all three indexes, and does nothing for an unknown id, so insert and
// refreshAudience may call it without asking first.
void ControlArchiveAudience::erase(const UUID& id) {
    const auto time = timeByID.find(id);
    if (time == timeByID.end()) return;
    // Copied before timeByID.erase, which ends the iterator the time is read from.
    const Key key{time->second, id};
    timeByID.erase(time);
    const auto found = entries.find(key);
    if (found == entries.end()) return;
    const auto group = groups.find(found->second.group);
    if (group != groups.end()) {
        group->second.erase(key);
        // A group is removed with its last entry, so each group present has at least one task.
        if (group->second.empty()) groups.erase(group);
    }
    // Last, because the group to clean up is read from this entry.
    entries.erase(found);
}

void ControlArchiveAudience::insert(const Entry& entry) {
    // An entry may return with another time, status or read flag. Removing the old one first keeps
    // its former key and group from lingering beside the new ones.
    erase(entry.id);
    const Key key{entry.time, entry.id};
    timeByID.emplace(entry.id, entry.time);
    entries.emplace(key, entry);
    groups[entry.group].insert(key);
}

namespace {

// Gives nothing for a task the caller may not access, which is how audiences leave such tasks out.
// The entry holds the address of the kept record and not a copy, so the record must come from the
// cache and not from a temporary.
std::optional<ControlArchiveAudience::Entry> audienceEntry(const ControlArchivedTask& record, const ControlCaller& caller) {
    if (!record.task.accessible(caller)) return std::nullopt;
    const bool read = record.reads.contains(ControlTaskResultRead(record.task.id, caller));
    return ControlArchiveAudience::Entry{&record, record.task.createdAt.unixSeconds(), read, record.task.id,
                                         {record.task.projectID, record.task.status, read}};
}

// Fills in just the ids of the key, so what decides an entry must depend on these alone; any other
// caller detail would be lost when an audience is refreshed.
ControlCaller callerOf(const CallerKey& key) {
    ControlCaller caller;
    caller.projectID = key.projectID;
    caller.sessionID = key.sessionID;
    caller.personaID = key.personaID;
    return caller;
}

// Each changed task's entry goes, and comes back from its kept record if
// the task is still filed; the other entries stay as they are.
void refreshAudience(const CachedArchive& archive, const CallerKey& key, ControlArchiveAudience& audience) {
    const ControlCaller caller = callerOf(key);
    for (const auto& id : archive.changedTasks) {
        // Erasing comes first for every id, since the task may be gone, no longer accessible or
        // changed, and only the last case puts an entry back.
        audience.erase(id);
        const auto fan = archive.byFan.find(prefix(id));
        if (fan == archive.byFan.end()) continue;
        // Builds the name the same way path() does, because the kept tasks are found by file name
        // and not by id.
        const auto record = fan->second.tasks.find(id.lowercaseString() + ".json");
        if (record == fan->second.tasks.end()) continue;
        if (auto entry = audienceEntry(record->second, caller)) audience.insert(*entry);
    }
}

}  // namespace

// Hands over the caller's share of the archive. The lock is held during the visit, so the audience
// and the record pointers in it must not be kept afterwards, and the callback must not come back
// to a method that locks.
ControlLedgerHistory::Result<void> ControlLedgerHistory::visitAudience(
    const ControlCaller& caller, const std::function<void(const ControlArchiveAudience&)>& visit) const {
    auto opened = passOn(files_.folder({"history", "tasks"}, false));
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) {
        // Without an archive the visitor still runs once with an empty audience, unlike
        // visitTasks, so the caller needs no separate case for it.
        visit(ControlArchiveAudience{});
        return {};
    }
    const VelmarPlatform::OpenFolder top(std::move(**opened), root() / "history" / "tasks", /*isPrivate=*/true);
    std::lock_guard guard(archiveCacheMutex);
    auto kept = keptArchive(top);
    if (!kept) return std::unexpected(kept.error());
    auto& archive = **kept;
    // Calls of visitTasks in between also move the generation on and add to changedTasks. If it
    // went from 4 to 6 that way, one refresh here covers both steps.
    if (archive.audienceGeneration != archive.generation) {
        // Only the tasks of the fan-out folders read again change: each kept
        // audience trades its entries of those folders for the new ones.
        if (archive.audiencesStale)
            archive.audiences.clear();
        else
            for (auto& [key, audience] : archive.audiences) refreshAudience(archive, key, audience);
        // Cleared only after every kept audience has seen the ids; an audience made later starts
        // from the current tasks and doesn't need them.
        archive.changedTasks.clear();
        archive.audiencesStale = false;
        archive.audienceGeneration = archive.generation;
    }
    const CallerKey key{caller.projectID, caller.sessionID, caller.personaID};
    auto found = archive.audiences.find(key);
    if (found == archive.audiences.end()) {
        // Runs only when a new audience is about to be added, so the seventeenth caller displaces
        // one and repeated calls by kept callers displace none.
        if (archive.audiences.size() >= maximumKeptAudiences) archive.audiences.erase(archive.audiences.begin());
        ControlArchiveAudience audience;
        for (const auto& fan : archive.fans) {
            auto folder = archive.byFan.find(fan);
            if (folder == archive.byFan.end()) continue;
            for (const auto& [name, record] : folder->second.tasks)
                if (auto entry = audienceEntry(record, caller)) audience.insert(*entry);
        }
        found = archive.audiences.emplace(key, std::move(audience)).first;
    }
    visit(found->second);
    return {};
}

// ---- messages ----------------------------------------------------------------

ControlLedgerHistory::Result<std::optional<ControlMessage>> ControlLedgerHistory::message(const UUID& id) const {
    // The record is unwrapped and checked against the id asked for; a missing file gives an empty
    // optional, while a wrong version, id or invalid message gives the history error.
    auto stored = passOn(files_.read<MessageRecord>(path("messages", id)));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<ControlMessage>{};
    auto& record = **stored;
    if (record.version != 1 || record.message.id != id || !record.message.isValid()) return historyFailure();
    return std::optional<ControlMessage>(std::move(record.message));
}

// Files a message, or files it again with another set of readers, which replaces the stored one.
// Any other difference from the stored message is refused.
ControlLedgerHistory::Result<void> ControlLedgerHistory::archive(const ControlMessage& message) const {
    auto stored = this->message(message.id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored && !sameApartFromReaders(**stored, message)) return historyFailure();
    if (!message.isValid()) return historyFailure();
    // The message goes first, since broadcasts() fails on a reference without its message. If the
    // second write fails, the same call can be repeated: the stored message compares equal and
    // both files are written.
    if (auto written = passOn(files_.write(MessageRecord{message, 1}, path("messages", message.id))); !written)
        return written;
    // A message to one session is found by its id alone and gets no reference.
    if (message.recipientSessionID) return {};
    return passOn(files_.write(BroadcastReference{message.id, message.projectID},
                               broadcastPath(message.projectID, message.id)));
}

// Lists the project's references and loads the message behind each. The first reference or message
// that doesn't fit fails the whole call, so a result is never a partial list.
ControlLedgerHistory::Result<std::vector<ControlMessage>> ControlLedgerHistory::broadcasts(const UUID& projectID) const {
    const std::vector<std::string> folder{"history", "broadcasts", projectID.lowercaseString()};
    auto names = passOn(files_.list(folder));
    if (!names) return std::unexpected(names.error());
    std::vector<ControlMessage> result;
    // A project without a folder has had no broadcasts filed: an empty list, not an error.
    if (!*names) return result;
    for (const auto& name : **names) {
        if (name.ends_with(".tmp")) continue;
        auto id = recordID(name);
        if (!id) return historyFailure();
        auto reference = passOn(files_.read<BroadcastReference>(broadcastPath(projectID, *id)));
        if (!reference) return std::unexpected(reference.error());
        if (!*reference || (*reference)->id != *id || (*reference)->projectID != projectID) return historyFailure();
        auto found = message(*id);
        if (!found) return std::unexpected(found.error());
        // The message must agree with its reference: it exists, belongs to this project and has no
        // single recipient.
        if (!*found || (*found)->projectID != projectID || (*found)->recipientSessionID) return historyFailure();
        result.push_back(std::move(**found));
    }
    return result;
}

// The file's presence is the answer, but its contents must repeat both ids; a receipt naming
// another message or session is the history error and not a plain no.
ControlLedgerHistory::Result<bool> ControlLedgerHistory::hasRead(const UUID& messageID, const UUID& sessionID) const {
    const ControlArchivedMessageRead wanted{messageID, sessionID};
    auto stored = passOn(files_.read<ControlArchivedMessageRead>(receiptPath(wanted)));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return false;
    if (**stored != wanted) return historyFailure();
    return true;
}

// Writes without looking first. The path and contents both follow from the two ids, so recording
// the same reading twice leaves the same receipt.
ControlLedgerHistory::Result<void> ControlLedgerHistory::writeReceipt(const ControlArchivedMessageRead& receipt) const {
    return passOn(files_.write(receipt, receiptPath(receipt)));
}

// ---- view states -------------------------------------------------------------

ControlLedgerHistory::Result<bool> ControlLedgerHistory::isArchived(const UUID& taskID, const ControlCaller& caller) const {
    auto stored = passOn(files_.read<TaskViewState>(viewPath(taskID, caller)));
    if (!stored) return std::unexpected(stored.error());
    // A reader who never set a state has no file, and that counts as not archived.
    if (!*stored) return false;
    if ((*stored)->reader != ControlTaskResultRead(taskID, caller)) return historyFailure();
    return (*stored)->archived;
}

// Answers isArchived for many tasks at once, reading from disk on each call without the view cache
// or its lock. Listing a fan-out folder once saves a failed open for each task without views. The
// first unreadable or mismatched view fails the whole call.
ControlLedgerHistory::Result<std::set<UUID>> ControlLedgerHistory::archivedAmong(const std::vector<UUID>& taskIDs,
                                                                                  const ControlCaller& caller) const {
    using VelmarPlatform::FileFault;
    std::set<UUID> archived;
    if (taskIDs.empty()) return archived;
    auto opened = passOn(files_.folder({"history", "task-views"}, false));
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return archived;
    const VelmarPlatform::OpenFolder views(std::move(**opened), root() / "history" / "task-views", /*isPrivate=*/true);
    // Each fan-out folder is opened and listed once; only a task with a
    // folder of views can have the caller's.
    struct Fan {
        // Empty when the fan-out folder doesn't exist. That is remembered too, so further tasks
        // with the same two digits don't try to open it again.
        std::optional<VelmarPlatform::OpenFolder> folder;
        std::unordered_set<std::string> tasks;
    };
    std::map<std::string, Fan> fans;
    for (const auto& id : taskIDs) {
        const std::string taskName = id.lowercaseString();
        const std::string fanName = taskName.substr(0, 2);
        auto found = fans.find(fanName);
        if (found == fans.end()) {
            Fan fan;
            auto folder = views.subfolder(fanName, false);
            if (folder) {
                auto names = folder->names(std::numeric_limits<std::size_t>::max());
                if (!names) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadUnknown)));
                fan.tasks.insert(names->begin(), names->end());
                fan.folder = std::move(*folder);
            } else if (folder.error().fault != FileFault::missing) {
                return std::unexpected(ControlFailure(folderError(folder.error())));
            }
            found = fans.emplace(fanName, std::move(fan)).first;
        }
        if (!found->second.folder || !found->second.tasks.contains(taskName)) continue;
        const auto path = viewPath(id, caller);
        auto task = found->second.folder->subfolder(path[3], false);
        if (!task) {
            // The task's folder can disappear after the listing, and the caller's file may not
            // exist although other readers have theirs; both leave the task out of the result.
            if (task.error().fault == FileFault::missing) continue;
            return std::unexpected(ControlFailure(folderError(task.error())));
        }
        auto bytes = task->read(path[4], ControlHistoryFiles::defaultMaximumBytes);
        if (!bytes) {
            if (bytes.error().fault == FileFault::missing) continue;
            return std::unexpected(ControlFailure(PrivateControlFiles::readError(bytes.error())));
        }
        auto json = VelmarCore::parseJSON(*bytes);
        if (!json)
            return std::unexpected(
                ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, json.error().message)));
        auto state = VelmarCore::decode<TaskViewState>(*json);
        if (!state)
            return std::unexpected(
                ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, state.error().message)));
        if (state->reader != ControlTaskResultRead(id, caller)) return historyFailure();
        if (state->archived) archived.insert(id);
    }
    return archived;
}

namespace {

// ---- what the view folders held when last read ----------------------------------------
//
// As with the archived tasks: a view folder of a task is read again, every
// file in it, whenever its stamp differs, and each fan-out folder of views
// whenever its own does. Writing a view renames a file into the task's
// folder, so the task's folder is looked at on every call; so is the
// caller's own file in it, which an edit in place changes alone.

struct CachedViewFile {
    // One reader's view and the stamp of its file. The file needs its own stamp because rewriting
    // it in place changes neither the folder's entries nor the folder's time.
    FolderStamp stamp;
    bool trusted = false;
    // Holds either the state or the failure met while reading it, so a damaged file is remembered
    // like a good one until its stamp changes.
    ControlTaskView view;
};

struct CachedViewTask {
    FolderStamp stamp;
    bool trusted = false;
    std::map<std::string, CachedViewFile> files;
};

// The names come from listing the fan-out folder and the tasks from reading the folders below it.
// The keys of tasks always stay among those of names, which viewsOf relies on.
struct CachedViewFan {
    FolderStamp stamp;
    bool trusted = false;
    std::map<std::string, UUID> names;  // task folder name -> task
    std::map<std::string, CachedViewTask> tasks;
};

struct CachedViews {
    FolderStamp stamp;
    bool trusted = false;
    std::vector<std::string> fans;
    std::map<std::string, CachedViewFan> byFan;
};

// Shares the key type, the size limit and the mutex of the task cache, but holds separate entries.
std::map<CacheKey, CachedViews>& viewsCache() {
    static std::map<CacheKey, CachedViews> cache;
    return cache;
}

std::unexpected<ControlFailure> unlisted() {
    return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadUnknown)));
}

// Returns a failure as the view itself, so one damaged file affects only its own task and reader
// and not the refresh of the whole folder.
ControlTaskView readView(const VelmarPlatform::OpenFolder& folder, const std::string& name) {
    auto bytes = folder.read(name, ControlHistoryFiles::defaultMaximumBytes);
    if (!bytes) return std::unexpected(ControlFailure(PrivateControlFiles::readError(bytes.error())));
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, json.error().message)));
    auto state = VelmarCore::decode<TaskViewState>(*json);
    if (!state)
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, state.error().message)));
    return ControlTaskViewState{state->reader, state->archived};
}

bool fileUnchanged(const VelmarPlatform::OpenFolder& fan, const std::string& task, const CachedViewTask& cached,
                   const std::string& reader) {
    auto file = cached.files.find(reader);
    // A reader without a kept file needs no look: a file created since would have changed the
    // folder's stamp, which the caller has compared already.
    if (file == cached.files.end()) return true;
    if (!file->second.trusted) return false;
    struct stat st {};
    // Only a stamp to compare: a file found changed is read again through the checked folders.
    if (::fstatat(fan.descriptor(), (task + "/" + reader).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return stampOf(st) == file->second.stamp;
}

// Brings one task's views up to date. Every reader's file is read when the folder changed, but in
// an unchanged folder only the asking reader's file is compared; the others are compared when
// their own readers call.
std::expected<void, ControlFailure> refreshViewTask(const VelmarPlatform::OpenFolder& fan, const std::string& name,
                                                    const std::string& reader, CachedViewTask& cached, double readAt) {
    auto stamp = stampOf(fan, name);
    if (!stamp) return std::unexpected(stamp.error());
    if (!*stamp) {
        cached = {};
        return {};
    }
    if (cached.trusted && cached.stamp == **stamp && fileUnchanged(fan, name, cached, reader)) return {};
    // Emptied before the reading, so leaving early can't keep old views beside new ones or an old
    // trusted flag.
    cached = {};
    auto folder = fan.subfolder(name, false);
    if (!folder) {
        if (folder.error().fault == VelmarPlatform::FileFault::missing) return {};
        return std::unexpected(ControlFailure(folderError(folder.error())));
    }
    // Taken before the listing, so a file added after this point makes the next stamp differ.
    const auto opened = stampOf(*folder);
    auto names = folder->names(std::numeric_limits<std::size_t>::max());
    if (!opened || !names) return unlisted();
    for (const auto& file : *names) {
        if (!file.ends_with(".json")) continue;
        CachedViewFile entry;
        // If the status can't be had, the entry keeps its false trusted flag, and the next call by
        // this reader reads the folder again.
        if (auto st = folder->status(file)) {
            entry.stamp = stampOf(*st);
            entry.trusted = settledBefore(entry.stamp, readAt);
        }
        entry.view = readView(*folder, file);
        cached.files.emplace(file, std::move(entry));
    }
    cached.stamp = *opened;
    cached.trusted = settledBefore(*opened, readAt);
    return {};
}

std::expected<void, ControlFailure> refreshViews(const VelmarPlatform::OpenFolder& top, const std::string& reader,
                                                 CachedViews& views) {
    const double readAt = VelmarPlatform::wallClockSeconds();
    const auto topStamp = stampOf(top);
    if (!topStamp) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
    if (!views.trusted || views.stamp != *topStamp) {
        views.trusted = false;
        auto names = top.names(std::numeric_limits<std::size_t>::max());
        if (!names) return unlisted();
        // Stray names are dropped here, whereas in the task archive they are an error.
        std::erase_if(*names, [](const std::string& name) { return !isHexPrefix(name); });
        const std::set<std::string> present(names->begin(), names->end());
        std::erase_if(views.byFan, [&](const auto& entry) { return !present.contains(entry.first); });
        views.fans = std::move(*names);
        views.stamp = *topStamp;
        views.trusted = settledBefore(*topStamp, readAt);
    }
    for (const auto& name : views.fans) {
        auto stamp = stampOf(top, name);
        if (!stamp) return std::unexpected(stamp.error());
        if (!*stamp) {
            views.byFan.erase(name);
            continue;
        }
        auto& fan = views.byFan[name];
        // Covers only which task folders exist. A view written inside one of them leaves the
        // fan-out folder's stamp alone, so those folders are still compared below.
        const bool fanChanged = !fan.trusted || fan.stamp != **stamp;
        // Nothing can have changed under an unchanged folder without task folders, so it need not
        // be opened.
        if (!fanChanged && fan.names.empty()) continue;
        auto folder = top.subfolder(name, false);
        if (!folder) {
            // This ends the reference held in fan, so both ways out follow at once. The folder is
            // read from nothing if it is seen again.
            views.byFan.erase(name);
            if (folder.error().fault == VelmarPlatform::FileFault::missing) continue;
            return std::unexpected(ControlFailure(folderError(folder.error())));
        }
        if (fanChanged) {
            const auto opened = stampOf(*folder);
            auto names = folder->names(std::numeric_limits<std::size_t>::max());
            if (!opened || !names) {
                views.byFan.erase(name);
                return unlisted();
            }
            fan.names.clear();
            for (const auto& task : *names) {
                auto id = UUID::fromString(task);
                // Only names in the exact lowercase form are taken as tasks; others are skipped,
                // as viewPath could not have made them.
                if (id && id->lowercaseString() == task) fan.names.emplace(task, *id);
            }
            std::erase_if(fan.tasks, [&](const auto& entry) { return !fan.names.contains(entry.first); });
            fan.stamp = *opened;
            fan.trusted = settledBefore(*opened, readAt);
        }
        for (const auto& entry : fan.names) {
            if (auto read = refreshViewTask(*folder, entry.first, reader, fan.tasks[entry.first], readAt); !read) {
                // The entry was created or changed by the call above, so it is removed for the
                // next call to begin afresh.
                fan.tasks.erase(entry.first);
                return std::unexpected(read.error());
            }
        }
    }
    return {};
}

}  // namespace

// Gives the caller's view of every task that has one. Tasks without a file for this reader are
// absent from the map, and a file that couldn't be read is present with its failure, while a
// folder that couldn't be looked at fails the whole call.
ControlLedgerHistory::Result<std::unordered_map<UUID, ControlTaskView>> ControlLedgerHistory::viewsOf(
    const ControlCaller& caller) const {
    std::unordered_map<UUID, ControlTaskView> result;
    auto opened = passOn(files_.folder({"history", "task-views"}, false));
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return result;
    const VelmarPlatform::OpenFolder top(std::move(**opened), root() / "history" / "task-views", /*isPrivate=*/true);
    std::lock_guard guard(archiveCacheMutex);
    auto& cache = viewsCache();
    // Needed here only for the device and inode of the cache key; refreshViews takes its own stamp
    // after noting the time.
    const auto topStamp = stampOf(top);
    if (!topStamp) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
    const CacheKey key{top.path().string(), topStamp->device, topStamp->inode};
    if (!cache.contains(key) && cache.size() >= maximumCachedArchives) cache.erase(cache.begin());
    auto& views = cache[key];
    // The reader's file name is the same in every task's folder.
    const std::string reader = viewPath(UUID(), caller).back();
    if (auto refreshed = refreshViews(top, reader, views); !refreshed) return std::unexpected(refreshed.error());
    for (const auto& [fanName, fan] : views.byFan) {
        for (const auto& [taskName, task] : fan.tasks) {
            auto file = task.files.find(reader);
            // The lookup by task name can't miss, since refreshViews drops each kept task whose
            // name is no longer listed.
            if (file != task.files.end()) result.emplace(fan.names.at(taskName), file->second.view);
        }
    }
    return result;
}

// Taking a task out of the archive writes false and leaves the file in place, so afterwards the
// reader has a stored state and not a missing one. The former state is replaced without being
// read.
ControlLedgerHistory::Result<void> ControlLedgerHistory::setArchived(const UUID& taskID, const ControlCaller& caller,
                                                                     bool archived) const {
    return passOn(files_.write(TaskViewState{ControlTaskResultRead(taskID, caller), archived}, viewPath(taskID, caller)));
}

}  // namespace VelmarControl
