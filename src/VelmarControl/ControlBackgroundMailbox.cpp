/*
 * Passes background events to a launch and remembers which of them it has taken. publish writes a
 * short-lived frame; a consumer reads it with pending and confirms with receipt, and the confirmed
 * identifiers are then left out of later pending answers. pruneAccepted and cleanup keep the
 * stored files from growing without end. Methods that touch the files take mutex_ first, which
 * orders threads sharing this object; changes to the receipt file also take a lock file, because
 * other processes write it too. The *Locked helpers expect mutex_ to be held already.
 */
#include "VelmarControl/ControlBackgroundMailbox.h"

#include <chrono>
#include <thread>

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

using Receipts = ControlLaunchEventIDs;

// receipt gives this one answer for a bad batch size, an absent application and an unknown token,
// so the reply does not tell them apart.
ControlFailure unavailable() { return ControlFailure("unauthorized", "Background launch is unavailable"); }
ControlFailure notCurrent() { return ControlFailure("revoked", "Background delivery is no longer current"); }

bool allValid(const std::vector<ControlBackgroundEvent>& events) {
    for (const auto& e : events)
        if (!e.isValid()) return false;
    return true;
}

// The launch identifier between a prefix and ".json", in either letter case.
std::optional<UUID> launchOf(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".json";
    // The length test comes first because the subtraction below is unsigned. With the 17-character
    // "background-frame-" and the 5-character suffix, a name shorter than 22 is turned away, and
    // one of 58 leaves the 36 characters of an identifier.
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    return UUID::fromString(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

}  // namespace

JSON ControlBackgroundFrame::toJSON() const {
    return ObjectWriter()
        .set("version", version)
        .set("caller", caller)
        .set("events", events)
        .set("expiresAt", expiresAt)
        .json();
}

std::expected<ControlBackgroundFrame, VelmarCore::DecodingError> ControlBackgroundFrame::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundFrame>(json, "ControlBackgroundFrame", [](const ObjectReader& r) {
        // Decoding takes whatever version number is stored; pending and receipt are the ones that
        // insist on 1. The constructor has no version parameter, so the value is set afterwards.
        const auto version = r.required<std::int64_t>("version");
        ControlBackgroundFrame frame(r.required<ControlCaller>("caller"),
                                     r.required<std::vector<ControlBackgroundEvent>>("events"),
                                     r.required<Date>("expiresAt"));
        frame.version = version;
        return frame;
    });
}

JSON ControlBackgroundRegistration::toJSON() const {
    return ObjectWriter().set("caller", caller).set("transport", transport).set("endpoint", endpoint).json();
}

std::expected<ControlBackgroundRegistration, VelmarCore::DecodingError> ControlBackgroundRegistration::fromJSON(
    const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundRegistration>(
        json, "ControlBackgroundRegistration", [](const ObjectReader& r) {
            ControlBackgroundRegistration v;
            v.caller = r.required<ControlCaller>("caller");
            v.transport = r.required<std::string>("transport");
            v.endpoint = r.optional<std::string>("endpoint");
            return v;
        });
}

ControlBackgroundMailbox::ControlBackgroundMailbox(std::optional<std::filesystem::path> root,
                                                   ControlMailbox::UptimeClock uptime)
    : files_(root ? *root : ControlPaths::defaultRoot()), credentials_(files_.root()),
      host_(files_.root(), std::move(uptime)) {}

// Ties each transport to its own harness, so a transport known for one harness is refused for
// another. An unknown harness has no transport at all.
bool ControlBackgroundMailbox::allowedTransport(std::string_view harness, std::string_view transport) {
    if (harness == "claude") return transport == "claude_inbox" || transport == "claude_channel";
    if (harness == "codex") return transport == "codex_queue";
    if (harness == "opencode") return transport == "opencode_queue";
    if (harness == "gemini") return transport == "gemini_next_turn";
    return false;
}

// The third slash makes the socket path absolute. The limit counts bytes of the whole text, so the
// 8-byte prefix leaves 192 for the rest.
bool ControlBackgroundMailbox::validEndpoint(std::string_view endpoint) {
    return endpoint.starts_with("unix:///") && endpoint.size() <= maximumEndpointBytes &&
           !containsControlOrFormatCharacter(endpoint);
}

// Lowercase spelling gives writers and readers the same file name for a launch. The fixed parts of
// these four names must match the prefixes listed in cleanup.
std::string ControlBackgroundMailbox::frameName(const UUID& launchID) {
    return "background-frame-" + launchID.lowercaseString() + ".json";
}
std::string ControlBackgroundMailbox::registrationName(const UUID& launchID) {
    return "background-registration-" + launchID.lowercaseString() + ".json";
}
std::string ControlBackgroundMailbox::receiptName(const UUID& launchID) {
    return "background-receipt-" + launchID.lowercaseString() + ".json";
}
std::string ControlBackgroundMailbox::lockName(const UUID& launchID) {
    return "background-lock-" + launchID.lowercaseString() + ".json";
}

// One invalid event refuses the whole frame, and nothing is written. An empty list is accepted and
// gives a frame that offers nothing. A frame published at second 100 expires at 103, so the
// publisher has to repeat it to keep events on offer.
std::expected<void, ControlFailure> ControlBackgroundMailbox::publish(const ControlCaller& caller,
                                                                      const std::vector<ControlBackgroundEvent>& events,
                                                                      Date now) {
    std::lock_guard lock(mutex_);
    if (events.size() > maximumFrameEvents || !allValid(events))
        return std::unexpected(ControlFailure("invalid_request", "Invalid background delivery"));
    const ControlBackgroundFrame frame(caller, events, now.addingSeconds(frameLifetime));
    if (auto written = files_.write(frame, frameName(caller.launchID), maximumFrameBytes, false); !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

// Takes back only the offer. The registration and the receipts stay, so an event taken earlier is
// still left out if it is published again.
std::expected<void, ControlFailure> ControlBackgroundMailbox::clear(const ControlCaller& caller) {
    std::lock_guard lock(mutex_);
    if (auto removed = files_.remove(frameName(caller.launchID)); !removed)
        return std::unexpected(ControlFailure(removed.error()));
    return {};
}

std::expected<void, ControlFailure> ControlBackgroundMailbox::registerLaunch(const ControlCaller& caller,
                                                                             std::string_view transport,
                                                                             const std::optional<std::string>& endpoint) {
    std::lock_guard lock(mutex_);
    // Both checks run before the write, so a refused request leaves an earlier registration as it
    // was. The endpoint may be absent for any transport.
    if (!allowedTransport(caller.harnessID, transport))
        return std::unexpected(ControlFailure("invalid_request", "Invalid background transport"));
    if (endpoint && !validEndpoint(*endpoint))
        return std::unexpected(ControlFailure("invalid_request", "Invalid background endpoint"));
    const ControlBackgroundRegistration registration{caller, std::string(transport), endpoint};
    if (auto written = files_.write(registration, registrationName(caller.launchID), maximumRegistrationBytes, false);
        !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

std::expected<std::optional<ControlBackgroundRegistration>, ControlFailure> ControlBackgroundMailbox::registration(
    const ControlCaller& caller) {
    std::lock_guard lock(mutex_);
    auto stored = files_.read<ControlBackgroundRegistration>(registrationName(caller.launchID), maximumRegistrationBytes);
    if (!stored) {
        // A launch that never registered is an ordinary state and gives an empty result; other
        // read failures are passed on as errors.
        if (stored.error() == ControlFileErrorKind::fileReadNoSuchFile) return std::optional<ControlBackgroundRegistration>{};
        return std::unexpected(ControlFailure(stored.error()));
    }
    // The file name covers only the launch identifier. Comparing the whole caller keeps a
    // registration made under the same identifier but with other caller details from being
    // returned.
    if (!(stored->caller == caller)) return std::optional<ControlBackgroundRegistration>{};
    return std::optional<ControlBackgroundRegistration>(std::move(*stored));
}

std::expected<std::set<UUID>, ControlFailure> ControlBackgroundMailbox::accepted(const ControlCaller& caller) {
    std::lock_guard lock(mutex_);
    return acceptedLocked(caller);
}

// Needs mutex_ held. pending reads without the receipt lock; a caller that means to write the set
// back must hold that lock as well.
std::expected<std::set<UUID>, ControlFailure> ControlBackgroundMailbox::acceptedLocked(const ControlCaller& caller) {
    return readLaunchEventIDs(files_, receiptName(caller.launchID), maximumReceiptBytes, caller, maximumAccepted);
}

std::expected<std::vector<ControlBackgroundEvent>, ControlFailure> ControlBackgroundMailbox::pending(
    std::string_view token, Date now) {
    std::lock_guard lock(mutex_);
    std::vector<ControlBackgroundEvent> none;
    // An absent application, an unknown token and a missing or stale frame all give an empty list
    // rather than an error, so a polling consumer sees simply that there is nothing to do.
    if (!host_.appAvailable()) return none;
    const auto caller = credentials_.authenticate(token);
    if (!caller) return none;
    auto frame = files_.read<ControlBackgroundFrame>(frameName(caller->launchID), maximumFrameBytes);
    if (!frame) {
        if (frame.error() == ControlFileErrorKind::fileReadNoSuchFile) return none;
        return std::unexpected(ControlFailure(frame.error()));
    }
    // The file is checked again in full, whatever publish enforced. The expiry must lie ahead, but
    // by no more than 5 s, which stops a frame from living on after the clock is set back. One
    // expiring at 103 is usable from 98 up to, but not including, 103.
    const bool usable = frame->version == 1 && frame->caller == *caller &&
                        frame->events.size() <= maximumFrameEvents && allValid(frame->events) &&
                        frame->expiresAt > now && frame->expiresAt <= now.addingSeconds(frameHorizon);
    if (!usable) return none;
    // The token is checked a second time because it may have lost its standing while the frame was
    // being read.
    if (!credentials_.isCurrent(*caller, token)) return none;
    auto taken = acceptedLocked(*caller);
    // Without the receipts it is unknown what was already taken, so the call fails instead of
    // offering events twice.
    if (!taken) return std::unexpected(taken.error());
    std::vector<ControlBackgroundEvent> offered;
    for (auto& event : frame->events)
        if (!taken->contains(event.id)) offered.push_back(std::move(event));
    return offered;
}

// Confirms events as a whole batch or not at all. Unlike pending, a missing frame is an error
// here, since there is nothing the identifiers could belong to.
std::expected<void, ControlFailure> ControlBackgroundMailbox::receipt(std::string_view token,
                                                                      const std::vector<UUID>& eventIDs, Date now) {
    std::lock_guard lock(mutex_);
    if (eventIDs.empty() || eventIDs.size() > maximumReceiptBatch) return std::unexpected(unavailable());
    if (!host_.appAvailable()) return std::unexpected(unavailable());
    const auto caller = credentials_.authenticate(token);
    if (!caller) return std::unexpected(unavailable());
    auto frame = files_.read<ControlBackgroundFrame>(frameName(caller->launchID), maximumFrameBytes);
    if (!frame) return std::unexpected(ControlFailure(frame.error()));
    std::set<UUID> offered;
    for (const auto& event : frame->events) offered.insert(event.id);
    bool fits = frame->caller == *caller && frame->version == 1 && frame->expiresAt > now;
    // One identifier outside the frame refuses the batch before anything is recorded. Identifiers
    // confirmed earlier still pass while the frame lists them, so a consumer can repeat a receipt
    // without harm: the stored set absorbs duplicates.
    for (const auto& id : eventIDs) fits = fits && offered.contains(id);
    if (!fits) return std::unexpected(notCurrent());
    if (!credentials_.isCurrent(*caller, token)) return std::unexpected(notCurrent());
    return recordAcceptedLocked(*caller, eventIDs);
}

// Twenty tries 5 ms apart bound the pauses to about 100 ms. mutex_ is held meanwhile, so other
// threads using this mailbox wait as long.
std::expected<ControlFileLock, ControlFailure> ControlBackgroundMailbox::receiptLock(const ControlCaller& caller) {
    return holdLaunchLock(files_, lockName(caller.launchID), lockAttempts,
                          std::chrono::milliseconds(lockRetryMilliseconds));
}

// Records without the token and frame checks of receipt, so the caller itself must know that the
// events were taken.
std::expected<void, ControlFailure> ControlBackgroundMailbox::recordAccepted(const ControlCaller& caller,
                                                                             const std::vector<UUID>& eventIDs) {
    std::lock_guard lock(mutex_);
    return recordAcceptedLocked(caller, eventIDs);
}

std::expected<void, ControlFailure> ControlBackgroundMailbox::recordAcceptedLocked(const ControlCaller& caller,
                                                                                   const std::vector<UUID>& eventIDs) {
    if (eventIDs.size() > maximumReceiptBatch)
        return std::unexpected(ControlFailure("invalid_request", "Invalid background receipt"));
    // Helpers and the application change this file from separate processes.
    auto held = receiptLock(caller);
    if (!held) return std::unexpected(held.error());
    // The set has to be read after the lock is held. If two processes both read {A} first and then
    // added B and C, the later write would drop the other's identifier.
    auto taken = acceptedLocked(caller);
    if (!taken) return std::unexpected(taken.error());
    taken->insert(eventIDs.begin(), eventIDs.end());
    // The limit applies to the merged set, so repeats cost nothing: 2000 stored plus a batch of
    // 100 with 60 already known makes 2040 and fits, while 100 new ones make 2100 and fail with
    // the file unchanged.
    if (taken->size() > maximumAccepted)
        return std::unexpected(ControlFailure("capacity", "Background receipt storage is full"));
    return writeReceipts(caller, *taken);
}

// Stores the intersection of both sets, which frees room under the limit of recordAcceptedLocked.
// Pending identifiers that were never accepted are not added, and an empty pending set empties the
// receipts. Dropping an identifier that is still published would make pending offer it again.
std::expected<void, ControlFailure> ControlBackgroundMailbox::pruneAccepted(const ControlCaller& caller,
                                                                            const std::set<UUID>& pendingEventIDs) {
    std::lock_guard lock(mutex_);
    auto held = receiptLock(caller);
    if (!held) return std::unexpected(held.error());
    auto taken = acceptedLocked(caller);
    if (!taken) return std::unexpected(taken.error());
    std::set<UUID> kept;
    for (const auto& id : *taken)
        if (pendingEventIDs.contains(id)) kept.insert(id);
    // Nothing was dropped, so the file need not be rewritten.
    if (kept == *taken) return {};
    return writeReceipts(caller, kept);
}

// Writes the complete set, not an addition to it. Call it with the receipt lock held and a set
// read under that same lock.
std::expected<void, ControlFailure> ControlBackgroundMailbox::writeReceipts(const ControlCaller& caller,
                                                                            const std::set<UUID>& eventIDs) {
    if (auto written = files_.write(Receipts{caller, eventIDs}, receiptName(caller.launchID), maximumReceiptBytes, false);
        !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

// An empty set removes the files of every launch. The first failed removal ends the pass; files
// already removed stay removed and the rest wait for a later call.
std::expected<void, ControlFailure> ControlBackgroundMailbox::cleanup(const std::set<UUID>& currentLaunchIDs) {
    std::lock_guard lock(mutex_);
    auto names = files_.names();
    if (!names) return std::unexpected(ControlFailure(names.error()));
    // A new kind of per-launch file needs its prefix here, or its files are never collected.
    static constexpr std::string_view prefixes[] = {"background-frame-", "background-receipt-",
                                                    "background-registration-", "background-lock-"};
    for (const auto& name : *names)
        for (auto prefix : prefixes) {
            const auto launch = launchOf(name, prefix);
            // A name without a readable identifier after the prefix is left alone, so unrelated
            // files in the same directory survive.
            if (!launch || currentLaunchIDs.contains(*launch)) continue;
            if (auto removed = files_.remove(name); !removed) return std::unexpected(ControlFailure(removed.error()));
            break;
        }
    return {};
}

}  // namespace VelmarControl
