#pragma once
// Writing into Claude Code's messaging socket of one conversation: the
// socket and its folder must be private to the user, the peer must be a
// process of the user (and the expected one, when known), one authentication
// line opens the connection and at most one message line follows. Nothing is
// ever read. Every wait is bounded; a stop request ends a wait early.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VelmarCore/UUID.h"

namespace VelmarBackgroundHelper {

struct ClaudeInboxTransport {
    static constexpr std::size_t maximumSocketPathBytes = 103;
    static constexpr std::size_t maximumTokenBytes = 4096;
    static constexpr std::size_t maximumTextBytes = 32000;
    static constexpr std::size_t maximumLineBytes = 131072;
    static constexpr double writeSeconds = 2;

    enum class Outcome { socketWritten, uncertain, notWritten };
    enum class Failure { invalidBinding, untrustedSocket, peerMismatch, connection, authenticationWrite, cancelled };

    class Connection {
    public:
        Connection(std::int32_t peerPID, VelmarCore::UUID sessionID, int descriptor)
            : peerPID_(peerPID), sessionID_(sessionID), descriptor_(descriptor) {}
        ~Connection() { close(); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        std::int32_t peerPID() const { return peerPID_; }
        const VelmarCore::UUID& sessionID() const { return sessionID_; }

        // Writes one message line and closes; a used connection writes nothing.
        Outcome send(const VelmarCore::UUID& eventID, std::string_view text, std::stop_token stop = {});
        void close();

    private:
        int take();

        std::int32_t peerPID_;
        VelmarCore::UUID sessionID_;
        std::mutex lock_;
        int descriptor_;
    };

    // Checks the socket, connects, checks the peer and authenticates.
    static std::expected<std::shared_ptr<Connection>, Failure> prepare(const std::string& socketPath,
                                                                       const std::string& token,
                                                                       const VelmarCore::UUID& sessionID,
                                                                       std::optional<std::int32_t> expectedPeerPID,
                                                                       std::stop_token stop = {});

    // {"token":…,"type":"auth"} with "/" written as "\/"; none for text that is not UTF-8.
    static std::optional<std::string> authenticationLine(const std::string& token);
    // The user message of one event, keys sorted, identifiers in lower case.
    static std::optional<std::string> messageLine(const VelmarCore::UUID& eventID, const VelmarCore::UUID& sessionID,
                                                  std::string_view text);

    static std::string_view toString(Outcome outcome);

    // Tests only: runs between the connect and the second look at the socket.
    static void setAfterConnect(std::function<void()> hook);
};

}  // namespace VelmarBackgroundHelper
