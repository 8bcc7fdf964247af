#pragma once
// The MCP session of velmar-mcp: answers the handshake, ping, tools/list and
// tools/call, relays each admitted call to the application on a thread of its
// own (at most 16 at once) and writes every line of standard output. One call
// at a time: accept, the answers of finished calls and finish never overlap.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "VelmarControl/ControlResponse.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPRequestID.h"

namespace VelmarMCP {

class MCPServer {
public:
    static constexpr std::size_t maximumCalls = 16;
    static constexpr std::string_view modernVersion = "2026-07-28";
    static constexpr std::string_view latestLegacyVersion = "2025-11-25";

    // Runs one call to the application; must honour the stop request.
    using Relay = std::function<VelmarControl::ControlResponse(VelmarControl::ControlTool, const JSONObject&,
                                                               std::stop_token)>;
    // Writes one line; the error is the system's errno.
    using Output = std::function<std::expected<void, int>(std::string_view)>;
    using Diagnostic = std::function<void(std::string_view)>;

    // Without an output: standard output; without a diagnostic: standard error.
    explicit MCPServer(Relay relay, Output output = {}, Diagnostic diagnostic = {});
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // Handles one input line without waiting for any tool call.
    void accept(std::string_view line);
    // Cancels every call in flight, writes no answer for them and returns
    // once all have ended.
    void finish();

    static const JSONObject& serverInfo();
    std::size_t callsInFlight() const;

private:
    struct Call {
        std::stop_source stop;
        std::thread thread;
        std::atomic<bool> ended = false;
    };

    void handle(const JSONObject& message);
    void handleRequest(const MCPRequestID& id, const std::string& method, const JSONObject& params);
    void initialize(const MCPRequestID& id, const JSONObject& params);
    void callTool(const MCPRequestID& id, const JSONObject& params, bool modern);
    // `call` tells a cancelled call from a later one that reuses its identifier.
    void complete(const MCPRequestID& id, const Call* call, const VelmarControl::ControlResponse& response,
                  VelmarControl::ControlTool tool, bool modern);

    void result(const MCPRequestID& id, JSONObject result, bool modern);
    void error(const std::optional<MCPRequestID>& id, int code, std::string message,
               std::optional<JSONValue> data = std::nullopt);
    // A tool result whose line would pass the limit is written without its
    // copy of the payload in "structuredContent".
    void writeToolResult(const MCPRequestID& id, JSONObject result, bool modern);
    void write(const JSONObject& message, const std::optional<MCPRequestID>& id);
    void emit(std::string_view line);
    void reapEndedCalls();

    Relay relay_;
    Output output_;
    Diagnostic diagnostic_;

    mutable std::mutex mutex_;
    std::optional<std::string> legacyVersion_;
    bool legacyReady_ = false;
    std::unordered_map<MCPRequestID, std::shared_ptr<Call>> running_;
    std::vector<std::shared_ptr<Call>> started_;
    bool outputFailed_ = false;
};

}  // namespace VelmarMCP
