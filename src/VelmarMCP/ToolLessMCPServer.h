#pragma once
// What the two tool-less MCP servers of a Claude Code launch ("velmarix-events"
// and "velmarix-inbox") share: the handshake and requests on their line
// stream, and the one polling thread each runs once the handshake is done.
// Neither holds a lock; the owning server calls them under its own.
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPRequestID.h"

namespace VelmarMCP {

class ToolLessMCPSession {
public:
    struct Identity {
        std::string name;  // the serverInfo name
        JSONObject capabilities;
        std::string_view instructions;
        std::string initializeFirst;  // the error of tools/list before initialize
        std::string unsupported;      // the error of any other method
    };
    // Writes one message; false when it could not be encoded or written (the
    // owner then stops).
    using Send = std::function<bool(const JSONObject&)>;

    explicit ToolLessMCPSession(Identity identity) : identity_(std::move(identity)) {}

    // Answers one line. True when it completes the handshake
    // (notifications/initialized after initialize).
    bool accept(std::string_view line, const Send& send);
    bool initialized() const { return initialized_; }

    static JSONObject result(const MCPRequestID& id, JSONObject result);
    static JSONObject error(const MCPRequestID& id, int code, std::string_view message);

private:
    Identity identity_;
    bool initialized_ = false;
};

// One polling thread, retired (asked to stop) under the owner's lock and let
// go of outside it; a thread never joins itself.
class PollingPump {
public:
    PollingPump() = default;
    PollingPump(const PollingPump&) = delete;
    PollingPump& operator=(const PollingPump&) = delete;
    ~PollingPump();

    bool running() const { return thread_.has_value(); }
    // Starts `loop` once.
    void start(std::function<void(std::stop_token)> loop);
    // Asks the thread to stop and keeps it for `release`.
    void retire();
    // The retired thread, to be let go of without the owner's lock.
    std::optional<std::jthread> takeRetired();
    // Joins it, or detaches it when called from that thread.
    static void release(std::optional<std::jthread> thread);
    // Takes the retired thread under the owner's lock and lets go of it
    // outside; called without that lock.
    void releaseRetired(std::mutex& ownerMutex);

private:
    std::optional<std::jthread> thread_;
    std::optional<std::jthread> retired_;
};

// Encodes one message and writes it; false when either fails.
template <class Write>
bool writeMessage(const JSONObject& message, const Write& write) {
    auto encoded = MCPJSON::encode(message);
    return encoded && static_cast<bool>(write(*encoded));
}

}  // namespace VelmarMCP
