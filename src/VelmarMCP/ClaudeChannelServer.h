#pragma once
// The event channel "velmarix-events": a tool-less MCP server that pushes the
// launch's pending background events to Claude Code as channel
// notifications, every 0.75 s once the handshake is done, and acknowledges
// each event after writing it. It never touches the control directory; the
// mode that runs it supplies the event source, the acknowledgement and the
// output.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPRequestID.h"
#include "VelmarMCP/ToolLessMCPServer.h"

namespace VelmarMCP {

class ClaudeChannelServer : public std::enable_shared_from_this<ClaudeChannelServer> {
public:
    struct Event {
        VelmarCore::UUID id;
        std::string kind;
        std::optional<VelmarCore::UUID> taskID;
        std::string content;
        bool operator==(const Event&) const = default;
    };

    static constexpr double pollInterval = 0.75;
    static constexpr std::size_t eventsPerPoll = 100;
    static constexpr std::size_t maximumContentBytes = 32000;
    static constexpr std::size_t maximumUnacknowledged = 1024;
    static const std::string_view instructions;

    using Events = std::function<std::vector<Event>()>;
    using Accepted = std::function<bool(const std::vector<VelmarCore::UUID>&)>;
    using Output = std::function<std::expected<void, int>(std::string_view)>;
    // Waits about `seconds`; false when woken by the stop request.
    using Pause = std::function<bool(std::stop_token, double seconds)>;

    // Without an output: one line to standard output.
    static std::shared_ptr<ClaudeChannelServer> make(Events events, Accepted accepted, Output output = {},
                                                     Pause pause = {});
    ~ClaudeChannelServer();

    void accept(std::string_view line);
    // Stops for good and ends the pump.
    void finish();
    // One look at the pending events; the pump calls it.
    void poll();

    bool isInitialized() const;
    bool isStopped() const;
    bool isPumping() const;
    std::size_t unacknowledged() const;

private:
    ClaudeChannelServer(Events events, Accepted accepted, Output output, Pause pause);

    void startPump();
    void pollChecking(std::stop_token stop);
    // False when the message could not be encoded or written; the server is then stopped.
    bool send(const JSONObject& message);
    // Caller holds the lock; the pump thread is stopped and released.
    void stopLocked();

    Events events_;
    Accepted accepted_;
    Output output_;
    Pause pause_;

    mutable std::mutex mutex_;
    ToolLessMCPSession session_;
    bool stopped_ = false;
    std::set<VelmarCore::UUID> emitted_;
    // Last, so the thread ends before the state it uses goes.
    PollingPump pump_;
};

}  // namespace VelmarMCP
