/*
 * Validates, repairs, normalises and compares UTF-8 text, and decodes percent escapes. Comparison
 * tries the cheap answers first, equal bytes and then pure ASCII, before it decomposes both sides
 * through ICU. Normalisation depends on the validity check, since ICU's conversion would replace
 * bad bytes and so lose the difference between two invalid texts.
 */
#include "VelmarCore/Text.h"

#include <cstdint>
#include <cstring>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace VelmarCore {
bool isASCII(std::string_view text) {
    for (unsigned char c : text) if (c >= 0x80) return false;
    return true;
}

namespace {

std::string normalize(std::string_view text, bool compose) {
    // ASCII is the same in both forms, so it needs no ICU work. Invalid text must leave here,
    // before fromUTF8 turns its bad bytes into U+FFFD.
    if (isASCII(text) || !isValidUTF8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = compose ? icu::Normalizer2::getNFCInstance(status)
                                        : icu::Normalizer2::getNFDInstance(status);
    // Without normalisation data the text comes back unchanged, and comparison falls back to the
    // bytes.
    if (U_FAILURE(status) || n == nullptr) return std::string(text);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString result = n->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            // Copying avoids an unaligned read through a wider pointer.
            std::memcpy(&word, s + i, 8);
            // A set top bit marks a non-ASCII byte somewhere in the eight; the code below then
            // steps to it one byte at a time.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The text may end exactly with a run, as 16 ASCII bytes do, and s[i] would then lie past
        // the end.
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range rules out overlong forms, surrogates and
        // values past U+10FFFF.
        std::size_t length;
        // The usual continuation range, narrowed for four lead bytes. ED A0 80 would encode the
        // surrogate U+D800, and the limit 9F after ED refuses it.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        else return false;
        // Must precede the reads below: a sequence cut off by the end of the text is invalid.
        if (i + length > n) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

std::string replacingInvalidUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves `i` past one sequence and sets `c` negative if it is ill-formed; `start` lets
        // valid bytes be copied as they are.
        U8_NEXT(s, i, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string canonicalDecomposition(std::string_view text) { return normalize(text, false); }
std::string canonicalComposition(std::string_view text) { return normalize(text, true); }

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Both must be ASCII to decide here: the Kelvin sign U+212A is not ASCII, yet decomposes to
    // the letter K.
    if (isASCII(a) && isASCII(b)) return false;
    return canonicalDecomposition(a) == canonicalDecomposition(b);
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escapes; a malformed one is kept (lenient) or fails the whole.
std::optional<std::string> decodeEscapes(std::string_view text, bool lenient) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so a final "%4" is malformed.
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
            if (!lenient) return std::nullopt;
            // Keeps just the percent sign and goes on with the next byte, so "%%41" becomes "%A".
            out += text[i];
            continue;
        }
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        // The loop's own step passes the third byte. Output is not decoded again: "%2541" gives
        // "%41".
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) { return decodeEscapes(text, false); }

// Dereferencing is sound because lenient decoding has no path that returns nothing.
std::string percentDecodedLeniently(std::string_view text) { return *decodeEscapes(text, true); }

}  // namespace VelmarCore
