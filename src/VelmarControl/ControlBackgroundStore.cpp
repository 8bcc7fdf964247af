/*
 * Keeps a queue of background events and a list of watched tasks in one JSON file. A change takes
 * mutex_, loads the records, alters that copy in memory and saves the whole queue, so a call that
 * fails before the save leaves the stored changes undone. load and save take no lock themselves
 * and share the records kept between calls. The methods that take events out mark them as
 * acknowledged and let retireAcknowledged drop them, along with the watches they settle. They also
 * raise readVersion_, by which enqueueMessage turns away a snapshot older than the
 * acknowledgement.
 */
#include "VelmarControl/ControlBackgroundStore.h"

#include <algorithm>

#include "VelmarControl/ControlHistoryFiles.h"
#include "VelmarControl/ControlKeptRecords.h"
#include "VelmarControl/ControlPaths.h"

namespace VelmarControl {

using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;

namespace {

// load answers with this when a queue decodes but breaks a limit, a uniqueness rule or a validity
// check, so callers meet a file error and not a partly usable queue.
ControlFailure corrupt() { return ControlFailure(ControlFileError(ControlFileErrorKind::fileReadCorruptFile)); }
ControlFailure storageFull() { return ControlFailure("capacity", "Background event storage is full"); }

// launchID and harnessID are not compared: a caller from another launch with the same project,
// session and persona still owns the events. Two empty persona ids count as equal, an empty and a
// set one do not.
bool sameOwner(const ControlBackgroundRecipient& recipient, const ControlCaller& caller) {
    return recipient.projectID == caller.projectID && recipient.sessionID == caller.sessionID &&
           recipient.personaID == caller.personaID;
}

}  // namespace

JSON ControlBackgroundStore::Watch::toJSON() const {
    return ObjectWriter()
        .set("taskID", taskID)
        .set("recipient", recipient)
        .set("createdAt", createdAt)
        .set("notifyWorker", notifyWorker)
        .json();
}

std::expected<ControlBackgroundStore::Watch, VelmarCore::DecodingError> ControlBackgroundStore::Watch::fromJSON(
    const JSON& json) {
    return VelmarCore::decodeRecord<Watch>(json, "Watch", [](const ObjectReader& r) {
        // Only notifyWorker may be absent, and then reads as false; a watch that lacks one of the
        // other keys fails to decode, and with it the whole queue.
        return Watch{r.required<UUID>("taskID"), r.required<ControlBackgroundRecipient>("recipient"),
                     r.required<Date>("createdAt"), r.value<bool>("notifyWorker", false)};
    });
}

JSON ControlBackgroundStore::Records::toJSON() const {
    return ObjectWriter().set("watches", watches).set("events", events).json();
}

std::expected<ControlBackgroundStore::Records, VelmarCore::DecodingError> ControlBackgroundStore::Records::fromJSON(
    const JSON& json) {
    return VelmarCore::decodeRecord<Records>(json, "Records", [](const ObjectReader& r) {
        return Records{r.required<std::vector<Watch>>("watches"),
                       r.required<std::vector<ControlBackgroundRecord>>("events")};
    });
}

ControlBackgroundStore::ControlBackgroundStore(std::optional<std::filesystem::path> root)
    : files_(root ? *root : ControlPaths::defaultRoot()) {}

// Read this before taking the ledger snapshot and pass it on with the snapshot's messages. If 4 is
// read here and an acknowledge then makes it 5, enqueueMessage called with 4 returns false. The
// count lives in memory only and starts at 0 with each store object.
std::uint64_t ControlBackgroundStore::reconciliationVersion() {
    std::lock_guard lock(mutex_);
    return readVersion_;
}

// MARK: - file

namespace {

// The queue last read or written is kept while its file is unchanged
// (ControlKeptRecords.h): an enqueue then costs one look at the file and one
// encoding of the queue, not a parse of it. Unlike a store that keeps nothing
// between calls, the queue is read afresh only when its file's identity, size
// or times differ from those of the last read or write in this process.
ControlKeptRecords<ControlBackgroundStore::Records>& kept() {
    // A function-local static, so the stores of one process share the entries, told apart by the
    // key of their directory.
    static ControlKeptRecords<ControlBackgroundStore::Records> records(8);
    return records;
}

}  // namespace

// Call with mutex_ held. Gives back the queue without acknowledged events, either from memory or
// from a read that passes the checks below, and may itself write the file when the read finds
// events to retire.
std::expected<ControlBackgroundStore::Records, ControlFailure> ControlBackgroundStore::load() {
    auto directory = files_.open();
    if (!directory) return std::unexpected(ControlFailure(directory.error()));
    const auto key = ControlDirectoryKey::of(*directory);
    auto status = directory->folder().status(fileName);
    if (key && status) {
        // A file that fails the private-status test or is larger than maximumBytes is not answered
        // from memory even if its stamp matches; it goes on to the read. A hit returns at once and
        // skips the checks below.
        if (VelmarPlatform::isPrivateFileStatus(*status) && static_cast<std::uint64_t>(status->st_size) <= maximumBytes)
            if (auto records = kept().find(*key, ControlFileStamp::of(*status))) return std::move(*records);
    } else if (key) {
        // Without a status there is nothing to compare a stamp with, so the kept queue is dropped
        // and cannot be matched later.
        kept().forget(*key);
    }
    auto read = directory->read<Records>(fileName, maximumBytes);
    if (!read) {
        // A queue that was never written is an empty queue, not a failure; the first save creates
        // the file.
        if (read.error() == ControlFileErrorKind::fileReadNoSuchFile) return Records{};
        return std::unexpected(ControlFailure(read.error()));
    }
    Records records = std::move(*read);
    // One event above the limit is let through here because retiring may still bring the count
    // down. With 2049 events, one of them acknowledged, 2048 remain and the check after retiring
    // passes; with none acknowledged that check rejects the file.
    if (records.watches.size() > maximumWatches || records.events.size() > maximumRecords + 1)
        return std::unexpected(corrupt());
    // A task has at most one watch and an event id occurs once. watch and enqueueMessage keep this
    // by searching before they add, so a duplicate in the file means it cannot be relied on.
    std::set<UUID> seen;
    for (const auto& w : records.watches)
        if (!seen.insert(w.taskID).second) return std::unexpected(corrupt());
    seen.clear();
    for (const auto& r : records.events)
        if (!seen.insert(r.event.id).second) return std::unexpected(corrupt());
    // Times are checked before anything is retired or sorted, so pending orders only events that
    // passed validation when read.
    for (const auto& w : records.watches)
        if (!ControlMessageTime::isValid(w.createdAt)) return std::unexpected(corrupt());
    for (const auto& r : records.events)
        if (!r.event.isValid() || (r.acknowledgedAt && !ControlMessageTime::isValid(*r.acknowledgedAt)))
            return std::unexpected(corrupt());
    const bool retired = retireAcknowledged(records);
    if (records.events.size() > maximumRecords) return std::unexpected(corrupt());
    // The shortened queue is written back at once, and save takes care of the kept copy. If that
    // write fails the load fails too, so no caller works on records that differ from the file.
    if (retired) {
        if (auto saved = save(records); !saved) return std::unexpected(saved.error());
    } else if (key && status && ControlFileStamp::settled(*status)) {
        // Kept only when the file read is the one looked at, and has settled.
        if (auto now = directory->folder().status(fileName);
            now && ControlFileStamp::of(*now) == ControlFileStamp::of(*status))
            kept().keep(*key, ControlFileStamp::of(*status), records);
    }
    return records;
}

// Call with mutex_ held. Writes the whole queue in one go; the limits and the encoding are settled
// before the directory is opened, so an oversized queue leaves the file untouched.
std::expected<void, ControlFailure> ControlBackgroundStore::save(const Records& records) {
    // Exactly 1024 watches and 2048 events still pass. watch and append refuse earlier with a
    // capacity failure, so this is the last guard and not the usual answer to a full queue.
    if (records.watches.size() > maximumWatches || records.events.size() > maximumRecords)
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileWriteOutOfSpace)));
    bool exact = false;
    auto bytes = ControlHistoryFiles::encode(records.toJSON(), maximumBytes, &exact);
    if (!bytes) return std::unexpected(ControlFailure(bytes.error()));
    auto directory = files_.open();
    if (!directory) return std::unexpected(ControlFailure(directory.error()));
    const auto key = ControlDirectoryKey::of(*directory);
    // Forgotten before the write, not after: if the write fails, the next load has to look at the
    // file and cannot be given a queue of doubtful standing.
    if (key) kept().forget(*key);
    if (auto written = directory->folder().write(fileName, *bytes, {.mode = 0600, .synchronize = true}); !written)
        return std::unexpected(ControlFailure(PrivateControlFiles::writeError(written.error())));
    // What was written is what a read would give, as long as nothing had to
    // be mended; saved records carry no acknowledged event.
    if (key && exact && std::none_of(records.events.begin(), records.events.end(),
                                     [](const auto& r) { return r.acknowledgedAt.has_value(); }))
        if (auto status = directory->folder().status(fileName); status)
            kept().keep(*key, ControlFileStamp::of(*status), records);
    return {};
}

// Drops acknowledged events after applying what they mean for the watches. Returns whether any
// event was dropped, which tells load and acknowledge that the file needs writing. The order
// matters: the watches are settled while the acknowledged events still exist.
bool ControlBackgroundStore::retireAcknowledged(Records& records) {
    // These point into records.events, so that vector must not grow or shrink until the last use
    // of the list; only watches is altered before the final erase.
    std::vector<const ControlBackgroundRecord*> acknowledged;
    for (const auto& r : records.events)
        if (r.acknowledgedAt) acknowledged.push_back(&r);
    if (acknowledged.empty()) return false;
    // An acknowledged assignment ends the wish to notify the worker but leaves the watch in place,
    // since the outcome is still awaited. The recipient is not compared here: the assignment goes
    // to the assigned session, while the watch belongs to the task's origin.
    for (const auto* r : acknowledged)
        if (r->event.kind == ControlBackgroundEvent::taskAssigned)
            for (auto& w : records.watches)
                if (r->event.taskID == w.taskID) w.notifyWorker = false;
    // An acknowledged result ends the watch, but only for the same recipient. A result for task T
    // acknowledged by another recipient leaves the watch on T standing.
    std::erase_if(records.watches, [&](const Watch& w) {
        return std::any_of(acknowledged.begin(), acknowledged.end(), [&](const ControlBackgroundRecord* r) {
            return r->event.kind == ControlBackgroundEvent::taskResult && r->event.taskID == w.taskID &&
                   r->recipient == w.recipient;
        });
    });
    std::erase_if(records.events, [](const ControlBackgroundRecord& r) { return r.acknowledgedAt.has_value(); });
    return true;
}

// Refuses once 2048 events are stored and then leaves records as they were; the 2048th itself
// still fits. Nothing reaches the file until the caller saves.
std::expected<void, ControlFailure> ControlBackgroundStore::append(Records& records, ControlBackgroundRecord record) {
    if (records.events.size() >= maximumRecords) return std::unexpected(storageFull());
    records.events.push_back(std::move(record));
    return {};
}

// The message's own id serves as the event id as well, which is how enqueueMessage recognises a
// message that is already queued. The two forwarding times stay empty for a message that was not
// forwarded.
ControlBackgroundEvent ControlBackgroundStore::messageEvent(const ControlMessage& message, std::string kind) {
    return ControlBackgroundEvent(message.id, std::move(kind), message.taskID, message.id, message.createdAt,
                                  message.replyToMessageID,
                                  message.forwarding ? message.forwarding->sourceCreatedAt : std::nullopt,
                                  message.forwarding ? message.forwarding->forwardedAt : std::nullopt);
}

// MARK: - entering

std::expected<void, ControlFailure> ControlBackgroundStore::watch(const ControlTask& task, bool notifyWorker) {
    std::lock_guard lock(mutex_);
    const auto recipient = ControlBackgroundRecipient::forCaller(task.origin);
    // An origin that yields no recipient has nobody to notify, so this is success without a watch.
    if (!recipient) return {};
    auto records = load();
    if (!records) return std::unexpected(records.error());
    for (const auto& w : records->watches)
        if (w.taskID == task.id) {
            // Repeating a watch for the same recipient changes nothing, not even notifyWorker, and
            // works on a full list because the limit is tested later. A second recipient for the
            // same task is refused.
            if (!(w.recipient == *recipient))
                return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileWriteFileExists)));
            return {};
        }
    if (records->watches.size() >= maximumWatches)
        return std::unexpected(ControlFailure("capacity", "Too many background jobs"));
    records->watches.push_back(Watch{task.id, *recipient, Date::now(), notifyWorker});
    return save(*records);
}

std::expected<bool, ControlFailure> ControlBackgroundStore::enqueueMessage(const ControlMessage& message,
                                                                          const ControlCaller& caller,
                                                                          std::optional<std::uint64_t> version) {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the append, so no acknowledgement through this store can slip
    // in between. The id search below cannot replace it: an acknowledged event has left the queue,
    // and an old snapshot would bring it back. Without a version the test is skipped.
    if (version && *version != readVersion_) return false;
    const auto recipient = ControlBackgroundRecipient::forCaller(caller);
    if (!recipient) return true;
    // A message for another project or session, or one this session has read, needs no event. True
    // means that the version was current, not that something was added.
    if (message.projectID != caller.projectID || message.recipientSessionID != caller.sessionID ||
        message.readBy.contains(caller.sessionID))
        return true;
    auto records = load();
    if (!records) return std::unexpected(records.error());
    for (const auto& r : records->events)
        if (r.event.id == message.id) return true;
    const std::string kind(caller.personaID ? ControlBackgroundEvent::workerMessage
                                            : ControlBackgroundEvent::coordinatorMessage);
    if (auto added = append(*records, ControlBackgroundRecord(*recipient, messageEvent(message, kind))); !added)
        return std::unexpected(added.error());
    if (auto saved = save(*records); !saved) return std::unexpected(saved.error());
    return true;
}

std::expected<void, ControlFailure> ControlBackgroundStore::enqueueAssignment(const ControlTask& task,
                                                                             const ControlCaller& caller) {
    std::lock_guard lock(mutex_);
    const auto recipient = ControlBackgroundRecipient::forCaller(caller);
    // Only a caller without a persona, in the very session and project the task is assigned to,
    // may receive the assignment.
    if (caller.personaID || task.assignedSessionID != caller.sessionID || task.projectID != caller.projectID ||
        !recipient)
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileWriteNoPermission)));
    auto records = load();
    if (!records) return std::unexpected(records.error());
    // The event id is random and cannot reveal a repeat, so kind, task and recipient are compared
    // instead. This holds only while the first event is queued; after its acknowledgement the same
    // call adds a new one.
    for (const auto& r : records->events)
        if (r.event.kind == ControlBackgroundEvent::taskAssigned && r.event.taskID == task.id &&
            r.recipient == *recipient)
            return {};
    ControlBackgroundEvent event(UUID::random(), std::string(ControlBackgroundEvent::taskAssigned), task.id,
                                 std::nullopt, task.updatedAt);
    if (auto added = append(*records, ControlBackgroundRecord(*recipient, std::move(event))); !added) return added;
    return save(*records);
}

// MARK: - reading

std::expected<std::vector<ControlBackgroundRecord>, ControlFailure> ControlBackgroundStore::pending() {
    std::lock_guard lock(mutex_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    std::vector<ControlBackgroundRecord> waiting;
    for (auto& r : records->events)
        if (!r.acknowledgedAt) waiting.push_back(std::move(r));
    // The stable sort keeps events with equal times in the order they were queued.
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
        return a.event.createdAt < b.event.createdAt;
    });
    return waiting;
}

// Lists the stored events plus one made-up result for each watch that has none stored, so that an
// outcome consumed before it was ever queued can be found too. Nothing is written; the ones found
// consumed go to recoverConsumed.
std::expected<std::vector<ControlBackgroundRecord>, ControlFailure> ControlBackgroundStore::recoveryCandidates() {
    std::lock_guard lock(mutex_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    std::vector<ControlBackgroundRecord> candidates = records->events;
    for (const auto& w : records->watches) {
        const bool stored = std::any_of(records->events.begin(), records->events.end(), [&](const auto& r) {
            return r.event.kind == ControlBackgroundEvent::taskResult && r.event.taskID == w.taskID &&
                   r.recipient == w.recipient;
        });
        if (stored) continue;
        candidates.emplace_back(w.recipient, ControlBackgroundEvent(w.taskID,
                                                                    std::string(ControlBackgroundEvent::taskResult),
                                                                    w.taskID, std::nullopt, w.createdAt));
    }
    return candidates;
}

// MARK: - leaving

std::expected<void, ControlFailure> ControlBackgroundStore::recoverConsumed(
    const std::vector<ControlBackgroundRecord>& consumed, Date now) {
    std::lock_guard lock(mutex_);
    if (consumed.empty()) return {};
    auto records = load();
    if (!records) return std::unexpected(records.error());
    // Raised only after a successful load, but even if nothing matches below, so snapshots from
    // before this call are turned away in any case.
    ++readVersion_;
    const auto before = records->watches.size();
    std::erase_if(records->watches, [&](const Watch& w) {
        return std::any_of(consumed.begin(), consumed.end(), [&](const ControlBackgroundRecord& c) {
            return c.event.kind == ControlBackgroundEvent::taskResult && c.event.taskID == w.taskID &&
                   c.recipient == w.recipient;
        });
    });
    bool changed = records->watches.size() != before;
    for (auto& r : records->events) {
        // An event must agree in id, recipient, kind, task and message, so a made-up candidate
        // from recoveryCandidates does not acknowledge a stored event by its task alone.
        const bool matched = std::any_of(consumed.begin(), consumed.end(), [&](const ControlBackgroundRecord& c) {
            return c.event.id == r.event.id && c.recipient == r.recipient && c.event.kind == r.event.kind &&
                   c.event.taskID == r.event.taskID && c.event.messageID == r.event.messageID;
        });
        if (matched) {
            r.acknowledgedAt = now;
            changed = true;
        }
    }
    retireAcknowledged(*records);
    if (!changed) return {};
    return save(*records);
}

// Acknowledges the session's events for all its personas, since personaID is not compared. Watches
// go only through an acknowledged result; one without a stored result stays. The queue is saved
// even when nothing matched.
std::expected<void, ControlFailure> ControlBackgroundStore::discardRecipient(const UUID& projectID,
                                                                            const UUID& sessionID, Date now) {
    std::lock_guard lock(mutex_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    ++readVersion_;
    for (auto& r : records->events)
        if (r.recipient.projectID == projectID && r.recipient.sessionID == sessionID) r.acknowledgedAt = now;
    retireAcknowledged(*records);
    return save(*records);
}

std::expected<void, ControlFailure> ControlBackgroundStore::acknowledge(const ControlCaller& caller,
                                                                       const std::optional<UUID>& taskID,
                                                                       const std::set<UUID>& messageIDs, Date now) {
    std::lock_guard lock(mutex_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    ++readVersion_;
    bool removedWatch = false;
    if (taskID) {
        const auto before = records->watches.size();
        // The watch goes even if no result was queued yet, for example when the caller learned the
        // outcome by reading the task itself. removedWatch then forces the save that retired alone
        // would not.
        std::erase_if(records->watches,
                      [&](const Watch& w) { return w.taskID == *taskID && sameOwner(w.recipient, caller); });
        removedWatch = records->watches.size() != before;
    }
    for (auto& r : records->events) {
        if (!sameOwner(r.recipient, caller) || r.acknowledgedAt) continue;
        const bool taskKind =
            r.event.kind == ControlBackgroundEvent::taskAssigned || r.event.kind == ControlBackgroundEvent::taskResult;
        // Task events are matched by taskID and others by message id. A message that merely
        // belongs to the task stays queued until its own id is in messageIDs.
        if (taskKind && taskID && r.event.taskID == *taskID)
            r.acknowledgedAt = now;
        else if (r.event.messageID && messageIDs.contains(*r.event.messageID))
            r.acknowledgedAt = now;
    }
    const bool retired = retireAcknowledged(*records);
    if (!retired && !removedWatch) return {};
    return save(*records);
}

}  // namespace VelmarControl
