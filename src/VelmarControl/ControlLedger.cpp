/*
 * Reads, checks, compacts and saves the coordination records of one control directory, and appends
 * to its audit log. An operation first takes the directory's mutex, then maintained() runs load(),
 * compact() and, if a list shrank, save(). compact() writes to the history before the shorter
 * ledger is saved, so an interruption can leave an item in both places but not drop it from both.
 * load() and save() share one process-wide store of parsed records, tied to the file's stamp,
 * which spares parsing a ledger that has not changed. They take no lock themselves and count on
 * the caller holding it.
 */
#include "VelmarControl/ControlLedger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "VelmarControl/ControlKeptRecords.h"
#include "VelmarControl/ControlLedgerInternal.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarControl/ControlTaskNotice.h"
#include "VelmarPlatform/Clock.h"

namespace VelmarControl {

using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;
using namespace LedgerInternal;

// ---- one lock per control directory ---------------------------------------------

namespace {

using DirectoryKey = ControlDirectoryKey;

// Gives all callers in this process with the same device and inode the same mutex, so two paths to
// one folder still exclude each other. The registry holds weak pointers: a mutex lives only as
// long as someone uses it or waits on it.
std::shared_ptr<std::mutex> directoryMutex(DirectoryKey key) {
    static std::mutex registryMutex;
    static std::map<DirectoryKey, std::weak_ptr<std::mutex>> registry;
    std::lock_guard guard(registryMutex);
    if (auto existing = registry[key].lock()) return existing;
    // Drops the entries of mutexes nobody holds, including the empty one the lookup above just
    // made for this key, so the map does not grow with each directory ever used.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    auto created = std::make_shared<std::mutex>();
    registry[key] = created;
    return created;
}

}  // namespace

// Waits until the directory's mutex is free. It is a plain std::mutex, so code already holding it
// must not call a method that locks again; the methods ending in Locked are there for that case.
ControlLedger::Result<ControlLedger::DirectoryLock> ControlLedger::lockDirectory() const {
    auto opened = files_.open();
    if (!opened) return std::unexpected(ControlFailure(opened.error()));
    struct stat st{};
    if (::fstat(opened->descriptor(), &st) != 0)
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadNoPermission)));
    // The returned lock shares ownership of the mutex and releases its guard before that share, so
    // the mutex is unlocked before it can be destroyed.
    return DirectoryLock(directoryMutex({st.st_dev, st.st_ino}));
}

// ---- construction -----------------------------------------------------------------

ControlLedger::ControlLedger(std::optional<std::filesystem::path> root)
    : files_(root ? std::move(*root) : ControlPaths::defaultRoot()) {}

ControlLedger::ControlLedger(std::filesystem::path root, BeforeSave beforeSave)
    : files_(std::move(root)), beforeSave_(std::move(beforeSave)) {}

// ---- records ------------------------------------------------------------------------

JSON ControlLedger::Records::toJSON() const {
    // The keys must stay the same as those in fromJSON. A renamed receipt list would not fail to
    // decode there, it would come back empty.
    return ObjectWriter()
        .set("messages", messages)
        .set("tasks", tasks)
        .set("taskResultReads", taskResultReads)
        .set("taskInstructionReads", taskInstructionReads)
        .set("historyMessageReads", historyMessageReads)
        .set("historyTaskReads", historyTaskReads)
        .json();
}

// Checks only the shape of the data. Limits, duplicates and links between the lists are left to
// validRecords, which load() calls next.
std::expected<ControlLedger::Records, VelmarCore::DecodingError> ControlLedger::Records::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<Records>(json, "ControlLedger.Records", [](const ObjectReader& r) {
        Records records;
        records.messages = r.required<std::vector<ControlMessage>>("messages");
        records.tasks = r.required<std::vector<ControlTask>>("tasks");
        // The four receipt lists may be absent and then decode as empty, while a ledger without
        // messages or tasks is refused.
        records.taskResultReads = r.value<std::vector<ControlTaskResultRead>>("taskResultReads", {});
        records.taskInstructionReads = r.value<std::vector<ControlTaskInstructionRead>>("taskInstructionReads", {});
        records.historyMessageReads = r.value<std::vector<ControlArchivedMessageRead>>("historyMessageReads", {});
        records.historyTaskReads = r.value<std::vector<ControlTaskResultRead>>("historyTaskReads", {});
        return records;
    });
}

namespace {

// True when there are at most `limit` items and no two are equal under the type's ordering. The
// size is tested first, so an oversized list is refused before any set is built.
template <typename T>
bool distinctWithin(const std::vector<T>& items, std::size_t limit) {
    if (items.size() > limit) return false;
    std::set<T> seen;
    for (const auto& item : items) {
        if (!seen.insert(item).second) return false;
    }
    return true;
}

// Tests the rules a ledger must meet before load() hands it out. One bad item refuses the whole
// file; nothing is repaired or skipped.
bool validRecords(const ControlLedger::Records& r) {
    if (r.messages.size() > ControlLedger::maximumMessages || r.tasks.size() > ControlLedger::maximumTasks) return false;
    std::unordered_set<UUID> messageIDs;
    for (const auto& m : r.messages) {
        if (!m.isValid() || !messageIDs.insert(m.id).second) return false;
    }
    // Maps each task to whether it is final, which the report receipts below are checked against.
    std::unordered_map<UUID, bool> finalTasks;
    for (const auto& t : r.tasks) {
        if (!t.isValid() || !finalTasks.emplace(t.id, t.isTerminal()).second) return false;
    }
    if (!distinctWithin(r.taskResultReads, ControlLedger::maximumTaskResultReads)) return false;
    for (const auto& read : r.taskResultReads) {
        auto found = finalTasks.find(read.taskID);
        // A report receipt needs a task that is in this ledger and final. Whoever removes a task
        // from the list must therefore remove its report receipts too, or the next load fails.
        if (found == finalTasks.end() || !found->second) return false;
    }
    // These three lists are checked for size and duplicates only, because their receipts may
    // belong to items already in the history. compact() looks those up and fails if one does not
    // fit.
    return distinctWithin(r.taskInstructionReads, ControlLedger::maximumTaskInstructionReads) &&
           distinctWithin(r.historyMessageReads, ControlLedger::maximumHistoryMessageReads) &&
           distinctWithin(r.historyTaskReads, ControlLedger::maximumHistoryTaskReads);
}

}  // namespace

// ---- load, maintain, save -------------------------------------------------------------

// ---- the records of the last call --------------------------------------------------
//
// Every operation starts from the ledger file as it is on disk, or from the
// records kept for it while the file is unchanged (ControlKeptRecords.h).
namespace {

constexpr std::size_t maximumKeptLedgers = 8;
// One store for all ledger objects in the process, so an object can use the records another one
// loaded or saved.
ControlKeptRecords<ControlLedger::Records>& keptLedgers() {
    static ControlKeptRecords<ControlLedger::Records> kept(maximumKeptLedgers);
    return kept;
}

}  // namespace

// Call with the directory lock held. Kept records were validated before they were stored, so a hit
// skips reading, parsing and checking.
ControlLedger::Result<ControlLedger::Records> ControlLedger::load() const {
    auto directory = files_.open();
    if (!directory) return std::unexpected(ControlFailure(directory.error()));
    const auto key = ControlDirectoryKey::of(*directory);
    // Taken before the read, so that it can be compared with the status after it.
    auto status = directory->folder().status(ledgerName);
    if (key && status) {
        // A hit bypasses readBytes, so the file's privacy and size are tested here first. A file
        // that fails either test goes on to the normal read and gets its answer there.
        if (VelmarPlatform::isPrivateFileStatus(*status) && static_cast<std::uint64_t>(status->st_size) <= maximumLedgerBytes) {
            if (auto records = keptLedgers().find(*key, ControlFileStamp::of(*status))) return std::move(*records);
        }
    } else if (key) {
        // The file has no status to compare, for instance because it was deleted, so the records
        // kept for this directory no longer count.
        keptLedgers().forget(*key);
    }
    auto bytes = directory->readBytes(ledgerName, maximumLedgerBytes);
    if (!bytes) {
        // A directory without a ledger file counts as an empty ledger, so first use needs no
        // setup. Other read errors are passed on, since treating them as empty could let a later
        // save replace real records.
        if (bytes.error().kind == ControlFileErrorKind::fileReadNoSuchFile) return Records{};
        return std::unexpected(ControlFailure(bytes.error()));
    }
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json)
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, json.error().message)));
    auto records = VelmarCore::decode<Records>(*json);
    if (!records)
        return std::unexpected(
            ControlFailure(ControlFileError(ControlFileErrorKind::decodingFailed, records.error().message)));
    if (!validRecords(*records)) return failure("invalid_request", "Invalid coordination records");
    // Kept only when the file read is the one looked at, and has settled.
    if (key && status && ControlFileStamp::settled(*status)) {
        // The mutex does not stop other processes. If one replaced the file around the read, the
        // bytes might not belong to the first stamp, so both stamps must agree before the records
        // are kept.
        if (auto now = directory->folder().status(ledgerName);
            now && ControlFileStamp::of(*now) == ControlFileStamp::of(*status))
            keptLedgers().keep(*key, ControlFileStamp::of(*status), *records);
    }
    return std::move(*records);
}

// The usual start of an operation: returns records that are already compacted, with the file on
// disk matching them. Needs the directory lock.
ControlLedger::Result<ControlLedger::Records> ControlLedger::maintained() const {
    auto records = load();
    if (!records) return records;
    // Compaction only ever removes items (a notice it marks read is always
    // archived, so removed too): the lists changed exactly when a size did.
    const auto sizes = [](const Records& r) {
        return std::array<std::size_t, 6>{r.messages.size(),         r.tasks.size(),
                                          r.taskResultReads.size(),  r.taskInstructionReads.size(),
                                          r.historyMessageReads.size(), r.historyTaskReads.size()};
    };
    const auto before = sizes(*records);
    // On failure nothing is saved: the ledger file still lists every item, even those already
    // filed, and the next call starts again from it.
    if (auto compacted = compact(*records); !compacted) return std::unexpected(compacted.error());
    // With 3 messages of which 1 is read, the first size goes from 3 to 2 and the ledger is saved.
    // If nothing moved, the file is not written.
    if (sizes(*records) != before) {
        if (auto saved = save(*records); !saved) return std::unexpected(saved.error());
    }
    return records;
}

ControlLedger::Result<void> ControlLedger::save(const Records& records) const {
    // The hook runs before anything is encoded or written, and its error ends the save with the
    // old ledger file in place.
    if (beforeSave_) {
        if (auto ready = beforeSave_(); !ready) return ready;
    }
    bool exact = false;
    auto bytes = ControlHistoryFiles::encode(records.toJSON(), maximumLedgerBytes, &exact);
    if (!bytes) return std::unexpected(ControlFailure(bytes.error()));
    auto directory = files_.open();
    if (!directory) return std::unexpected(ControlFailure(directory.error()));
    const auto key = ControlDirectoryKey::of(*directory);
    // Forgotten before the write, so that a failure from here on cannot leave records in the store
    // that differ from the file.
    if (key) keptLedgers().forget(*key);
    if (auto written = directory->folder().write(ledgerName, *bytes, {.mode = 0600, .synchronize = true}); !written)
        return std::unexpected(ControlFailure(PrivateControlFiles::writeError(written.error())));
    // What was written is what a read would give, as long as nothing had
    // to be mended and the records pass the checks a read makes.
    if (key && exact && validRecords(records)) {
        // The stamp has to come from the file just written, so the status is taken again after the
        // write.
        if (auto status = directory->folder().status(ledgerName); status)
            keptLedgers().keep(*key, ControlFileStamp::of(*status), records);
    }
    return {};
}

// Runs compaction without any other operation. The lock is held to the end, so the sweep also runs
// under it.
ControlLedger::Result<void> ControlLedger::maintain() {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto records = maintained();
    if (!records) return std::unexpected(records.error());
    // A writer killed in a fan-out folder that is never written again would
    // leave its temporary file there for good.
    history().sweepLeftovers();
    return {};
}

// ---- task lookup --------------------------------------------------------------------

ControlLedger::Result<std::optional<ControlArchivedTask>> ControlLedger::taskRecord(const UUID& id,
                                                                                    const Records& records) const {
    // The live list is searched first; the history is read only when the task is not there.
    auto live = std::find_if(records.tasks.begin(), records.tasks.end(), [&](const auto& t) { return t.id == id; });
    std::set<UUID> instructionReaders;
    for (const auto& read : records.taskInstructionReads) {
        if (read.taskID == id) instructionReaders.insert(read.sessionID);
    }
    if (live != records.tasks.end()) {
        ControlArchivedTask record{*live, {}, std::move(instructionReaders), 1};
        for (const auto& read : records.taskResultReads) {
            if (read.taskID == id) record.reads.insert(read);
        }
        return std::optional<ControlArchivedTask>(std::move(record));
    }
    auto archived = history().task(id);
    // Passes on both a failed lookup and an unknown task, the latter as an empty optional.
    if (!archived || !*archived) return archived;
    auto& record = **archived;
    // Receipts still staged in the ledger are added to the archived ones, so the answer is the
    // same before and after compaction files them. Only the returned record changes; nothing is
    // written here.
    for (const auto& read : records.historyTaskReads) {
        if (read.taskID == id) record.reads.insert(read);
    }
    auto readers = record.assignmentReadBy.value_or(std::set<UUID>{});
    readers.insert(instructionReaders.begin(), instructionReaders.end());
    record.assignmentReadBy = std::move(readers);
    return archived;
}

// ---- compaction -----------------------------------------------------------------------

ControlLedger::Result<void> ControlLedger::compact(Records& r) const {
    // Edits `r` in memory and writes history files as it goes; the caller saves the ledger. Staged
    // receipts go first because the message step reads archived tasks and must see the receipts
    // just added to them.
    const auto h = history();

    // Staged receipts of archived project-channel messages become files.
    for (const auto& receipt : r.historyMessageReads) {
        auto archived = h.message(receipt.messageID);
        if (!archived) return std::unexpected(archived.error());
        // Only a message without a recipient can have such a receipt. An addressed one is archived
        // with its recipient already in readBy.
        if (!*archived || (*archived)->recipientSessionID)
            return failure("invalid_request", "Invalid message read receipt");
        if (auto written = h.writeReceipt(receipt); !written) return written;
    }
    r.historyMessageReads.clear();

    // Staged report receipts of archived tasks join their task's reads.
    for (const auto& receipt : r.historyTaskReads) {
        // Read anew for each receipt, so a second receipt for the same task builds on the set the
        // first one filed.
        auto archived = h.task(receipt.taskID);
        if (!archived) return std::unexpected(archived.error());
        if (!*archived) return failure("invalid_request", "Invalid task read receipt");
        auto reads = (*archived)->reads;
        reads.insert(receipt);
        if (auto filed = h.archive((*archived)->task, reads, (*archived)->assignmentReadBy.value_or(std::set<UUID>{}));
            !filed)
            return filed;
    }
    r.historyTaskReads.clear();

    // Instruction receipts of tasks no longer live join the archived task.
    std::unordered_set<UUID> live;
    for (const auto& t : r.tasks) live.insert(t.id);
    for (const auto& receipt : r.taskInstructionReads) {
        // Receipts of live tasks stay in the ledger and are filed together with the task later.
        if (live.contains(receipt.taskID)) continue;
        auto archived = h.task(receipt.taskID);
        if (!archived) return std::unexpected(archived.error());
        // Only the session the task is assigned to can have read its instructions, so a receipt
        // from another session is an error.
        if (!*archived || (*archived)->task.assignedSessionID != receipt.sessionID)
            return failure("invalid_request", "Invalid task instruction receipt");
        auto readers = (*archived)->assignmentReadBy.value_or(std::set<UUID>{});
        readers.insert(receipt.sessionID);
        if (auto filed = h.archive((*archived)->task, (*archived)->reads, readers); !filed) return filed;
    }
    // Uses the same test as the loop above, so exactly the receipts just filed are removed.
    std::erase_if(r.taskInstructionReads, [&](const auto& receipt) { return !live.contains(receipt.taskID); });

    // Messages: notices their recipients have dealt with are marked read,
    // and read messages go to the history.
    {
        LiveTaskIndex index(r);
        // Remembers history lookups, misses included, so several notices about one task read it
        // only once.
        std::unordered_map<UUID, std::optional<ControlArchivedTask>> archivedTasks;
        std::vector<ControlMessage> kept;
        kept.reserve(r.messages.size());
        for (auto& m : r.messages) {
            if (m.taskID) {
                const ControlTask* task = nullptr;
                const std::set<ControlTaskResultRead>* reads = nullptr;
                const std::set<UUID>* assignmentReaders = nullptr;
                static const std::set<UUID> none;
                if (auto found = index.find(*m.taskID)) {
                    task = found->task;
                    reads = &found->reads;
                    assignmentReaders = &found->instructionReaders;
                } else {
                    auto cached = archivedTasks.find(*m.taskID);
                    if (cached == archivedTasks.end()) {
                        auto archived = h.task(*m.taskID);
                        if (!archived) return std::unexpected(archived.error());
                        cached = archivedTasks.emplace(*m.taskID, std::move(*archived)).first;
                    }
                    // If the task is neither live nor archived, `task` stays null and the message
                    // is judged by its own readBy alone.
                    if (cached->second) {
                        task = &cached->second->task;
                        reads = &cached->second->reads;
                        assignmentReaders = cached->second->assignmentReadBy ? &*cached->second->assignmentReadBy : &none;
                    }
                }
                if (task && m.recipientSessionID) {
                    const UUID recipient = *m.recipientSessionID;
                    const auto kind = taskNotification(m, *task);
                    const bool resultRead = originRead(*task, *reads);
                    if (kind == ControlMessageNotificationKind::taskResult && resultRead) m.readBy.insert(recipient);
                    // An assignment notice is done once its recipient has read the instructions,
                    // or once the task is final and its report read. In the second case a notice
                    // nobody opened still leaves the ledger.
                    if (kind == ControlMessageNotificationKind::taskAssignment &&
                        (assignmentReaders->contains(recipient) || (task->isTerminal() && resultRead)))
                        m.readBy.insert(recipient);
                }
            }
            // An addressed message needs its own recipient: sent to B and read only by A, it
            // stays. Without a recipient, one reader is enough to archive it.
            const bool read = m.recipientSessionID ? m.readBy.contains(*m.recipientSessionID) : !m.readBy.empty();
            if (read) {
                if (auto filed = h.archive(m); !filed) return filed;
            } else {
                // Moving empties the entry in r.messages, so after an error in this loop `r` is
                // incomplete and must be dropped, as maintained() does.
                kept.push_back(std::move(m));
            }
        }
        r.messages = std::move(kept);
    }

    // Finished tasks whose origin has read the report go to the history
    // with all their receipts.
    {
        LiveTaskIndex index(r);
        std::unordered_set<UUID> archivedIDs;
        std::vector<ControlTask> kept;
        kept.reserve(r.tasks.size());
        for (auto& t : r.tasks) {
            const auto* found = index.find(t.id);
            // A finished task whose report is unread stays live and keeps counting towards
            // maximumTasks.
            if (t.isTerminal() && originRead(t, found->reads)) {
                if (auto filed = h.archive(t, found->reads, found->instructionReaders); !filed) return filed;
                archivedIDs.insert(t.id);
            } else {
                kept.push_back(std::move(t));
            }
        }
        r.tasks = std::move(kept);
        // The receipts were filed with their tasks above. Left here, report receipts without a
        // live task would make validRecords refuse the saved ledger.
        if (!archivedIDs.empty()) removeReceipts(r, archivedIDs);
    }
    return {};
}

// ---- audit log ------------------------------------------------------------------------

ControlLedger::Result<std::vector<ControlAuditEntry>> ControlLedger::auditEntriesLocked() {
    // Needs the directory lock, which audit() holds from this read to its write so that no entry
    // added in between is lost.
    auto entries = files_.read<std::vector<ControlAuditEntry>>(auditName, maximumAuditBytes);
    if (!entries) {
        if (entries.error().kind == ControlFileErrorKind::fileReadNoSuchFile) return std::vector<ControlAuditEntry>{};
        return std::unexpected(ControlFailure(entries.error()));
    }
    // One unknown outcome or an entry too many refuses the whole log, and audit() then fails as
    // well without touching the file.
    if (entries->size() > maximumAuditEntries ||
        std::any_of(entries->begin(), entries->end(), [](const auto& e) { return !isAuditOutcome(e.outcome); }))
        return failure("invalid_request", "Invalid audit records");
    return std::move(*entries);
}

ControlLedger::Result<std::vector<ControlAuditEntry>> ControlLedger::auditEntries() {
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    return auditEntriesLocked();
}

ControlLedger::Result<void> ControlLedger::audit(const ControlAuditEntry& entry) {
    // Checked before anything is stored, because a bad outcome in the file would make every later
    // read fail.
    if (!isAuditOutcome(entry.outcome)) return failure("invalid_request", "Invalid audit outcome");
    auto lock = lockDirectory();
    if (!lock) return std::unexpected(lock.error());
    auto entries = auditEntriesLocked();
    if (!entries) return std::unexpected(entries.error());
    // An entry whose id is already logged counts as success and is not written again, so a caller
    // may repeat a call.
    if (std::any_of(entries->begin(), entries->end(), [&](const auto& e) { return e.id == entry.id; })) return {};
    entries->push_back(entry);
    // Drops from the front, where the entries added first are: with 2001 entries and a limit of
    // 2000, exactly one goes.
    if (entries->size() > maximumAuditEntries)
        entries->erase(entries->begin(), entries->end() - static_cast<std::ptrdiff_t>(maximumAuditEntries));
    if (auto written = files_.write(*entries, auditName, maximumAuditBytes, false); !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

}  // namespace VelmarControl
