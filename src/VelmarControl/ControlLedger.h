#pragma once
// The coordination ledger: the live messages, tasks and read receipts in
// "ledger.json", the audit log in "audit.json", and the history archive
// below "history". Nothing is kept in memory between calls: each operation
// loads and validates the ledger, moves what is read and finished into the
// history (compaction), works on the records and saves once when it changed
// them. Every ledger object of one control directory runs its calls under
// one lock for that directory, so two objects never load and save at once.
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "VelmarControl/ControlBackgroundDelivery.h"
#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlLedgerHistory.h"
#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

struct ControlTaskSnapshot {
    std::vector<ControlTask> tasks;
    // Tasks whose report the caller's identity has read.
    std::set<VelmarCore::UUID> readTaskIDs;
    // Tasks the caller has put away.
    std::set<VelmarCore::UUID> archivedTaskIDs;
};

// What one page of a caller's tasks shows, as get_tasks asks for it.
struct ControlTaskQuery {
    enum class Filter { activeAndUnread, active, unread, archived, all };

    Filter filter = Filter::activeAndUnread;
    std::optional<std::set<VelmarCore::UUID>> taskIDs;
    std::optional<VelmarCore::UUID> projectID;
    std::optional<ControlTaskStatus> status;
    // The page starts after the task at this creation time (seconds since
    // 1970) and identifier; at the newest task without one.
    std::optional<std::pair<double, VelmarCore::UUID>> after;
    std::size_t limit = 20;
    // Whether the tasks of a project may be shown at all; asked once per
    // project in a call.
    std::function<bool(const VelmarCore::UUID& projectID)> permitted;
};

// The tasks of `tasksSnapshot` that match a query, newest first (by
// creation time, then by identifier): the first `limit` after the query's
// position, and the counts over every page.
struct ControlTaskPage {
    struct Entry {
        ControlTask task;
        // The caller's identity has read the report (a task that is not final counts as read).
        bool reportRead = false;
        bool archived = false;
    };
    std::vector<Entry> tasks;
    // Matching tasks remain after `tasks`.
    bool hasMore = false;
    // Matching tasks of every page, by status in the order of the statuses.
    std::array<std::size_t, 5> counts{};
    std::size_t totalCount() const;
};

struct ControlBackgroundSnapshot {
    std::vector<ControlTask> tasks;
    std::vector<ControlMessage> messages;
};

class ControlLedger {
public:
    template <typename T>
    using Result = std::expected<T, ControlFailure>;
    using BeforeSave = std::function<std::expected<void, ControlFailure>()>;

    static constexpr const char* ledgerName = "ledger.json";
    static constexpr const char* auditName = "audit.json";
    static constexpr std::size_t maximumLedgerBytes = 8388608;
    static constexpr std::size_t maximumAuditBytes = 1048576;
    static constexpr std::size_t maximumMessages = 1024;
    static constexpr std::size_t maximumTasks = 1024;
    static constexpr std::size_t maximumTaskResultReads = 2048;
    static constexpr std::size_t maximumTaskInstructionReads = 1024;
    static constexpr std::size_t maximumHistoryMessageReads = 100;
    static constexpr std::size_t maximumHistoryTaskReads = 1024;
    static constexpr std::size_t maximumAuditEntries = 2000;
    static constexpr std::size_t maximumInboxReceipts = 100;
    static constexpr std::size_t maximumTaskReceipts = 1024;

    // Without a root: the default control directory. Touches no file.
    explicit ControlLedger(std::optional<std::filesystem::path> root = std::nullopt);
    ControlLedger(std::filesystem::path root, BeforeSave beforeSave);

    const std::filesystem::path& root() const { return files_.root(); }

    Result<void> maintain();

    // Messages.
    Result<ControlMessage> send(const ControlMessage& message);
    Result<std::vector<ControlMessage>> inboxSnapshot(const ControlCaller& caller, std::int64_t limit);
    Result<void> markMessagesRead(const std::set<VelmarCore::UUID>& ids, const ControlCaller& caller);
    Result<std::vector<ControlMessage>> inbox(const ControlCaller& caller, std::int64_t limit);
    Result<std::optional<ControlMessage>> message(const VelmarCore::UUID& id, const ControlCaller& caller);
    Result<std::optional<ControlMessage>> routingMessage(const VelmarCore::UUID& id);

    // Tasks.
    Result<ControlTask> createTask(const ControlTask& task);
    Result<ControlTask> assignTask(const VelmarCore::UUID& id, const VelmarCore::UUID& sessionID);
    Result<std::optional<ControlTask>> task(const VelmarCore::UUID& id, const ControlCaller& caller);
    Result<std::vector<ControlTask>> tasks(const ControlCaller& caller);
    Result<ControlTaskSnapshot> tasksSnapshot(const ControlCaller& caller);
    // One page of the snapshot's tasks, without copying the others; the
    // answer a walk over the whole snapshot would give.
    Result<ControlTaskPage> taskPage(const ControlCaller& caller, const ControlTaskQuery& query);
    Result<void> markTaskResultsRead(const std::set<VelmarCore::UUID>& ids, const ControlCaller& caller);
    // The task's notices for the caller that left the ledger in this call.
    Result<std::set<VelmarCore::UUID>> acknowledgeTaskNotifications(const ControlCaller& caller,
                                                                    const VelmarCore::UUID& taskID);
    Result<void> reserveTask(const VelmarCore::UUID& id, const VelmarCore::UUID& sessionID);

    // Background delivery.
    Result<ControlBackgroundSnapshot> backgroundSnapshot();
    Result<std::vector<ControlBackgroundRecord>> consumedBackgroundEvents(
        const std::vector<ControlBackgroundRecord>& records);

    Result<ControlTask> editTask(const VelmarCore::UUID& id, const ControlCaller& caller,
                                 const std::optional<std::string>& title, const std::optional<std::string>& instructions,
                                 std::optional<ControlTaskStatus> status, const std::optional<std::string>& result);
    Result<ControlTask> setTaskArchived(const VelmarCore::UUID& id, const ControlCaller& caller, bool archived);
    Result<bool> isTaskArchived(const VelmarCore::UUID& id, const ControlCaller& caller);
    Result<ControlTask> updateTask(const VelmarCore::UUID& id, ControlTaskStatus status,
                                   const std::optional<std::string>& result);

    // Audit log.
    Result<void> audit(const ControlAuditEntry& entry);
    Result<std::vector<ControlAuditEntry>> auditEntries();

    struct Records {
        std::vector<ControlMessage> messages;
        std::vector<ControlTask> tasks;
        std::vector<ControlTaskResultRead> taskResultReads;
        std::vector<ControlTaskInstructionRead> taskInstructionReads;
        std::vector<ControlArchivedMessageRead> historyMessageReads;
        std::vector<ControlTaskResultRead> historyTaskReads;

        bool operator==(const Records&) const = default;
        VelmarCore::JSON toJSON() const;
        static std::expected<Records, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    };

private:
    // Held from an operation's load to its save.
    class DirectoryLock {
    public:
        explicit DirectoryLock(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), guard_(*mutex_) {}

    private:
        std::shared_ptr<std::mutex> mutex_;
        std::unique_lock<std::mutex> guard_;
    };
    Result<DirectoryLock> lockDirectory() const;

    ControlLedgerHistory history() const { return ControlLedgerHistory(files_.root()); }
    Result<Records> load() const;
    Result<Records> maintained() const;
    Result<void> save(const Records& records) const;
    Result<void> compact(Records& records) const;
    Result<std::optional<ControlArchivedTask>> taskRecord(const VelmarCore::UUID& id, const Records& records) const;

    Result<std::vector<ControlMessage>> inboxSnapshotLocked(const ControlCaller& caller, std::int64_t limit);
    Result<void> markMessagesReadLocked(const std::set<VelmarCore::UUID>& ids, const ControlCaller& caller);
    Result<std::optional<ControlMessage>> routingMessageLocked(const VelmarCore::UUID& id);
    Result<ControlTaskSnapshot> tasksSnapshotLocked(const ControlCaller& caller);
    Result<std::vector<ControlAuditEntry>> auditEntriesLocked();

    PrivateControlFiles files_;
    BeforeSave beforeSave_;
};

}  // namespace VelmarControl
