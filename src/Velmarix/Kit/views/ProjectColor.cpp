/*
 * Turns a project's stored hexadecimal text into an opaque colour, with a fixed fallback when the
 * text does not parse.
 */
#include "Velmarix/Kit/views/ProjectColor.h"

namespace Velmarix {

std::optional<std::uint32_t> parseProjectHex(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so `value` cannot wrap however long the text is; leading zeros
        // are fine.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

QColor projectColor(std::string_view colorHex) {
    // "#3DD6C9" fails on the "#" and gives the fallback. Bits above 23 are dropped, so "FF102030"
    // gives the same colour as "102030".
    const std::uint32_t value = parseProjectHex(colorHex).value_or(fallbackProjectColor);
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

}  // namespace Velmarix
