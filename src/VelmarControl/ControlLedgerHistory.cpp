#include "VelmarControl/ControlLedgerHistory.h"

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
    const auto& record = **stored;
    if (record.version != 1 || record.task.id != id || !record.task.isValid() || !record.task.isTerminal())
        return historyFailure();
    for (const auto& read : record.reads) {
        if (read.taskID != id) return historyFailure();
    }
    if (record.assignmentReadBy && !assignmentReadersFit(record.task, *record.assignmentReadBy)) return historyFailure();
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
    auto folders = passOn(files_.list({"history", "tasks"}));
    if (!folders) return std::unexpected(folders.error());
    std::vector<ControlArchivedTask> result;
    if (!*folders) return result;
    for (const auto& fan : **folders) {
        if (!isHexPrefix(fan)) return historyFailure();
        auto names = passOn(files_.list({"history", "tasks", fan}));
        if (!names) return std::unexpected(names.error());
        if (!*names) continue;
        for (const auto& name : **names) {
            if (name.ends_with(".tmp")) continue;
            auto id = recordID(name);
            if (!id || !name.starts_with(fan)) return historyFailure();
            auto found = task(*id);
            if (!found) return std::unexpected(found.error());
            if (!*found) return historyFailure();
            result.push_back(std::move(**found));
        }
    }
    return result;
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

ControlLedgerHistory::Result<void> ControlLedgerHistory::setArchived(const UUID& taskID, const ControlCaller& caller,
                                                                     bool archived) const {
    return passOn(files_.write(TaskViewState{ControlTaskResultRead(taskID, caller), archived}, viewPath(taskID, caller)));
}

}  // namespace VelmarControl
