/*
 * Turns cell codes into characters and characters into UTF-8 bytes. The cell methods test a code
 * before converting it, because it may be a grapheme index instead of a scalar, and the string
 * encoder appends the result of the single-character one.
 */
#include "Tessaly/screen/CharData.h"

namespace Tessaly {

char32_t CharData::getCharacter() const {
    return isUnicodeScalar(code) ? static_cast<char32_t>(code) : U' ';
}

std::string CharData::debugDescription() const {
    std::string out = "CharData: " + std::to_string(code) + " ";
    if (isUnicodeScalar(code))
        out += utf8Encode(static_cast<char32_t>(code));
    else
        out += "?";
    return out;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
std::string utf8Encode(char32_t c) {
    std::string out;
    if (!isUnicodeScalar(c)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string utf8Encode(std::u32string_view text) {
    std::string out;
    // One byte per character is the minimum, so non-ASCII text may still grow the string.
    out.reserve(text.size());
    for (char32_t c : text) out += utf8Encode(c);
    return out;
}

}  // namespace Tessaly
