/*
 * Speaks the client half of the WebSocket protocol on strings and does no input or output itself.
 * The caller sends upgradeRequest, appends what it reads to one buffer and calls consumeUpgrade
 * until it answers true; decode then goes on with the same buffer, so frames that arrived together
 * with the response are kept. The key is the only state and ties the response to the request; the
 * frame functions are static. Joining fragments and answering control frames are left to the
 * caller.
 */
#include "VelmarRuntime/CodexBackgroundWebSocket.h"

#include <openssl/sha.h>

#include <map>
#include <span>
#include <vector>

#include "VelmarCore/Text.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/Crypto.h"

namespace VelmarRuntime {

namespace {

// The fixed text that the WebSocket standard appends to the key before hashing; both sides must
// use the same bytes.
constexpr std::string_view acceptConstant = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Changes ASCII letters only, whatever the locale; bytes of other characters stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

CodexBackgroundWebSocket::CodexBackgroundWebSocket() {
    auto bytes = VelmarPlatform::secureRandomBytes(16);
    // A constructor has no failure to return, so a second source supplies the bytes when the
    // secure one gives none. encode reports a failure in that case.
    std::vector<std::uint8_t> key = bytes ? *bytes : VelmarPlatform::randomBytesOrCounter(16);
    key_ = VelmarPlatform::base64Encode(key);
}

std::string CodexBackgroundWebSocket::upgradeRequest() const {
    return "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_ +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Hashes the key as its Base64 text, not as the 16 bytes behind it. The 20-byte SHA-1 digest
// becomes 28 characters.
std::string CodexBackgroundWebSocket::acceptValue(std::string_view key) {
    std::string input(key);
    input += acceptConstant;
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return VelmarPlatform::base64Encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

std::expected<bool, CodexBackgroundWebSocket::Failure> CodexBackgroundWebSocket::consumeUpgrade(std::string& buffer) const {
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Bounds what is collected from a server that never sends the blank line. The limit is
        // tested again below, since a single read can bring a complete header that is too long.
        if (buffer.size() > maximumUpgradeBytes) return std::unexpected(Failure::malformed);
        return false;
    }
    const std::string_view header(buffer.data(), end);
    if (header.size() > maximumUpgradeBytes || !VelmarCore::isValidUTF8(header)) return std::unexpected(Failure::malformed);

    // These views point into buffer, so the erase has to stay the last step.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const auto next = header.find("\r\n", start);
        if (next == std::string_view::npos) {
            lines.push_back(header.substr(start));
            break;
        }
        lines.push_back(header.substr(start, next - start));
        start = next + 2;
    }
    std::vector<std::string_view> status;
    for (std::size_t start = 0; start <= lines[0].size();) {
        auto next = lines[0].find(' ', start);
        if (next == std::string_view::npos) next = lines[0].size();
        // Empty pieces are dropped, so "HTTP/1.1  101 Switching" with two spaces still has "101"
        // as its second word.
        if (next > start) status.push_back(lines[0].substr(start, next - start));
        start = next + 1;
    }
    if (status.size() < 2 || status[1] != "101") return std::unexpected(Failure::malformed);

    std::map<std::string, std::string> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) return std::unexpected(Failure::malformed);
        std::string name = lower(lines[i].substr(0, colon));
        // Names are compared in lower case, so "Upgrade" and "upgrade" in one response count as a
        // repeat and fail.
        if (!headers.emplace(std::move(name), std::string(trimmed(lines[i].substr(colon + 1)))).second)
            return std::unexpected(Failure::malformed);
    }
    auto value = [&](const char* name) -> const std::string* {
        auto found = headers.find(name);
        return found == headers.end() ? nullptr : &found->second;
    };
    const std::string* accept = value("sec-websocket-accept");
    const std::string* upgrade = value("upgrade");
    const std::string* connection = value("connection");
    if (!accept || *accept != acceptValue(key_)) return std::unexpected(Failure::malformed);
    if (!upgrade || lower(*upgrade) != "websocket") return std::unexpected(Failure::malformed);
    // Connection holds a comma-separated list: "keep-alive, Upgrade" matches at its second item.
    bool upgrades = false;
    if (connection) {
        const std::string text = lower(*connection);
        for (std::size_t start = 0; start <= text.size();) {
            auto next = text.find(',', start);
            if (next == std::string::npos) next = text.size();
            if (trimmed(std::string_view(text).substr(start, next - start)) == "upgrade") upgrades = true;
            start = next + 1;
        }
    }
    // The request offers no extension, so a response that names one is refused; decode relies on
    // this when it rejects the reserved bits.
    if (!upgrades || value("sec-websocket-extensions")) return std::unexpected(Failure::malformed);
    buffer.erase(0, end + 4);
    return true;
}

std::expected<std::string, CodexBackgroundWebSocket::Failure> CodexBackgroundWebSocket::encode(std::uint8_t opcode,
                                                                                             std::string_view payload) {
    if (payload.size() > maximumClientPayload) return std::unexpected(Failure::malformed);
    // Opcodes from 8 up are control frames, which the protocol limits to 125 bytes.
    if (opcode >= 8 && payload.size() > 125) return std::unexpected(Failure::malformed);
    auto mask = VelmarPlatform::secureRandomBytes(4);
    if (!mask) return std::unexpected(Failure::malformed);
    std::string frame;
    // The longest header has 14 bytes: 2 fixed, 8 of length and 4 of mask.
    frame.reserve(payload.size() + 14);
    frame += static_cast<char>(0x80 | opcode);
    const std::size_t length = payload.size();
    if (length <= 125) {
        frame += static_cast<char>(0x80 | length);
    } else if (length <= 65535) {
        // The top bit marks the frame as masked and the rest is 126, the code for a two-byte
        // length. A payload of 300 bytes gives FE 01 2C; above 65535 the code is 127 with eight
        // bytes.
        frame += static_cast<char>(0xFE);
        frame += static_cast<char>((length >> 8) & 0xFF);
        frame += static_cast<char>(length & 0xFF);
    } else {
        frame += static_cast<char>(0xFF);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xFF);
    }
    for (auto b : *mask) frame += static_cast<char>(b);
    for (std::size_t i = 0; i < length; ++i) frame += static_cast<char>(payload[i] ^ static_cast<char>((*mask)[i % 4]));
    return frame;
}

std::expected<std::string, CodexBackgroundWebSocket::Failure> CodexBackgroundWebSocket::encodeMessage(std::string_view text) {
    std::string frames;
    std::size_t offset = 0;
    // The loop runs at least once, so an empty text still gives one frame. 150000 bytes become
    // pieces of 65536, 65536 and 18928 with first bytes 01, 00 and 80: encode sets FIN on each,
    // and it is cleared on all but the last.
    do {
        const std::string_view piece = text.substr(offset, maximumClientPayload);
        auto frame = encode(offset == 0 ? 1 : 0, piece);
        if (!frame) return frame;
        offset += piece.size();
        if (offset < text.size()) (*frame)[0] = static_cast<char>((*frame)[0] & 0x7F);
        frames += *frame;
    } while (offset < text.size());
    return frames;
}

std::expected<std::optional<CodexBackgroundWebSocket::Frame>, CodexBackgroundWebSocket::Failure>
CodexBackgroundWebSocket::decode(std::string& buffer, std::int64_t maximumPayload) {
    if (buffer.size() < 2) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(buffer[0]);
    const auto b1 = static_cast<unsigned char>(buffer[1]);
    if (b0 & 0x70) return std::unexpected(Failure::malformed);
    const bool fin = (b0 & 0x80) != 0;
    const std::uint8_t opcode = b0 & 0x0F;
    // The protocol forbids a server to mask its frames.
    if (b1 & 0x80) return std::unexpected(Failure::malformed);
    if (opcode != 0 && opcode != 1 && opcode != 8 && opcode != 9 && opcode != 10) return std::unexpected(Failure::malformed);
    const unsigned code = b1 & 0x7F;
    std::uint64_t length = code;
    std::size_t headerLength = 2;
    if (code == 127) {
        if (buffer.size() < 10) return std::nullopt;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(buffer[i]);
        // A length has to use its shortest form: eight bytes for less than 65536, or two bytes for
        // 125 or less, is an error.
        if (length < 65536) return std::unexpected(Failure::malformed);
        headerLength = 10;
    } else if (code == 126) {
        if (buffer.size() < 4) return std::nullopt;
        length = (static_cast<std::uint64_t>(static_cast<unsigned char>(buffer[2])) << 8) | static_cast<unsigned char>(buffer[3]);
        if (length <= 125) return std::unexpected(Failure::malformed);
        headerLength = 4;
    }
    // Tested before the payload is awaited, so an oversized frame fails from its header alone. A
    // negative limit would turn into a huge unsigned number, hence the first test.
    if (maximumPayload < 0 || length > static_cast<std::uint64_t>(maximumPayload)) return std::unexpected(Failure::malformed);
    if (opcode >= 8 && (!fin || length >= 126)) return std::unexpected(Failure::malformed);
    // The buffer holds at least the header here, so the subtraction cannot wrap.
    if (buffer.size() - headerLength < length) return std::nullopt;
    Frame frame{fin, opcode, buffer.substr(headerLength, static_cast<std::size_t>(length))};
    buffer.erase(0, headerLength + static_cast<std::size_t>(length));
    return frame;
}

}  // namespace VelmarRuntime
