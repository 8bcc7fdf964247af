#pragma once
// The two Claude Code inbox modes: recording which conversation, messaging
// socket and harness process belong to a launch (run by the SessionStart
// hook), and serving the "velmarix-inbox" server that writes the launch's
// events into that conversation.
#include <functional>
#include <map>
#include <string>

#include "VelmarBackgroundHelper/BackgroundHelper.h"

namespace VelmarBackgroundHelper {

struct ClaudeInboxHelper {
    static constexpr std::size_t maximumHookInput = 32768;
    static constexpr int recordAttempts = 15;
    static constexpr double recordRetrySeconds = 0.1;

    // Prints nothing whatever happens: the hook's output would join the conversation.
    static void record(const HelperLaunch& launch, const std::map<std::string, std::string>& environment,
                       const BoundedInput& input);
    // Serves MCP on standard input and output until the input ends.
    static void run(const HelperLaunch& launch);
};

}  // namespace VelmarBackgroundHelper
