#pragma once
// The conversation inbox "velmarix-inbox": a tool-less MCP server that, once
// the handshake is done, looks once a second for the launch's pending
// background events and writes them, up to 20 at a time and each batch as one
// user message, into the bound Claude Code conversation through its
// messaging socket. A batch is reserved before it is written, so an event is
// written into the conversation at most once; a batch that certainly did not
// leave is released again.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "VelmarMCP/ClaudeInboxTransport.h"
#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPRequestID.h"
#include "VelmarMCP/ToolLessMCPServer.h"
#include "VelmarCore/UUID.h"

namespace VelmarMCP {

class ClaudeInboxServer : public std::enable_shared_from_this<ClaudeInboxServer> {
public:
    struct Binding {
        VelmarCore::UUID id;
        std::string socketPath;
        std::string token;
        VelmarCore::UUID sessionID;
        std::optional<std::int32_t> peerPID;
        bool operator==(const Binding&) const = default;
    };
    struct Event {
        VelmarCore::UUID id;
        std::string prompt;
        bool operator==(const Event&) const = default;
    };

    static constexpr std::size_t batchLimit = 20;
    static constexpr std::size_t messageLimit = 32000;
    static constexpr std::size_t promptLimit = 4096;
    static const std::string_view instructions;

    using Outcome = ClaudeInboxTransport::Outcome;
    using Connection = ClaudeInboxTransport::Connection;
    using BindingProvider = std::function<std::optional<Binding>()>;
    using EventsProvider = std::function<std::vector<Event>()>;
    using Reserve = std::function<bool(const Binding&, const std::vector<VelmarCore::UUID>&)>;
    using Report = std::function<void(const Binding&, const std::vector<VelmarCore::UUID>&, Outcome)>;
    // One encoded message; false when it could not be written.
    using Output = std::function<bool(std::string_view)>;
    // Waits about `seconds`; false when woken by the stop request.
    using Pause = std::function<bool(std::stop_token, double seconds)>;
    using Connect = std::function<std::expected<std::shared_ptr<Connection>, ClaudeInboxTransport::Failure>(
        const Binding&, std::stop_token)>;

    // Without an output: one line to standard output; without a connect: the
    // messaging transport.
    static std::shared_ptr<ClaudeInboxServer> make(BindingProvider binding, EventsProvider events, Reserve reserve,
                                                   Report report, double pollInterval = 1, Output output = {},
                                                   Pause pause = {}, Connect connect = {});
    ~ClaudeInboxServer();

    void accept(std::string_view line);
    // Stops for good: no answer and no delivery any more.
    void finish();
    // One polling pass; the pump calls it.
    void poll(std::stop_token stop = {});

    bool isInitialized() const;
    bool isReady() const;
    bool isStopped() const;
    bool isPumping() const;

    // Waits about `seconds` unless the stop request comes first.
    static bool interruptiblePause(std::stop_token stop, double seconds);

private:
    ClaudeInboxServer(BindingProvider binding, EventsProvider events, Reserve reserve, Report report,
                      double pollInterval, Output output, Pause pause, Connect connect);

    void startPump();
    // False when the message could not be encoded or written; the server then stops.
    bool send(const JSONObject& message);
    void stopLocked();
    bool live(const std::stop_token& stop) const;

    BindingProvider binding_;
    EventsProvider events_;
    Reserve reserve_;
    Report report_;
    double pollInterval_;
    Output output_;
    Pause pause_;
    Connect connect_;

    mutable std::mutex mutex_;
    ToolLessMCPSession session_;
    bool ready_ = false;
    bool stopped_ = false;
    bool polling_ = false;
    // The message write in flight, if any.
    std::optional<std::stop_source> writing_;
    // Last, so the thread ends before the state it uses goes.
    PollingPump pump_;
};

}  // namespace VelmarMCP
