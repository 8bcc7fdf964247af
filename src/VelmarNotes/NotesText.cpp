/*
 * Trims, classifies and rewrites UTF-8 text with ICU's character data. The rewriting functions cut
 * text into grapheme clusters and judge each by its first scalar, so a letter with its combining
 * marks is kept or dropped as a whole. File-name stems and heading anchors are both lower-cased
 * first but treat punctuation differently: a stem turns it into a dash, an anchor drops it.
 */
#include "VelmarNotes/NotesText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

#include "VelmarCore/TextRules.h"

namespace VelmarNotes {
namespace {

// The tab is named because its category is control, not space separator. A no-break space counts,
// a line feed does not.
bool isSpaceOrTab(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// The grapheme clusters of valid UTF-8 text, as byte ranges.
std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (ut) utext_close(ut);
        for (std::size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
        return out;
    }
    it->setText(ut, status);
    int32_t begin = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; begin = end, end = it->next())
        out.push_back(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    utext_close(ut);
    return out;
}

// The cluster must not be empty, as the first byte is read without a check. Malformed bytes give
// U+FFFD, which is neither a letter, a number nor white space.
char32_t firstScalar(std::string_view cluster) {
    const auto* s = reinterpret_cast<const uint8_t*>(cluster.data());
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<int32_t>(cluster.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The numeric type takes in more than decimal digits: "½" and "²" count as numbers too.
bool isLetterOrNumber(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return (U_GET_GC_MASK(u) & U_GC_L_MASK) != 0 || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

// Trims by whole scalars from both ends and stops at malformed bytes. Text made up of blanks alone
// leaves begin at the end, so the second loop does not run and the view is empty.
std::string_view trimmingSpacesAndTabs(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isSpaceOrTab(static_cast<char32_t>(c))) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !isSpaceOrTab(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool containsControlOrFormat(std::string_view text) {
    return VelmarCore::containsScalar(text, VelmarCore::isControlOrFormat);
}

std::string lettersAndNumbers(std::string_view text) {
    std::string out;
    for (auto cluster : graphemes(text)) {
        if (isLetterOrNumber(firstScalar(cluster)))
            out += cluster;
        else
            out += '-';
    }
    return out;
}

// "Plan: Q3 / 2024" becomes "plan--q3---2024", and joining the non-empty pieces gives
// "plan-q3-2024". A title such as "!!!" leaves no pieces and falls back to "note".
std::string titleStem(std::string_view title) {
    const std::string dashed = lettersAndNumbers(VelmarCore::lowercased(title));
    std::string joined;
    std::size_t start = 0;
    while (start <= dashed.size()) {
        std::size_t end = dashed.find('-', start);
        if (end == std::string::npos) end = dashed.size();
        if (end > start) {
            if (!joined.empty()) joined += '-';
            joined.append(dashed, start, end - start);
        }
        start = end + 1;
    }
    std::string stem = VelmarCore::graphemePrefix(joined, 50).first;
    return stem.empty() ? "note" : stem;
}

std::string anchorText(std::string_view heading) {
    std::string out;
    bool pendingDash = false;
    // Kept in a variable because the clusters are views into it.
    const std::string lower = VelmarCore::lowercased(heading);
    for (auto cluster : graphemes(lower)) {
        const char32_t c = firstScalar(cluster);
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
            // The dash is held back until another kept character follows, so white space at either
            // end adds none. "A & B" gives "a-b": the "&" is dropped and both spaces share one
            // dash.
            pendingDash = !out.empty();
            continue;
        }
        if (!isLetterOrNumber(c) && c != U'-' && c != U'_') continue;
        if (pendingDash) out += '-';
        pendingDash = false;
        out += cluster;
    }
    return out;
}

}  // namespace VelmarNotes
