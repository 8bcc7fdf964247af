#pragma once
// What the update adapter needs of an update framework: its operations, its
// observed values and the callbacks it makes. The application's framework is
// FeedUpdater; tests drive the adapter through a fake of this interface.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "VelmarPlatform/Signal.h"
#include "VelmarUpdates/ReleaseNotesReference.h"

namespace VelmarUpdates {

inline constexpr const char* updaterErrorDomain = "VelmarUpdater";
// The details' keys of a no-update report.
inline constexpr const char* latestItemKey = "VelmarUpdaterLatestItem";
inline constexpr const char* noUpdateReasonKey = "VelmarUpdaterNoUpdateReason";

// The framework's codes the adapter reads.
inline constexpr std::int64_t noUpdateErrorCode = 1001;  // reserved; never sent
inline constexpr std::int64_t installationCancelledCode = 4007;  // the found-update window was dismissed
inline constexpr std::int64_t userCancelledCode = 3072;

using ErrorDetail = std::variant<std::int64_t, std::string, UpdateItem>;

struct UpdateError {
    std::string domain = updaterErrorDomain;
    std::int64_t code = 0;
    std::string description;
    std::map<std::string, ErrorDetail> details;
};

enum class CheckKind { user, automatic };

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual bool mayPerformCheck(CheckKind kind) = 0;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void didNotFindUpdate(const UpdateError& error) = 0;
    virtual void didAbort(const UpdateError& error) = 0;
    virtual void didFinishCycle(CheckKind kind, const std::optional<UpdateError>& error) = 0;
    // The found-update window's "Release Notes".
    virtual bool shouldHandleShowingVersionHistory(const UpdateItem& item) = 0;
    virtual void showVersionHistory(const UpdateItem& item) = 0;
};

class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    virtual void setDelegate(UpdaterDelegate* delegate) = 0;
    virtual std::expected<void, UpdateError> startUpdater() = 0;
    virtual void checkForUpdates() = 0;
    virtual void setAutomaticChecks(bool on) = 0;

    // Observed values; a subscriber reads the current one at once.
    virtual VelmarPlatform::Property<bool>& canCheck() = 0;
    virtual VelmarPlatform::Property<bool>& automaticChecks() = 0;
    // Seconds since 1970 (UTC).
    virtual VelmarPlatform::Property<std::optional<double>>& lastCheck() = 0;
};

}  // namespace VelmarUpdates
