/*
 * Checks how a placeholder character in a text cell leads to a part of an image. Decoding takes
 * the cell's text, colours and position, and optionally the cell before it: diacritics give the
 * row, the column and the high byte of the image id, colours give the ids, and missing diacritics
 * may be filled in from the previous cell. The last test takes decoded cells as given and checks
 * which stored virtual placement each one selects.
 */
#include <gtest/gtest.h>

#include "Tessaly/graphics/KittyPlaceholder.h"

using namespace Tessaly;

namespace {

using Cell = KittyPlaceholderCell;
const char32_t P = KittyPlaceholder::character;

// The foreground carries the image id and the underline colour the placement id.
Attribute colours(Attribute::Color fg, std::optional<Attribute::Color> underline = std::nullopt) {
    Attribute a = Attribute::defaultAttribute();
    a.fg = fg;
    a.underlineColor = underline;
    return a;
}

// By default the cell has image id 1, sits at row 0 and column 0, and has no cell before it to
// continue.
std::optional<Cell> decode(const std::u32string& text, const Attribute& a = colours(Attribute::Color::ansi256(1)),
                           int64_t row = 0, int64_t col = 0, std::optional<Cell> prev = std::nullopt,
                           std::optional<Attribute> prevAttr = std::nullopt) {
    return KittyPlaceholderDecoder::decode(text, a, row, col, prev, prevAttr);
}

TEST(KittyPlaceholderTest, Table) {
    // A diacritic stands for its index in this table, from 0 to 296; diacriticIndex is the way
    // back.
    const auto& d = KittyPlaceholder::diacritics();
    EXPECT_EQ(d.front(), 0x0305u);
    EXPECT_EQ(d[5], 0x033Du);
    EXPECT_EQ(d.back(), 0x1D244u);
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
    EXPECT_EQ(KittyPlaceholder::diacriticIndex().at(0x1D244), 296);
}

TEST(KittyPlaceholderTest, Diacritics) {
    // Other base characters are not placeholders, whatever diacritics follow.
    EXPECT_FALSE(decode(U"a\u0305"));
    // The first diacritic is the row and the second the column; here indexes 0 and 1.
    auto c = decode({P, 0x0305, 0x030D});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->placeholderRow, 0);
    EXPECT_EQ(c->placeholderCol, 1);
    EXPECT_EQ(c->msb, 0);
    c = decode({P, 0x0305, 0x0305, 0x030E});
    EXPECT_EQ(c->msb, 2);
    // The third diacritic goes above the 24 bits of the colour: 2 * 16777216 plus the 1 from the
    // foreground.
    EXPECT_EQ(c->imageId, 2u * 16777216u + 1u);
    c = decode({P, 0x0305, 0x0305, 0x1D244});
    EXPECT_EQ(c->msb, 296);
    // The id has only eight bits for it, so 296 is held at 255 instead of wrapping to 40.
    EXPECT_EQ(c->imageId >> 24, 255u);
    c = decode({P, U'A', 0x0305});  // unknown scalars are skipped
    EXPECT_EQ(c->placeholderRow, 0);
    EXPECT_EQ(c->placeholderCol, 0);
}

TEST(KittyPlaceholderTest, ContinuesTheCellBefore) {
    const Attribute a = colours(Attribute::Color::trueColor(1, 2, 3), Attribute::Color::trueColor(0, 0, 7));
    // The previous cell is at row 3, column 4, and shows image row 2, column 5, with a high byte
    // of 1. Its ids match the colours above: 1 * 65536 + 2 * 256 + 3 = 66051, and 7.
    const Cell prev{3, 4, 66051, 7, 2, 5, 1};
    // Right after prev and with the same colours, a bare placeholder takes over the row and high
    // byte and moves one column on, to 6.
    auto c = decode({P}, a, 3, 5, prev, a);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->imageId, 66051u + 16777216u);
    EXPECT_EQ(c->placementId, 7u);
    EXPECT_EQ((std::tuple{c->placeholderRow, c->placeholderCol, c->msb}), (std::tuple{2, 6, 1}));
    // Another row, another column or other colours start afresh.
    for (auto [row, col, attr] : {std::tuple{4, 5, a}, std::tuple{3, 6, a},
                                  std::tuple{3, 5, colours(Attribute::Color::trueColor(1, 2, 3))}}) {
        auto fresh = decode({P}, attr, row, col, prev, a);
        EXPECT_EQ((std::tuple{fresh->placeholderRow, fresh->placeholderCol, fresh->msb}), (std::tuple{0, 0, 0}));
    }
    // A row diacritic continues the column only on the same placeholder row.
    EXPECT_EQ(decode({P, 0x030E}, a, 3, 5, prev, a)->placeholderCol, 6);  // value 2
    // Row 0 is not the previous cell's row 2, so the column starts again at 0.
    EXPECT_EQ(decode({P, 0x0305}, a, 3, 5, prev, a)->placeholderCol, 0);
    // Row and column: msb only from a cell right before in the image too.
    EXPECT_EQ(decode({P, 0x030E, 0x0312}, a, 3, 5, prev, a)->msb, 0);  // column 4, not 6
    // Column 6 directly follows the previous cell's 5, so the high byte carries over.
    const char32_t six = KittyPlaceholder::diacritics()[6];
    EXPECT_EQ(decode({P, 0x030E, six}, a, 3, 5, prev, a)->msb, 1);
}

TEST(KittyPlaceholderTest, IdsFromColours) {
    // A palette colour gives its index as the id, while a true colour gives its 24 bits with red
    // highest.
    EXPECT_EQ(decode({P}, colours(Attribute::Color::ansi256(42)))->imageId, 42u);
    EXPECT_EQ(decode({P}, colours(Attribute::Color::trueColor(1, 2, 3)))->imageId, 66051u);
    // The default colour names no image and gives 0.
    EXPECT_EQ(decode({P}, colours(Attribute::Color::defaultColor()))->imageId, 0u);
    EXPECT_EQ(decode({P}, colours(Attribute::Color::ansi256(1), Attribute::Color::ansi256(9)))->placementId, 9u);
    EXPECT_EQ(decode({P}, colours(Attribute::Color::ansi256(1)))->placementId, 0u);
}

}  // namespace

// A placeholder without a placement id shows the lowest id whose grid holds
// it; a named one only its own; other buffers' and real placements never.
TEST(KittyPlaceholderTest, VirtualPlacementsInPlacementIdOrder) {
    using namespace Tessaly;
    KittyGraphicsState state;
    // Writes records straight into the state, so no command or buffer is involved.
    auto place = [&](uint32_t image, uint32_t placement, int64_t cols, int64_t rows, bool isVirtual = true,
                     bool alternate = false) {
        KittyPlacementRecord r;
        r.imageId = image;
        r.placementId = placement;
        r.cols = cols;
        r.rows = rows;
        r.isVirtual = isVirtual;
        r.isAlternateBuffer = alternate;
        state.placementsByKey[{image, placement}] = r;
    };
    // Placement 9 goes in before 3, so the ascending order checked below is not the order of
    // insertion.
    place(7, 9, 4, 4);
    place(7, 3, 2, 2);
    // This one and the next have lower ids and larger grids than the others, so either would be
    // chosen for an unnamed cell if it were not filtered out.
    place(7, 1, 8, 8, false);
    place(7, 2, 8, 8, true, true);
    const auto placements = kittyVirtualPlacements(state, false);
    ASSERT_EQ(placements.at(7).size(), 2u);
    EXPECT_EQ(placements.at(7)[0].placementId, 3u);
    auto cell = [](uint32_t placement, int64_t row, int64_t col) {
        KittyPlaceholderCell c;
        c.imageId = 7;
        c.placementId = placement;
        c.placeholderRow = row;
        c.placeholderCol = col;
        return c;
    };
    struct Case {
        KittyPlaceholderCell cell;
        std::optional<uint32_t> shown;
    } cases[] = {
        {cell(0, 1, 1), 3},             // both hold it: the lower id
        {cell(0, 3, 1), 9},             // only the larger grid holds it
        {cell(9, 0, 0), 9},             // named
        {cell(0, 5, 0), std::nullopt},  // outside every grid
        {cell(2, 0, 0), std::nullopt},  // the other buffer's
        {cell(1, 0, 0), std::nullopt},  // not virtual
    };
    // The grids count from 0: row 1, column 1 is inside the 2 by 2 grid of placement 3, while row
    // 3 fits only the 4 by 4 grid of placement 9.
    for (const auto& c : cases) {
        const auto* found = kittyPlacementFor(placements, c.cell);
        EXPECT_EQ(found ? std::optional(found->placementId) : std::nullopt, c.shown)
            << c.cell.placementId << " " << c.cell.placeholderRow << "," << c.cell.placeholderCol;
    }
    KittyPlaceholderCell other = cell(0, 0, 0);
    other.imageId = 8;
    // An image without virtual placements gives a null pointer.
    EXPECT_EQ(kittyPlacementFor(placements, other), nullptr);
    // Asked for the alternate buffer, the same state yields only placement 2.
    EXPECT_TRUE(kittyVirtualPlacements(state, true).at(7).size() == 1);
}
