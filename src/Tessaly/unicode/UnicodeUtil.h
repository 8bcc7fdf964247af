#pragma once
// Cell widths of Unicode scalars and emoji presentation. Widths are fixed
// rules over the character properties; they never depend on the font.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Tessaly {

struct UnicodeUtil {
    struct LH {
        uint32_t lo;
        uint32_t hi;
    };

    // -1 control (not printable), 0 no cell of its own, 1 normal, 2 wide.
    static int computeColumnWidth(char32_t rune);

    // The width of any scalar: one table read in the first two planes
    // (emoji live in the second), the rules above.
    static int columnWidth(char32_t rune) {
        if (rune < 0x10000) return bmpWidths()[rune];
        if (rune < 0x20000) return supplementaryWidths()[rune - 0x10000];
        return computeColumnWidth(rune);
    }
    // The widths of the whole Basic Multilingual Plane, made once.
    static const std::array<int8_t, 0x10000>& bmpWidths();
    // The widths of U+10000...U+1FFFF, made once.
    static const std::array<int8_t, 0x10000>& supplementaryWidths();

    // Well-formed UTF-8: no overlong forms, surrogates or scalars past U+10FFFF.
    static bool isValidUtf8(std::span<const uint8_t> data);

    // 1 when value lies in one of table[0...max], else 0.
    static int bisearch(uint32_t rune, std::span<const LH> table, size_t max);

    // Scalars whose East Asian Width is W or F.
    static std::span<const LH> wideTable();
    // Scalars that have emoji variation sequences (U+FE0E / U+FE0F).
    static std::span<const LH> emojiVariationBases();
    static bool isEmojiVariationBase(char32_t rune);

    static const std::array<int8_t, 8192>& lowPlaneWidths();
    // UTF-8 lead-byte classes: low nibble the length, high nibble the range
    // of the second byte.
    static const std::array<uint8_t, 256>& first();

    // One scalar above U+00FF that is an emoji whose default presentation is text.
    static bool prefersTextPresentation(std::u32string_view character);
    // The character followed by U+FE0E when it prefers text presentation.
    static std::u32string textPresentationAdjusted(std::u32string_view character);
};

}  // namespace Tessaly
