/*
 * Answers how many cells a scalar takes, which scalars are emoji bases or default to text, and
 * whether bytes are valid UTF-8. Widths come from one rule function that reads the character
 * properties and searches a sorted range table. The width tables are filled from that function on
 * first use and kept for the life of the process, so a changed rule reaches them all.
 */
#include "Tessaly/unicode/UnicodeUtil.h"

#include "Tessaly/unicode/UnicodeTables.h"

namespace Tessaly {

namespace {

using UnicodeTables::GeneralCategory;

// The cast below views the table entries as LH without copying, so both structs must hold the low
// and high bound in the same order. This check covers their size alone.
static_assert(sizeof(UnicodeUtil::LH) == sizeof(UnicodeTables::Range));

std::span<const UnicodeUtil::LH> asLH(std::span<const UnicodeTables::Range> r) {
    return {reinterpret_cast<const UnicodeUtil::LH*>(r.data()), r.size()};
}

}  // namespace

std::span<const UnicodeUtil::LH> UnicodeUtil::wideTable() { return asLH(UnicodeTables::wideRanges()); }

std::span<const UnicodeUtil::LH> UnicodeUtil::emojiVariationBases() {
    return asLH(UnicodeTables::emojiVariationBases());
}

bool UnicodeUtil::isEmojiVariationBase(char32_t rune) {
    const auto t = emojiVariationBases();
    return bisearch(rune, t, t.size() - 1) == 1;
}

// Binary search over inclusive ranges that must be sorted and not overlap. max is the last index,
// not the count, and the table must not be empty, since its first entry is read straight away.
int UnicodeUtil::bisearch(uint32_t rune, std::span<const LH> table, size_t max) {
    if (rune < table[0].lo || rune > table[max].hi) return 0;
    size_t lo = 0, hi = max + 1;  // window [lo, hi)
    while (lo < hi) {
        // With lo < hi, mid stays inside the half-open window and hi is at least 1, so the
        // unsigned arithmetic cannot wrap.
        const size_t mid = (lo + hi - 1) / 2;
        if (rune > table[mid].hi)
            lo = mid + 1;
        else if (rune >= table[mid].lo)
            return 1;
        else
            hi = mid;
    }
    return 0;
}

int UnicodeUtil::computeColumnWidth(char32_t rune) {
    if (rune == 0) return 0;
    if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) return -1;
    if (rune < 0x7F) return 1;
    // The category is tested before the wide table, so a combining mark inside a wide range still
    // gets 0. Sk symbols not named below fall through to the later rules.
    const auto gc = UnicodeTables::properties(rune).generalCategory;
    switch (gc) {
    case GeneralCategory::Mn:
    case GeneralCategory::Mc:
    case GeneralCategory::Me: return 0;
    case GeneralCategory::Sk:
        if (rune == 0xFF3E || rune == 0xFF40 || rune == 0xFFE3) return 2;
        if (rune >= 0x1F3FB && rune <= 0x1F3FF) return 0;
        break;
    case GeneralCategory::Zl:
    case GeneralCategory::Zp: return 0;
    case GeneralCategory::Cf: return rune == 0x00AD ? 1 : 0;
    default: break;
    }
    // Hangul vowels and final consonants join the leading consonant's cell, so they add no width.
    if ((rune >= 0x1160 && rune <= 0x11FF) || (rune >= 0xD7B0 && rune <= 0xD7FF)) return 0;
    if (rune >= 0x1F1E6 && rune <= 0x1F1FF) return 2;
    const auto wide = wideTable();
    if (bisearch(rune, wide, wide.size() - 1)) return 2;
    return 1;
}

const std::array<int8_t, 8192>& UnicodeUtil::lowPlaneWidths() {
    static const std::array<int8_t, 8192> table = [] {
        std::array<int8_t, 8192> t{};
        for (char32_t c = 0; c < 8192; c++) t[c] = static_cast<int8_t>(computeColumnWidth(c));
        return t;
    }();
    return table;
}

const std::array<int8_t, 0x10000>& UnicodeUtil::bmpWidths() {
    static const std::array<int8_t, 0x10000> table = [] {
        std::array<int8_t, 0x10000> t{};
        // Calls computeColumnWidth, not columnWidth: the latter reads this very table and would
        // re-enter its initialisation.
        for (char32_t c = 0; c < 0x10000; c++) t[c] = static_cast<int8_t>(c < 8192 ? lowPlaneWidths()[c] : computeColumnWidth(c));
        return t;
    }();
    return table;
}

const std::array<int8_t, 0x10000>& UnicodeUtil::supplementaryWidths() {
    static const std::array<int8_t, 0x10000> table = [] {
        std::array<int8_t, 0x10000> t{};
        for (char32_t c = 0; c < 0x10000; c++) t[c] = static_cast<int8_t>(computeColumnWidth(0x10000 + c));
        return t;
    }();
    return table;
}

const std::array<uint8_t, 256>& UnicodeUtil::first() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int b = 0; b < 256; b++) {
            uint8_t v;
            // The order of tests matters: E0, ED, F0 and F4 restrict their second byte and need
            // classes of their own, so E1 gives 0x03 but ED gives 0x23. F0 marks ASCII and F1 a
            // byte that cannot lead.
            if (b < 0x80) v = 0xF0;
            else if (b < 0xC2 || b >= 0xF5) v = 0xF1;
            else if (b < 0xE0) v = 0x02;
            else if (b == 0xE0) v = 0x13;
            else if (b == 0xED) v = 0x23;
            else if (b < 0xF0) v = 0x03;
            else if (b == 0xF0) v = 0x34;
            else if (b < 0xF4) v = 0x04;
            else v = 0x44;
            t[b] = v;
        }
        return t;
    }();
    return table;
}

bool UnicodeUtil::prefersTextPresentation(std::u32string_view character) {
    if (character.size() != 1 || character[0] <= 0xFF) return false;
    const auto& p = UnicodeTables::properties(character[0]);
    return p.has(UnicodeTables::flagEmoji) && !p.has(UnicodeTables::flagEmojiPresentation);
}

std::u32string UnicodeUtil::textPresentationAdjusted(std::u32string_view character) {
    std::u32string out(character);
    if (prefersTextPresentation(character)) out += U'\uFE0E';
    return out;
}

bool UnicodeUtil::isValidUtf8(std::span<const uint8_t> data) {
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t b = data[i];
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // Checks for a truncated tail before the loop below reads the continuation bytes.
        if (n == 0 || i + n > data.size()) return false;
        uint32_t v = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return false;
            v = (v << 6) | (data[i + k] & 0x3F);
        }
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // The bit patterns alone would let C0 80 through as 0; the minimum for two bytes, 0x80,
        // rejects it. ED A0 80 decodes to the surrogate D800 and fails too.
        if (v < minimum[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

}  // namespace Tessaly
