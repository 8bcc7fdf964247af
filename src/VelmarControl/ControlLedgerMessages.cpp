// Messages and inboxes of the coordination ledger.
#include <algorithm>
#include <unordered_set>

#include "VelmarControl/ControlLedger.h"
#include "VelmarControl/ControlLedgerInternal.h"
#include "VelmarControl/ControlTaskNotice.h"

namespace VelmarControl {

using VelmarCore::UUID;
using namespace LedgerInternal;

// Under the directory lock, a known ID is handled first, then notices already read, then capacity.
// Repeating a stored message returns the stored copy with its readers and adds nothing.
ControlLedger::Result<ControlMessage> ControlLedger::send(const ControlMessage& message) {
    if (!message.isValid()) return failure("invalid_request", "Invalid message");
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    const auto h = history();

    std::optional<ControlMessage> stored;
    auto live = std::find_if(records->messages.begin(), records->messages.end(),
                             [&](const auto& m) { return m.id == message.id; });
    if (live != records->messages.end()) {
        stored = *live;
    } else {
        auto archived = h.message(message.id);
        if (!archived) return std::unexpected(archived.error());
        stored = std::move(*archived);
    }
    if (stored) {
        // A repeat carries no readers of its own; the stored copy may have some.
        ControlMessage unread = *stored;
        // Equality covers readBy, so without clearing the stored readers a repeat of a message
        // that someone has read would end in response_conflict.
        unread.readBy.clear();
        if (!(unread == message)) return failure("response_conflict", "Message ID is already in use");
        return std::move(*stored);
    }

    if (message.taskID && message.recipientSessionID) {
        auto record = taskRecord(*message.taskID, *records);
        if (!record) return std::unexpected(record.error());
        if (*record) {
            const auto kind = taskNotification(message, (*record)->task);
            const bool resultRead = originRead(**record);
            const UUID recipient = *message.recipientSessionID;
            bool alreadyRead = false;
            if (kind == ControlMessageNotificationKind::taskResult) alreadyRead = resultRead;
            // An assignment notice counts as read when the recipient is among the assignment
            // readers, or when the task is terminal and resultRead holds. An absent reader set
            // counts as empty.
            if (kind == ControlMessageNotificationKind::taskAssignment)
                alreadyRead = (*record)->assignmentReadBy.value_or(std::set<UUID>{}).contains(recipient) ||
                              ((*record)->task.isTerminal() && resultRead);
            if (alreadyRead) {
                ControlMessage read = message;
                read.readBy.insert(recipient);
                // An already read notice goes straight to the history, so it takes none of the
                // maximumMessages places and the live records need no save.
                if (auto filed = h.archive(read); !filed) return std::unexpected(filed.error());
                return read;
            }
        }
    } else if (message.taskID) {
        // The lookup's failure is still the send's failure.
        if (auto record = taskRecord(*message.taskID, *records); !record) return std::unexpected(record.error());
    }

    // Repeats and already read notices have returned by now, so they still work when storage is
    // full. With maximumMessages minus one stored, one more new message fits and the next is
    // refused.
    if (records->messages.size() >= maximumMessages)
        return failure("capacity",
                       "Message storage is full of unread messages; read pending inbox messages before sending more");
    records->messages.push_back(message);
    if (auto saved = save(*records); !saved) return std::unexpected(saved.error());
    return message;
}

// The caller must hold the directory lock. Nothing is marked read here.
ControlLedger::Result<std::vector<ControlMessage>> ControlLedger::inboxSnapshotLocked(const ControlCaller& caller,
                                                                                     std::int64_t limit) {
    if (limit < 1 || limit > 100) return failure("invalid_request", "Invalid inbox limit");
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    const auto h = history();

    std::vector<ControlMessage> candidates;
    std::unordered_set<UUID> unreadIDs;
    for (const auto& m : records->messages) {
        // Live IDs are noted even when the caller may not see the message or has read it. A failed
        // save after filing can leave a message both live and archived, and this keeps the
        // archived copy from being listed too.
        unreadIDs.insert(m.id);
        if (visible(m, caller) && !m.readBy.contains(caller.sessionID)) candidates.push_back(m);
    }
    auto archived = h.broadcasts(caller.projectID);
    if (!archived) return std::unexpected(archived.error());
    for (auto& m : *archived) {
        if (unreadIDs.contains(m.id) || m.readBy.contains(caller.sessionID)) continue;
        // Someone who read the message after it was filed may not be in its readBy, so the
        // history's receipts are asked as well.
        auto read = h.hasRead(m.id, caller.sessionID);
        if (!read) return std::unexpected(read.error());
        if (!*read) candidates.push_back(std::move(m));
    }
    // Identifiers break ties in creation time, which keeps the cut at the limit independent of
    // where a message was stored.
    std::sort(candidates.begin(), candidates.end(), [](const ControlMessage& a, const ControlMessage& b) {
        if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
        return a.id.uuidString() > b.id.uuidString();
    });
    // Cutting after the sort drops the oldest: with 130 unread and a limit of 100, the oldest 30
    // wait for a later call.
    if (candidates.size() > static_cast<std::size_t>(limit)) candidates.resize(static_cast<std::size_t>(limit));
    return candidates;
}

ControlLedger::Result<std::vector<ControlMessage>> ControlLedger::inboxSnapshot(const ControlCaller& caller,
                                                                               std::int64_t limit) {
    if (limit < 1 || limit > 100) return failure("invalid_request", "Invalid inbox limit");
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    return inboxSnapshotLocked(caller, limit);
}

// Needs the directory lock held. Live messages are filed with the caller as reader and leave the
// live records; archived project messages get a receipt instead. Unknown IDs and messages the
// caller cannot see are skipped without an error.
ControlLedger::Result<void> ControlLedger::markMessagesReadLocked(const std::set<UUID>& ids,
                                                                  const ControlCaller& caller) {
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    const auto h = history();

    std::unordered_set<UUID> unreadIDs;
    for (const auto& m : records->messages) unreadIDs.insert(m.id);

    std::unordered_set<UUID> archivedNow;
    for (const auto& m : records->messages) {
        if (!ids.contains(m.id) || !visible(m, caller)) continue;
        // A full reader set refuses a new reader but not one already in it. Returning here leaves
        // the records unsaved, so messages filed earlier in the loop stay live and can be filed
        // again.
        if (m.readBy.size() >= ControlMessage::maximumReaders && !m.readBy.contains(caller.sessionID))
            return failure("capacity", "Message receipt storage is full");
        ControlMessage read = m;
        read.readBy.insert(caller.sessionID);
        // Filing comes before removal, so a later failure leaves the message in both places rather
        // than in neither.
        if (auto filed = h.archive(read); !filed) return filed;
        // Removal waits until the loop is over, because erasing here would invalidate the
        // iteration.
        archivedNow.insert(m.id);
    }

    for (const auto& id : ids) {
        if (unreadIDs.contains(id)) continue;
        auto archived = h.message(id);
        if (!archived) return std::unexpected(archived.error());
        if (!*archived) continue;
        const auto& m = **archived;
        // An archived message to a single session gets no further receipt, and one from another
        // project is treated like an unknown ID.
        if (m.recipientSessionID || m.projectID != caller.projectID) continue;
        if (m.readBy.contains(caller.sessionID)) continue;
        auto read = h.hasRead(id, caller.sessionID);
        if (!read) return std::unexpected(read.error());
        if (*read) continue;
        records->historyMessageReads.push_back({id, caller.sessionID});
    }

    std::erase_if(records->messages, [&](const auto& m) { return archivedNow.contains(m.id); });
    return save(*records);
}

// An empty set succeeds without taking the lock.
ControlLedger::Result<void> ControlLedger::markMessagesRead(const std::set<UUID>& ids, const ControlCaller& caller) {
    if (ids.size() > maximumInboxReceipts) return failure("invalid_request", "Invalid inbox receipt count");
    if (ids.empty()) return {};
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    return markMessagesReadLocked(ids, caller);
}

// Listing and marking share one lock, so no message can arrive in between and be marked without
// being returned. The returned copies predate the marking, so their readBy lacks the caller. If
// marking fails, the error replaces the messages.
ControlLedger::Result<std::vector<ControlMessage>> ControlLedger::inbox(const ControlCaller& caller,
                                                                       std::int64_t limit) {
    if (limit < 1 || limit > 100) return failure("invalid_request", "Invalid inbox limit");
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto snapshot = inboxSnapshotLocked(caller, limit);
    if (!snapshot) return snapshot;
    std::set<UUID> ids;
    for (const auto& m : *snapshot) ids.insert(m.id);
    if (!ids.empty()) {
        if (auto marked = markMessagesReadLocked(ids, caller); !marked) return std::unexpected(marked.error());
    }
    return snapshot;
}

// Needs the directory lock held and makes no access check; that is left to the caller. A live copy
// wins over an archived one.
ControlLedger::Result<std::optional<ControlMessage>> ControlLedger::routingMessageLocked(const UUID& id) {
    auto records = load();
    if (!records) return std::unexpected(records.error());
    for (auto& m : records->messages) {
        if (m.id == id) return std::optional<ControlMessage>(std::move(m));
    }
    return history().message(id);
}

ControlLedger::Result<std::optional<ControlMessage>> ControlLedger::routingMessage(const UUID& id) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    return routingMessageLocked(id);
}

ControlLedger::Result<std::optional<ControlMessage>> ControlLedger::message(const UUID& id,
                                                                           const ControlCaller& caller) {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto found = routingMessageLocked(id);
    if (!found || !*found) return found;
    const auto& m = **found;
    // A project-wide message has no recipient and so never equals the session: it is not returned
    // here. A refused message looks the same as a missing one.
    if (m.projectID != caller.projectID || m.recipientSessionID != caller.sessionID) return std::optional<ControlMessage>{};
    return found;
}

}  // namespace VelmarControl
