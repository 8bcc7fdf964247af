#pragma once
// The ledger's history archive: one small JSON file per item under
// "history" in the control directory, never removed. Finished tasks and read
// messages are filed here with their receipts; project-channel messages get
// an index entry under their project, and every reader keeps its own
// "archived" flag per task. Reads check what they find; archiving refuses
// what would not pass those checks. Access rules are the ledger's business.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlHistoryFiles.h"
#include "VelmarControl/ControlLedgerRecords.h"

namespace VelmarControl {

// The archived tasks that one caller can reach (its own, its persona's and
// those assigned to it), newest first: by creation time, then by identifier.
// They are grouped by project, status and whether the caller's identity has
// read the report, so a page and its counts need not walk them all. Entries
// and groups are ordered by each entry's place rather than kept by position,
// so one task filed or gone changes only its own entry.
struct ControlArchiveAudience {
    struct Group {
        VelmarCore::UUID projectID;
        ControlTaskStatus status = ControlTaskStatus::completed;
        bool read = false;
        auto operator<=>(const Group&) const = default;
    };
    // The task and its group are known without the record, which may be
    // gone by the time the entry is.
    struct Entry {
        const ControlArchivedTask* record = nullptr;
        double time = 0;
        bool read = false;
        VelmarCore::UUID id;
        Group group;
    };
    // An entry's place in page order.
    struct Key {
        double time = 0;
        VelmarCore::UUID id;
    };
    struct Before {
        bool operator()(const Key& a, const Key& b) const { return before(a.time, a.id, b.time, b.id); }
    };
    using Keys = std::set<Key, Before>;

    std::map<Key, Entry, Before> entries;
    // The time of each entry by its task, which gives its key.
    std::unordered_map<VelmarCore::UUID, double> timeByID;
    std::map<Group, Keys> groups;

    // Whether a task at `time` with `id` comes before one at `otherTime`, `otherID`.
    static bool before(double time, const VelmarCore::UUID& id, double otherTime, const VelmarCore::UUID& otherID) {
        return time != otherTime ? time > otherTime : id > otherID;
    }
    // The task's entry; none when the task has none.
    const Entry* find(const VelmarCore::UUID& id) const;
    // Adds the entry, replacing one of the same task.
    void insert(const Entry& entry);
    void erase(const VelmarCore::UUID& id);
};

// A reader's stored view state of one task: its "archived" flag, or why the
// file could not be taken.
struct ControlTaskViewState {
    ControlTaskResultRead reader;
    bool archived = false;
};
using ControlTaskView = std::expected<ControlTaskViewState, ControlFailure>;

class ControlLedgerHistory {
public:
    template <typename T>
    using Result = std::expected<T, ControlFailure>;

    explicit ControlLedgerHistory(std::filesystem::path root) : files_(std::move(root)) {}

    const std::filesystem::path& root() const { return files_.root(); }

    Result<std::optional<ControlArchivedTask>> task(const VelmarCore::UUID& id) const;
    Result<std::optional<ControlMessage>> message(const VelmarCore::UUID& id) const;
    // Replaces the task's reads and assignment readers with the given sets;
    // the task itself never changes once filed.
    Result<void> archive(const ControlTask& task, const std::set<ControlTaskResultRead>& reads,
                         const std::set<VelmarCore::UUID>& assignmentReadBy) const;
    // Files the message again with its readers; nothing else may differ.
    Result<void> archive(const ControlMessage& message) const;
    // The project's archived project-channel messages, in listing order.
    Result<std::vector<ControlMessage>> broadcasts(const VelmarCore::UUID& projectID) const;
    Result<bool> hasRead(const VelmarCore::UUID& messageID, const VelmarCore::UUID& sessionID) const;
    // Every archived task, in listing order. A fan-out folder unchanged since
    // it was last read is not read again.
    Result<std::vector<ControlArchivedTask>> tasks() const;
    // The same tasks, each handed to `visit` in turn without a copy; the
    // archive is locked meanwhile, so `visit` must not use it.
    Result<void> visitTasks(const std::function<void(const ControlArchivedTask&)>& visit) const;
    // The caller's audience among the same tasks, kept until the archive
    // changes; the archive is locked while `visit` runs.
    Result<void> visitAudience(const ControlCaller& caller,
                               const std::function<void(const ControlArchiveAudience&)>& visit) const;
    Result<bool> isArchived(const VelmarCore::UUID& taskID, const ControlCaller& caller) const;
    // Every task with a view file at the caller's view path, with what the
    // file holds; a view folder unchanged since it was last read is not read
    // again. The reader inside is not checked here.
    Result<std::unordered_map<VelmarCore::UUID, ControlTaskView>> viewsOf(const ControlCaller& caller) const;
    // The tasks among `taskIDs` that the caller has put away (isArchived of
    // each, reading each fan-out folder of views once).
    Result<std::set<VelmarCore::UUID>> archivedAmong(const std::vector<VelmarCore::UUID>& taskIDs,
                                                     const ControlCaller& caller) const;
    Result<void> setArchived(const VelmarCore::UUID& taskID, const ControlCaller& caller, bool archived) const;
    // Removes the temporary files that crashed writers left anywhere in the
    // archive's folders, also in folders nothing writes again.
    void sweepLeftovers() const;
    // A receipt file for a message already in the history.
    Result<void> writeReceipt(const ControlArchivedMessageRead& receipt) const;

    static std::vector<std::string> path(std::string_view kind, const VelmarCore::UUID& id);
    static std::vector<std::string> receiptPath(const ControlArchivedMessageRead& receipt);
    static std::vector<std::string> viewPath(const VelmarCore::UUID& taskID, const ControlCaller& caller);
    static std::vector<std::string> broadcastPath(const VelmarCore::UUID& projectID, const VelmarCore::UUID& messageID);
    // The identifier of a canonical "<lower-case uuid>.json" name.
    static std::optional<VelmarCore::UUID> recordID(std::string_view name);

    static ControlError historyError() { return ControlError("invalid_request", "Invalid coordination history"); }

private:
    ControlHistoryFiles files_;
};

}  // namespace VelmarControl
