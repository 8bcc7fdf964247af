/*
 * Keeps each operation as one JSON file and lets it move only forward: a running operation cannot
 * go back to pending, and a finished one is never rewritten, though old ones are deleted to make
 * room. The public methods take the mutex once and hand over to the Locked methods, which call
 * each other without locking because std::mutex is not recursive. A save reads the stored record
 * first, checks the key or the transition against it, then rereads the directory to apply the
 * limits, and only then writes. Recovery after a restart goes through that same save path.
 */
#include "VelmarControl/ControlOperationStore.h"

#include <algorithm>

#include "VelmarControl/ControlPaths.h"
#include "VelmarControl/ControlText.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarControl {

using VelmarCore::JSON;
using VelmarCore::UUID;

// ---- ControlOperation --------------------------------------------------------

namespace {

// Rows must follow the declaration order of the enum, because toString indexes by the enum's
// value: running is 1, so row 1 has to be "running". fromString searches by name and would not
// reveal a swapped row.
constexpr std::array<std::pair<ControlOperationStatus, std::string_view>, 6> statusNames{{
    {ControlOperationStatus::pending, "pending"},
    {ControlOperationStatus::running, "running"},
    {ControlOperationStatus::completed, "completed"},
    {ControlOperationStatus::denied, "denied"},
    {ControlOperationStatus::expired, "expired"},
    {ControlOperationStatus::failed, "failed"},
}};

// Two absent keys are equal, and an absent key differs from a present one. Present keys go through
// canonicallyEquivalent, as in findLocked, so the identity check and the key lookup agree on what
// counts as the same key.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || VelmarCore::canonicallyEquivalent(*a, *b);
}

// Built on first use; C++ makes the initialisation of a local static thread-safe.
const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("Velmarix", "ControlOperations");
    return instance;
}

ControlFailure invalidRecord() { return ControlFailure("invalid_request", "Invalid operation record"); }

}  // namespace

std::string_view toString(ControlOperationStatus status) {
    return statusNames[static_cast<std::size_t>(status)].second;
}

// Matches exactly, including case. On false, status keeps its earlier value, so callers must look
// at the result.
bool fromString(std::string_view text, ControlOperationStatus& status) {
    for (const auto& [value, name] : statusNames) {
        if (name == text) {
            status = value;
            return true;
        }
    }
    return false;
}

// Defined by exclusion: a status added to the enum counts as finished, and so becomes unchangeable
// and removable, unless it is named here.
bool isTerminal(ControlOperationStatus status) {
    return status != ControlOperationStatus::pending && status != ControlOperationStatus::running;
}

// Status is not compared with result or error, and the expiry is not compared with the current
// time.
bool ControlOperation::isValid() const {
    if (arguments.size() > 64) return false;
    if (idempotencyKey && (idempotencyKey->empty() || idempotencyKey->size() > 128)) return false;
    // The expiry must be strictly later than creation, and exactly 300 s is still accepted: for a
    // creation at 1000 s, 1300 passes while 1000 and 1301 fail.
    if (!(expiresAt > createdAt) || expiresAt.secondsSince(createdAt) > 300.0) return false;
    if (error) {
        auto codeLength = characterCount(error->code);
        if (codeLength < 1 || codeLength > 100) return false;
        if (characterCount(error->message) > 2000) return false;
        if (result) return false;
    }
    return true;
}

// Leaves out status, result and error, the fields a later save of the same id may change.
bool ControlOperation::sameIdentity(const ControlOperation& other) const {
    return id == other.id && caller == other.caller && tool == other.tool && arguments == other.arguments &&
           createdAt == other.createdAt && expiresAt == other.expiresAt &&
           sameOptionalText(idempotencyKey, other.idempotencyKey);
}

bool ControlOperation::operator==(const ControlOperation& other) const {
    return sameIdentity(other) && status == other.status && result == other.result && error == other.error;
}

JSON ControlOperation::toJSON() const {
    return VelmarCore::ObjectWriter()
        .set("id", id)
        .set("caller", caller)
        .set("tool", tool)
        .set("arguments", arguments)
        .set("createdAt", createdAt)
        .set("expiresAt", expiresAt)
        .set("idempotencyKey", idempotencyKey)
        .set("status", status)
        .set("result", result)
        .set("error", error)
        .json();
}

// Decoding does not apply the limits of isValid; getLocked and all() do that before they hand a
// record out.
std::expected<ControlOperation, VelmarCore::DecodingError> ControlOperation::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlOperation>(json, "ControlOperation", [](const VelmarCore::ObjectReader& r) {
        ControlOperation op;
        op.id = r.required<UUID>("id");
        op.caller = r.required<ControlCaller>("caller");
        op.tool = r.required<ControlTool>("tool");
        op.arguments = r.required<JSONObject>("arguments");
        op.createdAt = r.required<VelmarCore::Date>("createdAt");
        op.expiresAt = r.required<VelmarCore::Date>("expiresAt");
        op.idempotencyKey = r.optional<std::string>("idempotencyKey");
        op.status = r.required<ControlOperationStatus>("status");
        op.result = r.optional<JSONValue>("result");
        op.error = r.optional<ControlError>("error");
        return op;
    });
}

// ---- store -----------------------------------------------------------------

ControlOperationStore::ControlOperationStore(std::optional<std::filesystem::path> root)
    : files_(root ? *root : ControlPaths::defaultRoot()) {}

// The lowercase form is part of the contract: all() skips a file whose name differs from this one
// for the id inside it.
std::string ControlOperationStore::fileName(const UUID& id) { return "operation-" + id.lowercaseString() + ".json"; }

std::expected<std::optional<ControlOperation>, ControlFailure> ControlOperationStore::get(const UUID& id) {
    std::lock_guard lock(mutex_);
    return getLocked(id);
}

// The caller must hold mutex_. A missing file is a normal answer, an empty optional, while other
// read failures are errors.
std::expected<std::optional<ControlOperation>, ControlFailure> ControlOperationStore::getLocked(const UUID& id) {
    auto record = files_.read<ControlOperation>(fileName(id), maximumBytes);
    if (!record) {
        if (record.error().kind == ControlFileErrorKind::fileReadNoSuchFile) return std::optional<ControlOperation>();
        return std::unexpected(record.error());
    }
    // The id inside the record must match the one that named the file, or a copied or renamed file
    // would be returned as another operation.
    if (record->id != id || !record->isValid()) return std::unexpected(invalidRecord());
    return std::optional<ControlOperation>(std::move(*record));
}

// Takes no lock itself; its callers here already hold mutex_. The result follows the order of the
// directory listing, so callers that need an order must establish it.
std::expected<std::vector<ControlOperation>, ControlFailure> ControlOperationStore::all() {
    auto dir = files_.open();
    if (!dir) return std::unexpected(dir.error());
    auto listed = dir->names();
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::string> names;
    for (auto& name : *listed) {
        if (name.starts_with("operation-") && name.ends_with(".json")) names.push_back(std::move(name));
    }
    // Counts matching names before any is read, so files that would be skipped below count too.
    // 640 is the sum of maximumActive (128) and maximumTerminal (512).
    if (names.size() > maximumFiles) return std::unexpected(ControlFailure("capacity", "Too many operation records"));
    std::vector<ControlOperation> operations;
    operations.reserve(names.size());
    for (const auto& name : names) {
        // One bad file must not stall every other operation: it is skipped
        // (and left in place for someone to look at).
        auto record = dir->read<ControlOperation>(name, maximumBytes);
        if (!record) {
            log().error("Skipping unreadable operation file " + name + " (" + record.error().description() + ")");
            continue;
        }
        if (name != fileName(record->id) || !record->isValid()) {
            log().error("Skipping invalid operation file " + name);
            continue;
        }
        operations.push_back(std::move(*record));
    }
    return operations;
}

std::expected<std::optional<ControlOperation>, ControlFailure> ControlOperationStore::find(
    const ControlCaller& caller, ControlTool tool, std::string_view idempotencyKey) {
    std::lock_guard lock(mutex_);
    return findLocked(caller, tool, idempotencyKey);
}

// The caller must hold mutex_. A key is scoped to project, session and tool; the caller's other
// fields play no part here, although sameIdentity compares the whole caller.
std::expected<std::optional<ControlOperation>, ControlFailure> ControlOperationStore::findLocked(
    const ControlCaller& caller, ControlTool tool, std::string_view idempotencyKey) {
    if (idempotencyKey.empty() || idempotencyKey.size() > 128)
        return std::unexpected(ControlFailure("invalid_request", "Invalid idempotency key"));
    auto operations = all();
    if (!operations) return std::unexpected(operations.error());
    std::optional<ControlOperation> newest;
    for (auto& op : *operations) {
        if (op.caller.projectID != caller.projectID || op.caller.sessionID != caller.sessionID || op.tool != tool)
            continue;
        if (!op.idempotencyKey || !VelmarCore::canonicallyEquivalent(*op.idempotencyKey, idempotencyKey)) continue;
        // The date is compared before op is moved from. With equal dates the record listed first
        // stays.
        if (!newest || op.createdAt > newest->createdAt) newest = std::move(op);
    }
    return newest;
}

std::expected<void, ControlFailure> ControlOperationStore::save(const ControlOperation& operation) {
    std::lock_guard lock(mutex_);
    return saveLocked(operation);
}

// The caller must hold mutex_. The checks run before the first change on disk, so a refused save
// leaves the files as they were.
std::expected<void, ControlFailure> ControlOperationStore::saveLocked(const ControlOperation& operation) {
    if (!operation.isValid()) return std::unexpected(ControlFailure("invalid_request", "Invalid operation"));
    auto stored = getLocked(operation.id);
    // A stored record that is unreadable or invalid stops the save here, so it is not overwritten.
    if (!stored) return std::unexpected(stored.error());

    if (!*stored) {
        // The key is checked only when the id is new. A finished operation still occupies its key
        // until its file is removed, so reusing the key under a new id is a conflict and find is
        // the way to reach the earlier record.
        if (operation.idempotencyKey) {
            auto taken = findLocked(operation.caller, operation.tool, *operation.idempotencyKey);
            if (!taken) return std::unexpected(taken.error());
            if (*taken) return std::unexpected(ControlFailure("response_conflict", "Operation key is already in use"));
        }
    } else {
        const ControlOperation& previous = **stored;
        if (!previous.sameIdentity(operation))
            return std::unexpected(ControlFailure("response_conflict", "Operation identity changed"));
        if (previous.status == ControlOperationStatus::running && operation.status == ControlOperationStatus::pending)
            return std::unexpected(ControlFailure("response_conflict", "Operation cannot return to approval"));
        if (isTerminal(previous.status)) {
            // Repeating the final save succeeds without writing, so a caller may retry it; any
            // difference is a conflict.
            if (previous == operation) return {};
            return std::unexpected(ControlFailure("response_conflict", "Operation already has a final result"));
        }
    }

    auto everything = all();
    if (!everything) return std::unexpected(everything.error());
    std::vector<ControlOperation> others;
    for (auto& op : *everything) {
        // The operation's own stored version is left out, so an update does not count against
        // itself: with 128 active records including this one, 127 others remain and it may still
        // go from pending to running.
        if (op.id != operation.id) others.push_back(std::move(op));
    }

    if (!isTerminal(operation.status)) {
        auto active = std::count_if(others.begin(), others.end(), [](const auto& op) { return !isTerminal(op.status); });
        if (static_cast<std::size_t>(active) >= maximumActive)
            return std::unexpected(ControlFailure("capacity", "Too many pending operations"));
    } else {
        std::vector<const ControlOperation*> finished;
        for (const auto& op : others) {
            if (isTerminal(op.status)) finished.push_back(&op);
        }
        // Oldest by creation, not by the time it finished. The pointers refer into others, which
        // must not change while they are in use.
        std::stable_sort(finished.begin(), finished.end(),
                         [](const auto* a, const auto* b) { return a->createdAt < b->createdAt; });
        if (finished.size() >= maximumTerminal) {
            // Leaves room for the record about to be written: with 512 finished others, excess is
            // 512 - 511 = 1, so 511 remain and the write brings the total back to 512. Removal
            // comes before the write, so a failed write does not bring the removed records back.
            const std::size_t excess = finished.size() - (maximumTerminal - 1);
            for (std::size_t i = 0; i < excess; ++i) {
                if (auto removed = files_.remove(fileName(finished[i]->id)); !removed)
                    return std::unexpected(removed.error());
            }
        }
    }

    auto written = files_.write(operation, fileName(operation.id), maximumBytes, false);
    if (!written) return std::unexpected(written.error());
    return {};
}

// Needs to run before new operations are saved, since it cannot tell a live pending or running
// record from one left behind. It stops at the first failed save; a second run skips those already
// closed and continues with the rest.
std::expected<void, ControlFailure> ControlOperationStore::recoverInterrupted() {
    std::lock_guard lock(mutex_);
    auto operations = all();
    if (!operations) return std::unexpected(operations.error());
    for (auto op : *operations) {
        if (isTerminal(op.status)) continue;
        // Pending work never started and becomes expired; running work may have had partial
        // effects and becomes failed.
        op.status = op.status == ControlOperationStatus::pending ? ControlOperationStatus::expired
                                                                 : ControlOperationStatus::failed;
        // isValid refuses a record that has both a result and an error, so the result must go
        // before the error is set.
        op.result.reset();
        op.error = ControlError("interrupted",
                                "The app closed before this operation completed. It will not be executed automatically.");
        if (auto saved = saveLocked(op); !saved) return saved;
    }
    return {};
}

}  // namespace VelmarControl
