#pragma once
// The toast centre's unresolved notifications and the user's
// acknowledgements across restarts: "notifications.json" in the
// application-support folder. One call at a time; the centre calls it away
// from the main thread.
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VelmarNotifications/AgentToast.h"

namespace VelmarNotifications {

struct NotificationSnapshot {
    std::vector<AgentToast> notifications;  // newest first
    std::map<UUID, AgentStatus> acknowledged;

    JSON toJSON() const;
    static std::expected<NotificationSnapshot, VelmarCore::DecodingError> fromJSON(const JSON& json);
};

struct NotificationArchiveError {
    enum class Kind { missing, refused };
    Kind kind;
    std::string message;
};

class NotificationArchive {
public:
    // Whole projects ride in every toast; this leaves room for many while
    // keeping a stray file from filling the memory.
    static constexpr std::uint64_t maximumFileBytes = 32ull * 1024 * 1024;

    // "notifications.json" in the application-support folder.
    static std::filesystem::path defaultFile();

    explicit NotificationArchive(std::filesystem::path file) : file_(std::move(file)) {}
    virtual ~NotificationArchive() = default;

    const std::filesystem::path& file() const { return file_; }

    // Failures are dropped: the next save carries the whole state again.
    virtual void save(const NotificationSnapshot& snapshot);
    // A file that exists but cannot be taken is moved aside (its name gets
    // the time) and logged, so the next save never destroys it silently.
    virtual std::expected<NotificationSnapshot, NotificationArchiveError> load();

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace VelmarNotifications
