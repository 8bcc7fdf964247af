#pragma once
// Helpers shared by the ledger's source files; not part of its interface.
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "VelmarControl/ControlLedger.h"

namespace VelmarControl::LedgerInternal {

inline std::unexpected<ControlFailure> failure(const char* code, const char* message) {
    return std::unexpected(ControlFailure(ControlError(code, message)));
}

// The live tasks of one set of records with their receipts, by identifier
// (the first task of an identifier, as the lookups take it).
class LiveTaskIndex {
public:
    struct Entry {
        const ControlTask* task = nullptr;
        std::set<ControlTaskResultRead> reads;
        std::set<VelmarCore::UUID> instructionReaders;
    };

    explicit LiveTaskIndex(const ControlLedger::Records& records) {
        for (const auto& task : records.tasks) entries_.try_emplace(task.id, Entry{&task, {}, {}});
        for (const auto& read : records.taskResultReads) {
            if (auto it = entries_.find(read.taskID); it != entries_.end()) it->second.reads.insert(read);
        }
        for (const auto& read : records.taskInstructionReads) {
            if (auto it = entries_.find(read.taskID); it != entries_.end())
                it->second.instructionReaders.insert(read.sessionID);
        }
    }

    const Entry* find(const VelmarCore::UUID& id) const {
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<VelmarCore::UUID, Entry> entries_;
};

// Drops the report and instruction receipts of the given tasks.
inline void removeReceipts(ControlLedger::Records& records, const std::unordered_set<VelmarCore::UUID>& taskIDs) {
    std::erase_if(records.taskResultReads, [&](const auto& read) { return taskIDs.contains(read.taskID); });
    std::erase_if(records.taskInstructionReads, [&](const auto& read) { return taskIDs.contains(read.taskID); });
}

// A message is visible to a caller in its project addressed to the caller's
// session or to the whole project.
inline bool visible(const ControlMessage& message, const ControlCaller& caller) {
    return message.projectID == caller.projectID &&
           (!message.recipientSessionID || *message.recipientSessionID == caller.sessionID);
}

}  // namespace VelmarControl::LedgerInternal
