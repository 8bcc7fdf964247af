#pragma once
// The client side of a WebSocket over a plain byte stream (the pipes of the
// Codex program's app-server proxy subcommand): the upgrade request, the
// check of the upgrade response, masked client frames and server frames.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarRuntime {

class CodexBackgroundWebSocket {
public:
    enum class Failure { malformed };

    struct Frame {
        bool fin = false;
        std::uint8_t opcode = 0;
        std::string payload;

        bool operator==(const Frame&) const = default;
    };

    static constexpr std::size_t maximumUpgradeBytes = 16384;
    static constexpr std::size_t maximumClientPayload = 65536;

    // A fresh key: 16 bytes from the secure random source, in Base64.
    CodexBackgroundWebSocket();
    explicit CodexBackgroundWebSocket(std::string key) : key_(std::move(key)) {}

    const std::string& key() const { return key_; }

    // The first bytes of the stream, always the same headers.
    std::string upgradeRequest() const;
    // The "Sec-WebSocket-Accept" value the server must answer for `key`.
    static std::string acceptValue(std::string_view key);

    // True once `buffer` began with an acceptable upgrade response, which is
    // then removed; false while more bytes are needed.
    std::expected<bool, Failure> consumeUpgrade(std::string& buffer) const;
    // One masked client frame with FIN set.
    static std::expected<std::string, Failure> encode(std::uint8_t opcode, std::string_view payload);
    // One text message as frames of at most 65,536 bytes: a text frame, then
    // continuations, FIN only on the last.
    static std::expected<std::string, Failure> encodeMessage(std::string_view text);
    // The first complete server frame, removed from `buffer`; none while the
    // buffer holds no complete frame (nothing is consumed then).
    static std::expected<std::optional<Frame>, Failure> decode(std::string& buffer, std::int64_t maximumPayload);

private:
    std::string key_;
};

}  // namespace VelmarRuntime
