/*
 * Checks how many columns a code point takes, the tables and searches behind that and other
 * character properties, and which cell a combining mark would join. The table tests compare
 * lookups with fixed answers and share no state. The last test needs a screen, so a small fixture
 * ties a buffer of ten columns and three rows to its modes and writes cells through the cursor.
 * Its steps build on one another: each expected target depends on the cursor moves and prints
 * before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/CombiningTarget.h"
#include "Tessaly/unicode/UnicodeTables.h"
#include "Tessaly/unicode/UnicodeUtil.h"

using namespace Tessaly;
namespace UT = Tessaly::UnicodeTables;

TEST(UnicodeWidthTests, WidthOfScalars) {
    // The rows include both sides of several borders: U+115F is 2 and U+1160 is 0, U+3FFFD is 2
    // and U+3FFFE is 1. NUL gives 0 while the other controls listed give -1, so a caller must not
    // add widths up without checking the sign.
    const std::vector<std::pair<char32_t, int>> cases = {
        {0x0000, 0},  {0x0007, -1}, {0x001F, -1}, {0x007F, -1}, {0x0085, -1}, {0x009F, -1},
        {0x0020, 1},  {0x0041, 1},  {0x00A0, 1},  {0x00AD, 1},  {0x200B, 0},  {0xFEFF, 0},
        {0x2028, 0},  {0x2029, 0},  {0x0301, 0},  {0x0903, 0},  {0x20DD, 0},  {0x1100, 2},
        {0x115F, 2},  {0x1160, 0},  {0x11FF, 0},  {0xAC00, 2},  {0xD7B0, 0},  {0xD7FF, 0},
        {0x1F600, 2}, {0x1F3FB, 0}, {0x1F3FF, 0}, {0x1F1E6, 2}, {0x1F1FF, 2}, {0xE000, 1},
        {0x20000, 2}, {0x3FFFD, 2}, {0x3FFFE, 1}, {0x3000, 2},  {0xFF01, 2},  {0xFF3E, 2},
        {0xFF40, 2},  {0xFFE3, 2},  {0x005E, 1},  {0x02C2, 1},  {0x200D, 0},  {0xFE0F, 0},
        {0x4E00, 2},  {0x0378, 1},  {0x10FFFF, 1},
        // New in Unicode 16: the tables are newer than the system's ICU.
        {0x1FAE9, 2},
    };
    for (const auto& [rune, width] : cases) EXPECT_EQ(UnicodeUtil::computeColumnWidth(rune), width) << std::hex << uint32_t(rune);
}

TEST(UnicodeWidthTests, LowPlaneTableMatchesTheRules) {
    const auto& low = UnicodeUtil::lowPlaneWidths();
    // The precomputed table has to agree with the rules for each of its 8,192 code points. ASSERT
    // stops at the first mismatch instead of printing thousands.
    for (char32_t c = 0; c < 8192; c++) ASSERT_EQ(low[c], UnicodeUtil::computeColumnWidth(c)) << std::hex << uint32_t(c);
    // U+1160 lies below 8,192 and U+1F600 above it, so columnWidth is tried both inside and
    // outside the range of the low table.
    EXPECT_EQ(UnicodeUtil::columnWidth(0x1160), 0);
    EXPECT_EQ(UnicodeUtil::columnWidth(0x1F600), 2);
}

TEST(UnicodeWidthTests, Utf8LeadByteClasses) {
    // The bytes sit at the borders between classes. 0xC1 and 0xF5 can't begin valid UTF-8 and
    // share their class with the continuation byte 0x80. 0xE0, 0xED, 0xF0 and 0xF4 each differ
    // from their neighbours because UTF-8 narrows the range of their second byte.
    const std::vector<std::pair<int, uint8_t>> cases = {
        {0x00, 0xF0}, {0x7F, 0xF0}, {0x80, 0xF1}, {0xC1, 0xF1}, {0xC2, 0x02}, {0xDF, 0x02}, {0xE0, 0x13},
        {0xE1, 0x03}, {0xEC, 0x03}, {0xED, 0x23}, {0xEE, 0x03}, {0xEF, 0x03}, {0xF0, 0x34}, {0xF1, 0x04},
        {0xF3, 0x04}, {0xF4, 0x44}, {0xF5, 0xF1}, {0xFF, 0xF1}};
    for (const auto& [byte, cls] : cases) EXPECT_EQ(UnicodeUtil::first()[byte], cls) << std::hex << byte;
}

TEST(UnicodeWidthTests, RangeSearch) {
    // Both ends of a range belong to it, so {30, 30} holds one value: 30 hits while 21 and 35 fall
    // in the gaps.
    const std::vector<UnicodeUtil::LH> table = {{10, 20}, {30, 30}, {40, 50}};
    const std::vector<std::pair<uint32_t, int>> cases = {{9, 0},  {10, 1}, {20, 1}, {21, 0}, {30, 1},
                                                         {35, 0}, {40, 1}, {50, 1}, {51, 0}};
    // The last argument is the highest index to search, not the count: 2 covers these three
    // ranges, and 1 below leaves out {40, 50}, so 45 misses.
    for (const auto& [v, hit] : cases) EXPECT_EQ(UnicodeUtil::bisearch(v, table, 2), hit) << v;
    EXPECT_EQ(UnicodeUtil::bisearch(45, table, 1), 0) << "ranges past max are not searched";

    const auto wide = UnicodeUtil::wideTable();
    EXPECT_EQ(wide.front().lo, 0x1100u);
    EXPECT_EQ(wide.back().lo, 0x30000u);
    EXPECT_EQ(wide.back().hi, 0x3FFFDu);
    // The + 1 also rejects ranges that merely touch: {1, 5} followed by {6, 9} fails, as 6 is not
    // below 6, and must be stored as one range.
    for (size_t i = 1; i < wide.size(); i++) EXPECT_LT(wide[i - 1].hi + 1, wide[i].lo) << "sorted, disjoint, merged";
}

TEST(UnicodeWidthTests, TextPresentationOfEmoji) {
    using P = UnicodeUtil;
    // '#' can take a variation selector, as checked further down, yet it does not count as
    // preferring text; the two questions have separate answers.
    EXPECT_FALSE(P::prefersTextPresentation(U"\u0023"));
    EXPECT_FALSE(P::prefersTextPresentation(U"\u00A9"));
    EXPECT_FALSE(P::prefersTextPresentation(U"A"));
    EXPECT_FALSE(P::prefersTextPresentation(U"\U0001F600"));
    EXPECT_TRUE(P::prefersTextPresentation(U"\u2764"));
    // A sequence that already carries U+FE0F has made its choice, so it is no longer reported as
    // text.
    EXPECT_FALSE(P::prefersTextPresentation(U"\u2764\uFE0F"));
    EXPECT_EQ(P::textPresentationAdjusted(U"\u263A"), U"\u263A\uFE0E");
    EXPECT_EQ(P::textPresentationAdjusted(U"A"), U"A");

    // Bases of variation sequences: the heart takes U+FE0F, a letter does not.
    EXPECT_TRUE(P::isEmojiVariationBase(0x2764));
    EXPECT_TRUE(P::isEmojiVariationBase(0x0023));
    EXPECT_FALSE(P::isEmojiVariationBase(0x0041));
    EXPECT_EQ(P::emojiVariationBases().size(), 183u);
}

TEST(UnicodeWidthTests, PropertiesForBidiShapingAndClusters) {
    EXPECT_EQ(UT::explicitJoiningType(0x0628), UT::JoiningType::D);
    EXPECT_EQ(UT::explicitJoiningType(0x0627), UT::JoiningType::R);
    EXPECT_EQ(UT::explicitJoiningType(0x200D), UT::JoiningType::C);
    EXPECT_EQ(UT::explicitJoiningType(0x0041), std::nullopt);
    EXPECT_EQ(UT::mirrorOf(0x28), 0x29u);
    EXPECT_EQ(UT::mirrorOf(0x29), 0x28u);
    EXPECT_EQ(UT::mirrorOf(0x41), std::nullopt);
    // Mirroring has to work both ways: whatever a pair maps to must map back to where it came
    // from.
    for (const auto& pair : UT::mirrorPairs()) EXPECT_EQ(UT::mirrorOf(pair.to), pair.from);

    const auto* hamza = UT::arabicFormsOf(0x0621);
    ASSERT_TRUE(hamza);
    // Hamza does not join, so its final form repeats the isolated one and 0 marks the missing
    // initial form. A caller must test for 0 before drawing a form.
    EXPECT_EQ(hamza->final, hamza->isolated);
    EXPECT_EQ(hamza->initial, 0u);
    const auto* beh = UT::arabicFormsOf(0x0628);
    ASSERT_TRUE(beh);
    EXPECT_EQ(beh->isolated, 0xFE8Fu);
    EXPECT_EQ(beh->final, 0xFE90u);
    EXPECT_EQ(beh->initial, 0xFE91u);
    EXPECT_EQ(beh->medial, 0xFE92u);
    EXPECT_EQ(UT::arabicFormsOf(0x0041), nullptr);

    EXPECT_EQ(UT::properties(0x05D0).bidiClass, UT::BidiClass::R);
    EXPECT_EQ(UT::properties(0x0627).bidiClass, UT::BidiClass::AL);
    EXPECT_EQ(UT::properties(0x05C8).bidiClass, UT::BidiClass::R) << "unassigned Hebrew defaults to R";
    EXPECT_EQ(UT::properties(0x0031).bidiClass, UT::BidiClass::EN);
    EXPECT_EQ(UT::properties(0x0301).canonicalCombiningClass, 230);
    EXPECT_EQ(UT::properties(0x200D).graphemeBreak, UT::GraphemeBreak::ZWJ);
    EXPECT_EQ(UT::properties(0x1F1E6).graphemeBreak, UT::GraphemeBreak::Regional_Indicator);
    EXPECT_TRUE(UT::properties(0x1F600).has(UT::flagExtendedPictographic));
    EXPECT_TRUE(UT::properties(0x1F3FB).has(UT::flagEmojiModifier));
    EXPECT_TRUE(UT::properties(0x0041).has(UT::flagAlphabetic));
    EXPECT_EQ(UT::properties(0x094D).indicConjunctBreak, UT::IndicConjunctBreak::Linker);
    // U+110000 is one past the last code point; the lookup must answer "unassigned" for it and not
    // index past its data.
    EXPECT_EQ(UT::properties(0x110000).generalCategory, UT::GeneralCategory::Cn);
}

namespace {

struct Screen {
    ScreenModes modes{.wraparound = true};
    Buffer buffer{10, 3, 8, std::nullopt, {}};
    Screen() {
        buffer.fillViewportRows();
        // An empty hook is enough: the test moves the cursor before printing again after a pending
        // wrap, so nothing ever scrolls.
        buffer.scroll = [](bool) {};
        buffer.readModesFrom(&modes);
    }
    // The caller gives the width and nothing here computes it, so it must match the character for
    // the cursor to land where the test expects.
    void print(char32_t c, int8_t width) {
        CharData cell;
        cell.code = static_cast<int32_t>(c);
        cell.width = width;
        buffer.insertCharacter(cell, nullptr);
    }
};

}  // namespace

TEST(UnicodeWidthTests, CombiningTargetIsTheCellBeforeTheCursor) {
    Screen s;
    EXPECT_EQ(combiningTarget(s.buffer), std::nullopt) << "column 0";

    s.print('a', 1);
    EXPECT_EQ(combiningTarget(s.buffer), (CombiningTarget{0, 0}));

    // Columns 1 to 3 stay blank. The wide character fills 4 and 5, and the target is its first
    // cell, 4, not the half directly before the cursor.
    s.buffer.setX(4);
    s.print(0x4E00, 2);  // columns 4-5
    EXPECT_EQ(s.buffer.x(), 6);
    EXPECT_EQ(combiningTarget(s.buffer), (CombiningTarget{0, 4}));

    // Column 2 was never printed to, so there is no character for a mark to join and the search
    // does not go further left to 'a'.
    s.buffer.setX(3);  // after a blank cell
    EXPECT_EQ(combiningTarget(s.buffer), std::nullopt);

    // Pending wrap looks at the last column; a later row reports its absolute row.
    s.buffer.setY(1);
    // Two narrow cells fill columns 8 and 9 of ten, which leaves x at 10, one past the last
    // column, until something else is printed.
    s.buffer.setX(8);
    s.print('z', 1);
    s.print('y', 1);
    EXPECT_EQ(s.buffer.x(), 10);
    EXPECT_EQ(combiningTarget(s.buffer), (CombiningTarget{1, 9}));

    // A wide character in the last two columns is found from the pending wrap.
    s.buffer.setY(2);
    // The cursor ends at 10 again, but column 9 is only the right half, so the target steps back
    // to 8.
    s.buffer.setX(8);
    s.print(0x1F600, 2);
    EXPECT_EQ(s.buffer.x(), 10);
    EXPECT_EQ(combiningTarget(s.buffer), (CombiningTarget{2, 8}));
}
