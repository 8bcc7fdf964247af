#include "VelmarControl/ControlLedgerHistory.h"

#include <sys/stat.h>

#include <limits>
#include <map>
#include <mutex>
#include <unordered_set>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Folder.h"

namespace VelmarControl {

using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;

namespace {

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

std::string prefix(const UUID& id) { return id.lowercaseString().substr(0, 2); }

bool isHexPrefix(std::string_view name) {
    if (name.size() != 2) return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::unexpected<ControlFailure> historyFailure() { return std::unexpected(ControlFailure(ControlLedgerHistory::historyError())); }

template <typename T>
std::expected<T, ControlFailure> passOn(std::expected<T, ControlFileError>&& value) {
    if (!value) return std::unexpected(ControlFailure(value.error()));
    return std::move(*value);
}

std::expected<void, ControlFailure> passOn(std::expected<void, ControlFileError>&& value) {
    if (!value) return std::unexpected(ControlFailure(value.error()));
    return {};
}

bool sameApartFromReaders(ControlMessage a, ControlMessage b) {
    a.readBy.clear();
    b.readBy.clear();
    return a == b;
}

bool assignmentReadersFit(const ControlTask& task, const std::set<UUID>& readers) {
    for (const auto& reader : readers) {
        if (!task.assignedSessionID || reader != *task.assignedSessionID) return false;
    }
    return true;
}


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
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FolderStamp&) const = default;
};

std::optional<FolderStamp> stampOf(const VelmarPlatform::OpenFolder& folder) {
    struct stat st {};
    if (::fstat(folder.descriptor(), &st) != 0) return std::nullopt;
    return FolderStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool settledBefore(const FolderStamp& stamp, double readAt) {
    return static_cast<double>(stamp.seconds) + static_cast<double>(stamp.nanoseconds) / 1e9 + 1.0 < readAt;
}

struct CachedFan {
    FolderStamp stamp;
    bool trusted = false;
    std::vector<ControlArchivedTask> tasks;
};

struct CachedArchive {
    FolderStamp stamp;
    bool trusted = false;
    std::vector<std::string> fans;
    std::map<std::string, CachedFan> byFan;
};

std::mutex archiveCacheMutex;
// By the "history/tasks" folder itself; a handful of control folders per process.
std::map<std::pair<dev_t, ino_t>, CachedArchive>& archiveCache() {
    static std::map<std::pair<dev_t, ino_t>, CachedArchive> cache;
    return cache;
}
constexpr std::size_t maximumCachedArchives = 8;

ControlFileError folderError(const VelmarPlatform::FileError& error) {
    return error.fault == VelmarPlatform::FileFault::listingFailed ? ControlFileError(ControlFileErrorKind::fileReadUnknown)
                                                                   : ControlFileError(ControlFileErrorKind::fileReadNoPermission);
}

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

std::expected<void, ControlFailure> readFan(const VelmarPlatform::OpenFolder& folder, const std::string& fan,
                                            std::vector<ControlArchivedTask>& into) {
    auto names = folder.names(std::numeric_limits<std::size_t>::max(), /*sweep=*/true);
    if (!names) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadUnknown)));
    for (const auto& name : *names) {
        if (name.ends_with(".tmp")) continue;
        auto id = ControlLedgerHistory::recordID(name);
        if (!id || !name.starts_with(fan)) return historyFailure();
        auto record = readTaskIn(folder, name, *id);
        if (!record) return std::unexpected(record.error());
        into.push_back(std::move(*record));
    }
    return {};
}
}  // namespace

// ---- paths -----------------------------------------------------------------

std::vector<std::string> ControlLedgerHistory::path(std::string_view kind, const UUID& id) {
    return {"history", std::string(kind), prefix(id), id.lowercaseString() + ".json"};
}

std::vector<std::string> ControlLedgerHistory::receiptPath(const ControlArchivedMessageRead& receipt) {
    return {"history", "message-reads", prefix(receipt.messageID), receipt.messageID.lowercaseString(),
            receipt.sessionID.lowercaseString() + ".json"};
}

std::vector<std::string> ControlLedgerHistory::viewPath(const UUID& taskID, const ControlCaller& caller) {
    std::string reader = caller.projectID.lowercaseString() + "-";
    reader += caller.personaID ? "persona-" + caller.personaID->lowercaseString()
                               : "agent-" + caller.sessionID.lowercaseString();
    return {"history", "task-views", prefix(taskID), taskID.lowercaseString(), reader + ".json"};
}

std::vector<std::string> ControlLedgerHistory::broadcastPath(const UUID& projectID, const UUID& messageID) {
    return {"history", "broadcasts", projectID.lowercaseString(), messageID.lowercaseString() + ".json"};
}

std::optional<UUID> ControlLedgerHistory::recordID(std::string_view name) {
    if (!name.ends_with(".json")) return std::nullopt;
    auto id = UUID::fromString(name.substr(0, name.size() - 5));
    if (!id || id->lowercaseString() + ".json" != name) return std::nullopt;
    return id;
}

// ---- tasks -----------------------------------------------------------------

ControlLedgerHistory::Result<std::optional<ControlArchivedTask>> ControlLedgerHistory::task(const UUID& id) const {
    auto stored = passOn(files_.read<ControlArchivedTask>(path("tasks", id)));
    if (!stored || !*stored) return stored;
    if (!checkedTask(**stored, id)) return historyFailure();
    return stored;
}

ControlLedgerHistory::Result<void> ControlLedgerHistory::archive(const ControlTask& task,
                                                                 const std::set<ControlTaskResultRead>& reads,
                                                                 const std::set<UUID>& assignmentReadBy) const {
    if (!task.isValid() || !task.isTerminal()) return historyFailure();
    for (const auto& read : reads) {
        if (read.taskID != task.id) return historyFailure();
    }
    auto stored = this->task(task.id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored && !((*stored)->task == task)) return historyFailure();
    if (!assignmentReadersFit(task, assignmentReadBy)) return historyFailure();
    ControlArchivedTask record{task, reads, assignmentReadBy, 1};
    return passOn(files_.write(record, path("tasks", task.id)));
}

ControlLedgerHistory::Result<std::vector<ControlArchivedTask>> ControlLedgerHistory::tasks() const {
    std::vector<ControlArchivedTask> result;
    auto visited = visitTasks([&](const ControlArchivedTask& task) { result.push_back(task); });
    if (!visited) return std::unexpected(visited.error());
    return result;
}

ControlLedgerHistory::Result<void> ControlLedgerHistory::visitTasks(
    const std::function<void(const ControlArchivedTask&)>& visit) const {
    using VelmarPlatform::FileFault;
    auto opened = passOn(files_.folder({"history", "tasks"}, false));
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return {};
    const VelmarPlatform::OpenFolder top(std::move(**opened), root() / "history" / "tasks", /*isPrivate=*/true);
    const double readAt = VelmarPlatform::wallClockSeconds();
    const auto topStamp = stampOf(top);
    if (!topStamp) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));

    std::lock_guard guard(archiveCacheMutex);
    auto& cache = archiveCache();
    const std::pair key{topStamp->device, topStamp->inode};
    if (!cache.contains(key) && cache.size() >= maximumCachedArchives) cache.erase(cache.begin());
    auto& archive = cache[key];
    if (!archive.trusted || archive.stamp != *topStamp) {
        archive.trusted = false;
        auto names = top.names(std::numeric_limits<std::size_t>::max());
        if (!names) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadUnknown)));
        for (const auto& fan : *names) {
            if (!isHexPrefix(fan)) return historyFailure();
        }
        // The fan-out folders keep their own stamps; only the gone ones go.
        const std::set<std::string> present(names->begin(), names->end());
        std::erase_if(archive.byFan, [&](const auto& entry) { return !present.contains(entry.first); });
        archive.fans = std::move(*names);
        archive.stamp = *topStamp;
        archive.trusted = settledBefore(*topStamp, readAt);
    }
    for (const auto& fan : archive.fans) {
        auto folder = top.subfolder(fan, false);
        if (!folder) {
            if (folder.error().fault == FileFault::missing) {
                archive.byFan.erase(fan);
                continue;
            }
            return std::unexpected(ControlFailure(folderError(folder.error())));
        }
        const auto stamp = stampOf(*folder);
        if (!stamp) return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
        auto& cached = archive.byFan[fan];
        if (!cached.trusted || cached.stamp != *stamp) {
            cached = {};
            if (auto read = readFan(*folder, fan, cached.tasks); !read) {
                archive.byFan.erase(fan);
                return std::unexpected(read.error());
            }
            cached.stamp = *stamp;
            cached.trusted = settledBefore(*stamp, readAt);
        }
        for (const auto& task : cached.tasks) visit(task);
    }
    return {};
}

// ---- messages ----------------------------------------------------------------

ControlLedgerHistory::Result<std::optional<ControlMessage>> ControlLedgerHistory::message(const UUID& id) const {
    auto stored = passOn(files_.read<MessageRecord>(path("messages", id)));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<ControlMessage>{};
    auto& record = **stored;
    if (record.version != 1 || record.message.id != id || !record.message.isValid()) return historyFailure();
    return std::optional<ControlMessage>(std::move(record.message));
}

ControlLedgerHistory::Result<void> ControlLedgerHistory::archive(const ControlMessage& message) const {
    auto stored = this->message(message.id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored && !sameApartFromReaders(**stored, message)) return historyFailure();
    if (!message.isValid()) return historyFailure();
    if (auto written = passOn(files_.write(MessageRecord{message, 1}, path("messages", message.id))); !written)
        return written;
    if (message.recipientSessionID) return {};
    return passOn(files_.write(BroadcastReference{message.id, message.projectID},
                               broadcastPath(message.projectID, message.id)));
}

ControlLedgerHistory::Result<std::vector<ControlMessage>> ControlLedgerHistory::broadcasts(const UUID& projectID) const {
    const std::vector<std::string> folder{"history", "broadcasts", projectID.lowercaseString()};
    auto names = passOn(files_.list(folder));
    if (!names) return std::unexpected(names.error());
    std::vector<ControlMessage> result;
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
        if (!*found || (*found)->projectID != projectID || (*found)->recipientSessionID) return historyFailure();
        result.push_back(std::move(**found));
    }
    return result;
}

ControlLedgerHistory::Result<bool> ControlLedgerHistory::hasRead(const UUID& messageID, const UUID& sessionID) const {
    const ControlArchivedMessageRead wanted{messageID, sessionID};
    auto stored = passOn(files_.read<ControlArchivedMessageRead>(receiptPath(wanted)));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return false;
    if (**stored != wanted) return historyFailure();
    return true;
}

ControlLedgerHistory::Result<void> ControlLedgerHistory::writeReceipt(const ControlArchivedMessageRead& receipt) const {
    return passOn(files_.write(receipt, receiptPath(receipt)));
}

// ---- view states -------------------------------------------------------------

ControlLedgerHistory::Result<bool> ControlLedgerHistory::isArchived(const UUID& taskID, const ControlCaller& caller) const {
    auto stored = passOn(files_.read<TaskViewState>(viewPath(taskID, caller)));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return false;
    if ((*stored)->reader != ControlTaskResultRead(taskID, caller)) return historyFailure();
    return (*stored)->archived;
}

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

ControlLedgerHistory::Result<void> ControlLedgerHistory::setArchived(const UUID& taskID, const ControlCaller& caller,
                                                                     bool archived) const {
    return passOn(files_.write(TaskViewState{ControlTaskResultRead(taskID, caller), archived}, viewPath(taskID, caller)));
}

}  // namespace VelmarControl
