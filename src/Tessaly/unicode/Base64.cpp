/*
 * Turns base64 text into bytes and back. Both directions share one alphabet: encoding indexes it,
 * decoding looks characters up in a reverse table built from it at compile time. The decoder
 * gathers six bits per character and writes three bytes for each full group of four; a shorter
 * group goes through one flush step. Malformed input gives an empty optional, with no partial
 * result.
 */
#include "Tessaly/unicode/Base64.h"

#include <array>
#include <string_view>

namespace Tessaly {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> values = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}();

}  // namespace

std::optional<std::vector<uint8_t>> decodeBase64(std::span<const uint8_t> text, Base64Reading reading) {
    const bool strict = reading == Base64Reading::strict;
    if (strict && text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int count = 0;
    bool padded = false;
    // A group of 2 or 3 characters ends early (padding or the end).
    auto flush = [&]() -> bool {
        // One character carries 6 bits, too few for a byte, so it fails in both readings. Two
        // carry 12 bits and three carry 18; the spare low 4 or 2 are dropped. TWE= gathers 79236,
        // which gives the bytes 77 and 97.
        if (count == 1) return false;
        if (count == 2) out.push_back(static_cast<uint8_t>(acc >> 4));
        if (count == 3) {
            out.push_back(static_cast<uint8_t>(acc >> 10));
            out.push_back(static_cast<uint8_t>(acc >> 2));
        }
        acc = 0;
        count = 0;
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = text[i];
        if (c == '=') {
            // Strictly, padding fills the last one or two places only.
            if (strict && (text.size() - i > 2 || i % 4 < 2)) return std::nullopt;
            padded = true;
            if (count > 0 && !flush()) return std::nullopt;
            continue;
        }
        const int v = values[c];
        if (v < 0) {
            if (strict) return std::nullopt;
            continue;
        }
        // Catches QQ=A, whose '=' passes the position test above because just two characters are
        // left.
        if (strict && padded) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            count = 0;
        }
    }
    // Matters for the lenient reading: strict text has a multiple of four characters, so no group
    // is open here.
    if (count > 0 && !flush()) return std::nullopt;
    return out;
}

std::string encodeBase64(std::span<const uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Comparing i + 2 with the size, not i with size - 2, keeps short and empty input from
    // wrapping the unsigned subtraction.
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 0x3F];
    }
    if (i + 1 == data.size()) {
        // The single byte 77 fills one character and two bits of the next: TQ==.
        const uint32_t v = data[i] << 16;
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += "==";
    } else if (i + 2 == data.size()) {
        const uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += alphabet[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

}  // namespace Tessaly
