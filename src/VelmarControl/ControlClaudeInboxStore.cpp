/*
 * Stores, for each launch, how to reach its inbox and which event ids were already tried there, so
 * that an event is not handed over twice. record writes the binding; reserve checks a batch
 * against the binding and the mailbox and notes its ids before delivery, and releaseUnwritten
 * takes them back if they were not written. mutex_ orders calls on one store, while a lock named
 * after the launch covers changes to that launch's files. cleanup removes what belongs to ended
 * launches and shortens the lists of current ones.
 */
#include "VelmarControl/ControlClaudeInboxStore.h"

#include "VelmarControl/ControlLaunchEventIDs.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarControl/ControlText.h"

namespace VelmarControl {

using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;

namespace {

using Attempts = ControlLaunchEventIDs;

ControlFailure fileFailure(ControlFileErrorKind kind) { return ControlFailure(ControlFileError(kind)); }

// A set drops repeats, so the ids a, b, a give size 2 against 3 and the answer is false.
bool distinct(const std::vector<UUID>& ids) { return std::set<UUID>(ids.begin(), ids.end()).size() == ids.size(); }

}  // namespace

bool ControlClaudeInboxBinding::validMessagingToken(std::string_view token) {
    return !token.empty() && token.size() <= maximumMessagingTokenBytes && !containsControlOrFormatCharacter(token);
}

// Tested before record writes a binding and again when bindingLocked reads one, so an altered file
// shows up as corrupt. Both length limits count bytes, and a peerPID of 0 or less fails.
bool ControlClaudeInboxBinding::isValid() const {
    return caller.harnessID == "claude" && socketPath.starts_with("/") && socketPath.size() <= maximumSocketPathBytes &&
           peerPID >= 1 && !containsControlOrFormatCharacter(socketPath) && validMessagingToken(messagingToken);
}

JSON ControlClaudeInboxBinding::toJSON() const {
    return ObjectWriter()
        .set("caller", caller)
        .set("sessionID", sessionID)
        .set("socketPath", socketPath)
        .set("messagingToken", messagingToken)
        .set("peerPID", peerPID)
        .json();
}

std::expected<ControlClaudeInboxBinding, VelmarCore::DecodingError> ControlClaudeInboxBinding::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlClaudeInboxBinding>(json, "ControlClaudeInboxBinding", [](const ObjectReader& r) {
        return ControlClaudeInboxBinding{r.required<ControlCaller>("caller"), r.required<UUID>("sessionID"),
                                         r.required<std::string>("socketPath"),
                                         r.required<std::string>("messagingToken"),
                                         r.required<std::int32_t>("peerPID")};
    });
}

// The initialisers of credentials_ and mailbox_ call files_.root(), so files_ must be declared
// before them in the class. All three then work on the same root.
ControlClaudeInboxStore::ControlClaudeInboxStore(std::optional<std::filesystem::path> root,
                                                 ControlMailbox::UptimeClock uptime)
    : files_(root ? *root : ControlPaths::defaultRoot()), credentials_(files_.root()),
      mailbox_(files_.root(), std::move(uptime)) {}

// cleanup reads the launch id back from the last 36 characters before ".json", and finds the files
// by their common start. A change to these three names must keep both.
std::string ControlClaudeInboxStore::bindingName(const UUID& launchID) {
    return "claude-inbox-binding-" + launchID.lowercaseString() + ".json";
}
std::string ControlClaudeInboxStore::attemptsName(const UUID& launchID) {
    return "claude-inbox-attempts-" + launchID.lowercaseString() + ".json";
}
std::string ControlClaudeInboxStore::lockName(const UUID& launchID) {
    return "claude-inbox-lock-" + launchID.lowercaseString() + ".json";
}

std::expected<void, ControlFailure> ControlClaudeInboxStore::record(std::string_view token, const UUID& sessionID,
                                                                   const std::string& socketPath,
                                                                   const std::string& messagingToken,
                                                                   std::int32_t peerPID) {
    std::lock_guard lock(mutex_);
    const auto caller = credentials_.authenticate(token);
    if (!caller) return std::unexpected(fileFailure(ControlFileErrorKind::fileWriteNoPermission));
    const ControlClaudeInboxBinding binding{*caller, sessionID, socketPath, messagingToken, peerPID};
    if (!binding.isValid()) return std::unexpected(fileFailure(ControlFileErrorKind::fileWriteInvalidFileName));
    // Held while writing so that the binding cannot change between the second look that reserve
    // takes and its note of the attempts.
    auto held = holdLaunchLock(files_, lockName(caller->launchID));
    if (!held) return std::unexpected(held.error());
    if (auto written = files_.write(binding, bindingName(caller->launchID), maximumBindingBytes, false); !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

// Returns the file as decoded, without checking its content; callers compare it with the binding
// or caller they expect.
std::expected<ControlClaudeInboxBinding, ControlFailure> ControlClaudeInboxStore::storedBinding(
    const ControlCaller& caller) {
    auto stored = files_.read<ControlClaudeInboxBinding>(bindingName(caller.launchID), maximumBindingBytes);
    if (!stored) return std::unexpected(ControlFailure(stored.error()));
    return std::move(*stored);
}

std::expected<std::optional<ControlClaudeInboxBinding>, ControlFailure> ControlClaudeInboxStore::binding(
    std::string_view token) {
    std::lock_guard lock(mutex_);
    return bindingLocked(token);
}

// Takes no lock, so that reserve and releaseUnwritten can call it while they hold mutex_. An empty
// result means there is no inbox to use; an error means the stored state could not be read or does
// not fit.
std::expected<std::optional<ControlClaudeInboxBinding>, ControlFailure> ControlClaudeInboxStore::bindingLocked(
    std::string_view token) {
    const auto caller = credentials_.authenticate(token);
    if (!caller || caller->harnessID != "claude") return std::optional<ControlClaudeInboxBinding>{};
    auto stored = storedBinding(*caller);
    if (!stored) {
        // A launch that has not recorded its inbox yet is an ordinary case, unlike other read
        // errors.
        if (stored.error().is(ControlFileErrorKind::fileReadNoSuchFile)) return std::optional<ControlClaudeInboxBinding>{};
        return std::unexpected(stored.error());
    }
    // The file is found by launchID alone, so the whole stored caller is compared with the
    // authenticated one before its socket and token are handed out.
    if (!(stored->caller == *caller) || !stored->isValid())
        return std::unexpected(fileFailure(ControlFileErrorKind::fileReadCorruptFile));
    return std::optional<ControlClaudeInboxBinding>(std::move(*stored));
}

std::expected<std::set<UUID>, ControlFailure> ControlClaudeInboxStore::attempted(const ControlCaller& caller) {
    std::lock_guard lock(mutex_);
    return attemptedLocked(caller);
}

std::expected<std::set<UUID>, ControlFailure> ControlClaudeInboxStore::attemptedLocked(const ControlCaller& caller) {
    return readLaunchEventIDs(files_, attemptsName(caller.launchID), maximumAttemptsBytes, caller, maximumAttempted);
}

std::expected<void, ControlFailure> ControlClaudeInboxStore::writeAttempts(const ControlCaller& caller,
                                                                          const std::set<UUID>& eventIDs) {
    if (auto written = files_.write(Attempts{caller, eventIDs}, attemptsName(caller.launchID), maximumAttemptsBytes, false);
        !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

// Claims a batch as a whole: either all ids are noted and the answer is true, or none is. False
// means the batch does not qualify, an error that some state could not be read or written. Call it
// before delivering, since a true answer is what entitles the caller to write the events.
std::expected<bool, ControlFailure> ControlClaudeInboxStore::reserve(std::string_view token,
                                                                    const ControlClaudeInboxBinding& expected,
                                                                    const std::vector<UUID>& eventIDs) {
    std::lock_guard lock(mutex_);
    if (eventIDs.empty() || eventIDs.size() > maximumBatch || !distinct(eventIDs)) return false;
    auto current = bindingLocked(token);
    if (!current) return std::unexpected(current.error());
    if (!*current || !(**current == expected)) return false;
    auto offered = mailbox_.pending(token, Date::now());
    if (!offered) return std::unexpected(offered.error());
    // Each id must be among the events the mailbox now offers this token; a single one that is no
    // longer pending refuses the batch.
    std::set<UUID> offeredIDs;
    for (const auto& e : *offered) offeredIDs.insert(e.id);
    for (const auto& id : eventIDs)
        if (!offeredIDs.contains(id)) return false;

    const ControlCaller& caller = expected.caller;
    auto held = holdLaunchLock(files_, lockName(caller.launchID));
    if (!held) return std::unexpected(held.error());
    // Read again under the launch lock, because another store on the same root could have recorded
    // a new binding since the first look. From here until held is released, record cannot replace
    // it.
    auto again = storedBinding(caller);
    if (!again) return std::unexpected(again.error());
    if (!(*again == expected)) return false;
    auto attempts = attemptedLocked(caller);
    if (!attempts) return std::unexpected(attempts.error());
    // One id that was tried before is enough to refuse the batch, even if the others are new.
    for (const auto& id : eventIDs)
        if (attempts->contains(id)) return false;
    // The ids are distinct and none is in the set by now, so this sum is the exact size after the
    // insert.
    if (attempts->size() + eventIDs.size() > maximumAttempted) return false;
    attempts->insert(eventIDs.begin(), eventIDs.end());
    if (auto written = writeAttempts(caller, *attempts); !written) return std::unexpected(written.error());
    return true;
}

// Undoes reserve for events that never reached the inbox, so that a later reserve may claim them.
// If the binding has changed meanwhile, it reports success and leaves the attempts alone.
std::expected<void, ControlFailure> ControlClaudeInboxStore::releaseUnwritten(std::string_view token,
                                                                             const ControlClaudeInboxBinding& expected,
                                                                             const std::vector<UUID>& eventIDs) {
    std::lock_guard lock(mutex_);
    if (eventIDs.empty() || eventIDs.size() > maximumBatch) return {};
    auto current = bindingLocked(token);
    if (!current) return std::unexpected(current.error());
    if (!*current || !(**current == expected)) return {};
    const ControlCaller& caller = expected.caller;
    auto held = holdLaunchLock(files_, lockName(caller.launchID));
    if (!held) return std::unexpected(held.error());
    auto again = storedBinding(caller);
    if (!again) return std::unexpected(again.error());
    if (!(*again == expected)) return {};
    auto attempts = attemptedLocked(caller);
    if (!attempts) return std::unexpected(attempts.error());
    // Erasing an id that is not in the set does nothing, so repeats and unknown ids need no check
    // here.
    for (const auto& id : eventIDs) attempts->erase(id);
    return writeAttempts(caller, *attempts);
}

// Stops at the first read, lock or write error; files handled until then stay changed, and running
// it again carries on from there.
std::expected<void, ControlFailure> ControlClaudeInboxStore::cleanup(const std::set<UUID>& currentLaunchIDs,
                                                                    const std::set<UUID>& pendingEventIDs) {
    std::lock_guard lock(mutex_);
    auto names = files_.names();
    if (!names) return std::unexpected(ControlFailure(names.error()));
    constexpr std::string_view prefix = "claude-inbox-", attemptsPrefix = "claude-inbox-attempts-", suffix = ".json";
    for (const auto& name : *names) {
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        const std::string_view stem = std::string_view(name).substr(0, name.size() - suffix.size());
        // A UUID in text form has 36 characters. The stem of a lock file is 18 + 36 = 54 long, so
        // the part from position 18 is parsed. Names that do not end in a UUID are skipped and
        // stay.
        const auto launch = UUID::fromString(stem.size() > 36 ? stem.substr(stem.size() - 36) : stem);
        if (!launch) continue;
        if (!currentLaunchIDs.contains(*launch)) {
            (void)files_.remove(name);  // a later cleanup tries again
            continue;
        }
        // For a launch that is still current, the binding and lock files stay as they are and only
        // the attempts are shortened.
        if (!name.starts_with(attemptsPrefix)) continue;
        auto stored = files_.read<Attempts>(name, maximumAttemptsBytes);
        if (!stored) return std::unexpected(ControlFailure(stored.error()));
        const ControlCaller owner = stored->caller;
        auto held = holdLaunchLock(files_, lockName(owner.launchID));
        if (!held) return std::unexpected(held.error());
        // The first read tells whose lock to take; the set to shorten comes from this second read,
        // since reserve may have added ids before the lock was held.
        auto again = files_.read<Attempts>(name, maximumAttemptsBytes);
        if (!again) return std::unexpected(ControlFailure(again.error()));
        std::set<UUID> kept;
        // With attempts a, b, c and pending b, d only b is kept. An id still pending must stay, or
        // reserve would allow it a second time; dropping the rest makes room under
        // maximumAttempted.
        for (const auto& id : again->eventIDs)
            if (pendingEventIDs.contains(id)) kept.insert(id);
        if (kept == again->eventIDs) continue;
        if (auto written = files_.write(Attempts{again->caller, kept}, name, maximumAttemptsBytes, false); !written)
            return std::unexpected(ControlFailure(written.error()));
    }
    return {};
}

}  // namespace VelmarControl
