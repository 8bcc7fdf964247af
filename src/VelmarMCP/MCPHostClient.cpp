#include "VelmarMCP/MCPHostClient.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "VelmarPlatform/Clock.h"

namespace VelmarMCP {

using VelmarControl::ControlError;
using VelmarControl::ControlRequest;
using VelmarControl::ControlResponse;
using VelmarCore::Date;

namespace {

ControlResponse local(const ControlRequest& request, std::string code, std::string message) {
    return ControlResponse(request.id, std::nullopt, ControlError(std::move(code), std::move(message)), std::nullopt);
}

ControlResponse appUnavailable(const ControlRequest& r) {
    return local(r, "unavailable", "Velmarix is unavailable. Open the app and try again.");
}
ControlResponse controlUnavailable(const ControlRequest& r) {
    return local(r, "unavailable", "Velmarix control is unavailable. Open the app and try again.");
}
ControlResponse timedOut(const ControlRequest& r) {
    return local(r, "timeout", "Velmarix did not respond in time. Check the app before retrying this operation.");
}

}  // namespace

MCPHostClient::MCPHostClient(MCPLaunchContext launch, std::shared_ptr<VelmarControl::ControlMailbox> mailbox,
                             MonotonicClock clock, Pause pause)
    : launch_(std::move(launch)),
      mailbox_(std::move(mailbox)),
      clock_(clock ? std::move(clock) : MonotonicClock(&VelmarPlatform::uptimeSeconds)),
      pause_(pause ? std::move(pause) : Pause(&MCPHostClient::interruptiblePause)) {}

bool MCPHostClient::interruptiblePause(std::stop_token stop, double seconds) {
    // The wake-up takes the waiter's lock, so a stop that comes between the
    // check and the wait is never lost.
    std::mutex mutex;
    std::condition_variable woken;
    std::stop_callback wake(stop, [&] {
        std::lock_guard lock(mutex);
        woken.notify_all();
    });
    std::unique_lock lock(mutex);
    woken.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop.stop_requested(); });
    return !stop.stop_requested();
}

ControlResponse MCPHostClient::call(VelmarControl::ControlTool tool, const VelmarControl::JSONObject& arguments,
                                    std::stop_token stop) const {
    const Date now = Date::now();
    const ControlRequest request(VelmarCore::UUID::random(), launch_.token, tool, arguments,
                                 static_cast<std::int32_t>(::getpid()), now, now.addingSeconds(requestLifetime));
    if (!mailbox_->appAvailable()) return appUnavailable(request);
    const auto withdraw = [&] { (void)mailbox_->remove(request); };
    if (!mailbox_->publish(request)) {
        withdraw();
        return controlUnavailable(request);
    }
    const double deadline = clock_() + requestLifetime;
    for (;;) {
        if (clock_() >= deadline) {
            withdraw();
            return timedOut(request);
        }
        if (stop.stop_requested()) {
            withdraw();
            return controlUnavailable(request);
        }
        if (auto answer = mailbox_->response(request)) {
            withdraw();
            return std::move(*answer);
        }
        if (!mailbox_->appAvailable()) {
            withdraw();
            return appUnavailable(request);
        }
        if (!pause_(stop, pollInterval)) {
            withdraw();
            return controlUnavailable(request);
        }
    }
}

}  // namespace VelmarMCP
