#pragma once
// The binding of a Claude Code launch to its own conversation inbox (the
// conversation, its messaging socket and credential, the harness process
// behind it) and the per-launch set of events a writer has reserved, so an
// event is written into one launch at most once. The application and every
// helper process share these files through one lock file per launch.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

struct ControlClaudeInboxBinding {
    static constexpr std::size_t maximumSocketPathBytes = 103;
    // What the messaging transport accepts, so no accepted token goes unbound.
    static constexpr std::size_t maximumMessagingTokenBytes = 4096;

    ControlCaller caller;
    VelmarCore::UUID sessionID;
    std::string socketPath;
    std::string messagingToken;
    std::int32_t peerPID = 0;

    bool isValid() const;
    // 1 to 4,096 bytes without control or format characters.
    static bool validMessagingToken(std::string_view token);

    bool operator==(const ControlClaudeInboxBinding&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlClaudeInboxBinding, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

class ControlClaudeInboxStore {
public:
    template <typename T>
    using Result = std::expected<T, ControlFailure>;

    static constexpr std::size_t maximumBindingBytes = 65536;
    static constexpr std::size_t maximumAttemptsBytes = 131072;
    static constexpr std::size_t maximumAttempted = 2048;
    static constexpr std::size_t maximumBatch = 20;

    // Without a root: the default control directory; the clock is the
    // mailbox's heartbeat clock. Touches no file.
    explicit ControlClaudeInboxStore(std::optional<std::filesystem::path> root = std::nullopt,
                                     ControlMailbox::UptimeClock uptime = {});

    Result<void> record(std::string_view token, const VelmarCore::UUID& sessionID, const std::string& socketPath,
                        const std::string& messagingToken, std::int32_t peerPID);
    Result<std::optional<ControlClaudeInboxBinding>> binding(std::string_view token);
    Result<std::set<VelmarCore::UUID>> attempted(const ControlCaller& caller);
    // True when the events are now this writer's to write.
    Result<bool> reserve(std::string_view token, const ControlClaudeInboxBinding& binding,
                         const std::vector<VelmarCore::UUID>& eventIDs);
    // The write certainly did not reach the harness: offer the events again.
    Result<void> releaseUnwritten(std::string_view token, const ControlClaudeInboxBinding& binding,
                                  const std::vector<VelmarCore::UUID>& eventIDs);
    Result<void> cleanup(const std::set<VelmarCore::UUID>& currentLaunchIDs,
                         const std::set<VelmarCore::UUID>& pendingEventIDs);

    static std::string bindingName(const VelmarCore::UUID& launchID);
    static std::string attemptsName(const VelmarCore::UUID& launchID);
    static std::string lockName(const VelmarCore::UUID& launchID);

private:
    Result<std::optional<ControlClaudeInboxBinding>> bindingLocked(std::string_view token);
    Result<std::set<VelmarCore::UUID>> attemptedLocked(const ControlCaller& caller);
    Result<ControlClaudeInboxBinding> storedBinding(const ControlCaller& caller);
    Result<void> writeAttempts(const ControlCaller& caller, const std::set<VelmarCore::UUID>& eventIDs);

    std::mutex mutex_;
    PrivateControlFiles files_;
    ControlCredentials credentials_;
    ControlBackgroundMailbox mailbox_;
};

}  // namespace VelmarControl
