#pragma once
// The hand-over of background events to one agent launch, through three
// small files per launch named by its launch identifier: the frame (what is
// on offer, valid for 3 s), the registration (how the launch receives
// events) and the receipt (what a consumer has already taken over). A
// consumer proves its launch with the launch's control token.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlBackgroundDelivery.h"
#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlMailbox.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

struct ControlBackgroundFrame {
    std::int64_t version = 1;
    ControlCaller caller;
    std::vector<ControlBackgroundEvent> events;
    VelmarCore::Date expiresAt;

    ControlBackgroundFrame(ControlCaller caller, std::vector<ControlBackgroundEvent> events, VelmarCore::Date expiresAt)
        : caller(std::move(caller)), events(std::move(events)), expiresAt(expiresAt) {}

    bool operator==(const ControlBackgroundFrame&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlBackgroundFrame, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct ControlBackgroundRegistration {
    ControlCaller caller;
    std::string transport;
    std::optional<std::string> endpoint;

    bool operator==(const ControlBackgroundRegistration&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlBackgroundRegistration, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

class ControlBackgroundMailbox {
public:
    static constexpr std::size_t maximumFrameBytes = 262144;
    static constexpr std::size_t maximumRegistrationBytes = 65536;
    static constexpr std::size_t maximumReceiptBytes = 131072;
    static constexpr std::size_t maximumFrameEvents = 100;
    static constexpr std::size_t maximumReceiptBatch = 100;
    static constexpr std::size_t maximumAccepted = 2048;
    static constexpr double frameLifetime = 3;
    static constexpr double frameHorizon = 5;
    static constexpr std::size_t maximumEndpointBytes = 200;
    // The receipt lock never waits; so many tries, so far apart.
    static constexpr int lockAttempts = 20;
    static constexpr int lockRetryMilliseconds = 5;

    // Without a root: the default control directory; without a clock: the
    // system uptime for the application's heartbeat. Touches no file.
    explicit ControlBackgroundMailbox(std::optional<std::filesystem::path> root = std::nullopt,
                                      ControlMailbox::UptimeClock uptime = {});

    const std::filesystem::path& root() const { return files_.root(); }

    // Offers the events to the launch for the next 3 s.
    std::expected<void, ControlFailure> publish(const ControlCaller& caller,
                                                const std::vector<ControlBackgroundEvent>& events, VelmarCore::Date now);
    std::expected<void, ControlFailure> clear(const ControlCaller& caller);

    // A transport of the caller's harness and, when given, a Unix-socket endpoint.
    std::expected<void, ControlFailure> registerLaunch(const ControlCaller& caller, std::string_view transport,
                                                       const std::optional<std::string>& endpoint);
    // The registration stored for exactly this launch, or none.
    std::expected<std::optional<ControlBackgroundRegistration>, ControlFailure> registration(const ControlCaller& caller);

    std::expected<std::set<VelmarCore::UUID>, ControlFailure> accepted(const ControlCaller& caller);

    // What the token's launch is offered and has not taken yet; empty
    // whenever the application, the token or the frame is not current.
    std::expected<std::vector<ControlBackgroundEvent>, ControlFailure> pending(std::string_view token,
                                                                               VelmarCore::Date now);
    // The token's launch has taken these events of its current frame.
    std::expected<void, ControlFailure> receipt(std::string_view token, const std::vector<VelmarCore::UUID>& eventIDs,
                                                VelmarCore::Date now);

    std::expected<void, ControlFailure> recordAccepted(const ControlCaller& caller,
                                                       const std::vector<VelmarCore::UUID>& eventIDs);
    // Keeps only the accepted identifiers that are still pending.
    std::expected<void, ControlFailure> pruneAccepted(const ControlCaller& caller,
                                                      const std::set<VelmarCore::UUID>& pendingEventIDs);
    // Removes the files of every launch not named.
    std::expected<void, ControlFailure> cleanup(const std::set<VelmarCore::UUID>& currentLaunchIDs);

    static bool allowedTransport(std::string_view harnessID, std::string_view transport);
    static bool validEndpoint(std::string_view endpoint);
    static std::string frameName(const VelmarCore::UUID& launchID);
    static std::string registrationName(const VelmarCore::UUID& launchID);
    static std::string receiptName(const VelmarCore::UUID& launchID);
    static std::string lockName(const VelmarCore::UUID& launchID);

private:
    std::expected<std::set<VelmarCore::UUID>, ControlFailure> acceptedLocked(const ControlCaller& caller);
    std::expected<void, ControlFailure> recordAcceptedLocked(const ControlCaller& caller,
                                                             const std::vector<VelmarCore::UUID>& eventIDs);
    std::expected<void, ControlFailure> writeReceipts(const ControlCaller& caller,
                                                      const std::set<VelmarCore::UUID>& eventIDs);
    // Holds the launch's receipt lock, retrying a busy one briefly.
    std::expected<ControlFileLock, ControlFailure> receiptLock(const ControlCaller& caller);

    std::recursive_mutex mutex_;
    PrivateControlFiles files_;
    ControlCredentials credentials_;
    ControlMailbox host_;
};

}  // namespace VelmarControl
