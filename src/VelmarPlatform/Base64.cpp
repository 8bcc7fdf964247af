/*
 * Converts bytes to padded Base64 and back, three bytes to four characters. The encoders share one
 * loop over the bytes, and both decoders run the same template and turn its failure into an empty
 * optional.
 */
#include "VelmarPlatform/Base64.h"

namespace VelmarPlatform {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of alphabet: 0 to 63, or -1 for any other character, '=' included.
int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// On failure out may already hold the groups before the bad one; the callers drop it.
template <typename Out>
bool decodeInto(std::string_view text, Out& out) {
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int a = value(text[i]), b = value(text[i + 1]);
        if (a < 0 || b < 0) return false;
        bool last = i + 4 == text.size();
        // -2 marks padding, accepted in the last group only. Elsewhere '=' gets -1 from value and
        // is refused.
        int c = text[i + 2] == '=' && last ? -2 : value(text[i + 2]);
        int d = text[i + 3] == '=' && last ? -2 : value(text[i + 3]);
        // A padded third character needs a padded fourth: "TQ==" passes, "TQ=A" does not.
        if (c == -1 || d == -1 || (c == -2 && d != -2)) return false;
        std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c < 0 ? 0 : c) << 6) |
                          std::uint32_t(d < 0 ? 0 : d);
        out.push_back(static_cast<typename Out::value_type>(v >> 16));
        if (c >= 0) out.push_back(static_cast<typename Out::value_type>((v >> 8) & 0xFF));
        if (d >= 0) out.push_back(static_cast<typename Out::value_type>(v & 0xFF));
    }
    return true;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as a sum because size() - 2 would wrap for fewer than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left. "M" (0x4D) splits into 19 and 16, giving "TQ=="; two bytes take a
    // single '='.
    if (i < data.size()) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < data.size()) v |= std::uint32_t(data[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += (i + 1 < data.size()) ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Encode(std::string_view data) {
    return base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (!decodeInto(text, out)) return std::nullopt;
    return out;
}

std::optional<std::string> base64DecodeText(std::string_view text) {
    std::string out;
    if (!decodeInto(text, out)) return std::nullopt;
    return out;
}

}  // namespace VelmarPlatform
