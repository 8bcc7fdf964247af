#pragma once
// The request/response mailbox between the agents' MCP helpers and the
// application's control host, guarded by the application's heartbeat. Every
// process makes its own mailbox over the same directory; the exclusive
// writes of the control files keep them consistent.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlRequest.h"
#include "VelmarControl/ControlResponse.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

// Whether a process of that id exists (signal 0).
bool processExists(pid_t pid);

class ControlMailbox {
public:
    using UptimeClock = std::function<double()>;
    static constexpr std::size_t maximumBytes = 65536;
    static constexpr std::size_t maximumPendingRequests = 256;
    static constexpr double heartbeatInterval = 2;
    static constexpr double heartbeatLifetime = 8;
    static constexpr const char* heartbeatName = "heartbeat.json";
    // A response without its request is removed by `cleanup` once older than
    // the longest request lifetime and its clock allowance.
    static constexpr double orphanResponseAge = 305;
    // A request file that does not read as the request its name gives is
    // removed by `cleanup` once older than the longest request lifetime.
    static constexpr double undecodableRequestAge = 300;

    // Without a root: the default control directory; without a clock: the
    // system uptime. Touches no file.
    explicit ControlMailbox(std::optional<std::filesystem::path> root = std::nullopt, UptimeClock uptime = {});

    const std::filesystem::path& root() const { return files_.root(); }
    const PrivateControlFiles& files() const { return files_; }

    std::expected<void, ControlFailure> heartbeat();
    bool appAvailable();
    std::expected<void, ControlFailure> publish(const ControlRequest& request);
    std::expected<std::vector<ControlRequest>, ControlFailure> requests();
    std::expected<void, ControlFailure> reply(const ControlRequest& request, const ControlResponse& response);
    std::optional<ControlResponse> response(const ControlRequest& request);
    std::expected<void, ControlFailure> remove(const ControlRequest& request);
    std::expected<void, ControlFailure> cleanup(VelmarCore::Date now);

    static std::string requestName(const VelmarCore::UUID& id);
    static std::string responseName(const VelmarCore::UUID& id);

private:
    std::expected<void, ControlFailure> removeLocked(const ControlRequest& request);
    std::expected<std::size_t, ControlFailure> pendingRequestCount() const;

    std::mutex mutex_;
    PrivateControlFiles files_;
    UptimeClock uptime_;
    std::optional<double> lastHeartbeat_;
};

// The text form of dates in tool results and the range of dates that the
// ledger and the background store accept.
struct ControlMessageTime {
    // YYYY-MM-DDThh:mm:ss.sssZ in UTC.
    static std::string string(VelmarCore::Date date);
    // Finite, from 0001-01-01T00:00:00Z inclusive to 10000-01-01T00:00:00Z exclusive.
    static bool isValid(VelmarCore::Date date);
};

}  // namespace VelmarControl
