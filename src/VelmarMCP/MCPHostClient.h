#pragma once
// Relays one tool call to the application: a request file in the control
// mailbox, then a poll for its response every 0.05 s for at most 20 s. The
// request file carries the launch token, so every way out withdraws it.
#include <functional>
#include <memory>
#include <stop_token>

#include "VelmarControl/ControlMailbox.h"
#include "VelmarControl/ControlResponse.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarMCP/MCPLaunchContext.h"

namespace VelmarMCP {

class MCPHostClient {
public:
    static constexpr double requestLifetime = 20;
    static constexpr double pollInterval = 0.05;

    // Seconds on a monotonic clock.
    using MonotonicClock = std::function<double()>;
    // Waits about `seconds`; false when woken by the stop request.
    using Pause = std::function<bool(std::stop_token, double seconds)>;

    MCPHostClient(MCPLaunchContext launch, std::shared_ptr<VelmarControl::ControlMailbox> mailbox,
                  MonotonicClock clock = {}, Pause pause = {});

    // Never fails: local failures come back as responses with an error.
    VelmarControl::ControlResponse call(VelmarControl::ControlTool tool, const VelmarControl::JSONObject& arguments,
                                        std::stop_token stop = {}) const;

    const MCPLaunchContext& launch() const { return launch_; }
    VelmarControl::ControlMailbox& mailbox() const { return *mailbox_; }

    static bool interruptiblePause(std::stop_token stop, double seconds);

private:
    MCPLaunchContext launch_;
    std::shared_ptr<VelmarControl::ControlMailbox> mailbox_;
    MonotonicClock clock_;
    Pause pause_;
};

}  // namespace VelmarMCP
