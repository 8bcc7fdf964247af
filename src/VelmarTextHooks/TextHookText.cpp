/*
 * Converts between UTF-8 and UTF-16 through ICU and computes the bounded slice of text to search
 * around an offset, moving an edge outwards where it would split a surrogate pair.
 */
#include "VelmarTextHooks/TextHookText.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace VelmarTextHooks {

std::u16string utf16(std::string_view text) {
    const auto converted = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(converted.getBuffer(), static_cast<std::size_t>(converted.length()));
}

std::string utf8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

namespace {
bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

TextRange textHookSearchWindow(std::u16string_view text, std::int64_t offset) {
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t start = std::max<std::int64_t>(offset - 4096, 0);
    // The first test guarantees that start - 1 exists. With offset 5000 the start is 904, or 903
    // when a pair occupies 903 and 904.
    if (offset - 4096 >= 1 && isLow(text[start]) && isHigh(text[start - 1])) --start;
    std::int64_t end = std::min<std::int64_t>(offset + 4097, length);
    // At the text's end there is no unit to read at end, hence the check against length.
    if (end >= 1 && end < length && isLow(text[end]) && isHigh(text[end - 1])) ++end;
    return {start, end - start};
}

}  // namespace VelmarTextHooks
