/*
 * Checks how rows with right-to-left text are ordered, shaped and mirrored for display, and how
 * the results are cached. Tests write scalars into a small Buffer through Rows, ask TerminalBidi
 * for a row layout or a paragraph result, and compare column maps and display strings. They share
 * one static cache, which the fixture empties before each test; the tests that check entry counts
 * depend on that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/bidi/TerminalBidi.h"

using namespace Tessaly;

namespace {

using Cell = TerminalBidi::Cell;

// One cache for the rows of a test, as a terminal context has one.
TerminalBidi::LayoutCache& testCache() {
    static TerminalBidi::LayoutCache cache;
    return cache;
}

// A buffer whose rows are written cell by cell, one scalar per cell.
struct Rows {
    Buffer buffer;
    TerminalBidi::TextSource source{100, nullptr, &testCache()};

    // write dereferences the line at a row index, so the viewport rows must exist before the first
    // write.
    Rows(int64_t cols, int64_t rows, BidiPresentationState state = {}) : buffer(cols, rows, 8, std::nullopt, state) {
        buffer.fillViewportRows();
    }
    // Overwrites just the first text.size() cells and leaves the rest, so a shorter text does not
    // clear a longer one. The wrap flag is set on each call, which means a rewrite without the
    // argument unwraps the row.
    void write(int64_t row, const std::u32string& text, bool wrapped = false) {
        auto& line = *buffer.lines()[row];
        for (size_t i = 0; i < text.size(); ++i) {
            CharData d;
            d.code = static_cast<int32_t>(text[i]);
            line.setCell(static_cast<int64_t>(i), d);
        }
        line.setIsWrapped(wrapped);
    }
    std::optional<BidiRowLayout> layout(int64_t row) {
        return TerminalBidi::rowLayout(row, buffer, buffer.cols(), source, 1);
    }
};

// Reads the visual cells from left to right and gives the logical column each one came from; {9,
// 8, ...} means the leftmost cell shows column 9.
std::vector<int64_t> logicalColumns(const BidiRowLayout& layout) {
    std::vector<int64_t> out;
    for (const auto& c : layout.visualCells) out.push_back(c.logicalCol);
    return out;
}

// One cell per scalar at consecutive columns, so a combining mark in the text becomes a cell of
// its own. Tests that need base and mark together build their cells by hand.
std::vector<Cell> cellsOf(const std::u32string& text) {
    std::vector<Cell> cells;
    for (size_t i = 0; i < text.size(); ++i) cells.push_back({0, static_cast<int64_t>(i), 1, std::u32string(1, text[i])});
    return cells;
}

class BidiLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { testCache().clear(); }
};

// Plain left-to-right text gives a paragraph result with an empty row map, which differs from no
// result at all; rowLayout then has nothing to return for the row.
TEST_F(BidiLayoutTest, LatinParagraphHasNoLayout) {
    Rows rows(10, 3);
    rows.write(0, U"hello");
    auto result = TerminalBidi::paragraphResult(0, rows.buffer, 10, rows.source, 1);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->rows.empty());
    EXPECT_EQ(result->baseDirection, BidiDirection::leftToRight);
    EXPECT_FALSE(rows.layout(0));
}

// Expected orders checked against the reference algorithm by hand: the
// right-to-left run reverses, the blanks stand on the side opposite the start.
TEST_F(BidiLayoutTest, HebrewRowEndsAtTheRightEdge) {
    Rows rows(10, 1);
    rows.write(0, U"\u05D0\u05D1\u05D2");
    auto layout = rows.layout(0);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->baseDirection, BidiDirection::rightToLeft);
    // Three letters in ten columns: the blanks 9 to 3 fill the left side, then come columns 2, 1,
    // 0, so column 0 stands at visual 9 and column 2 at visual 7.
    EXPECT_EQ(logicalColumns(*layout), (std::vector<int64_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(layout->logicalToVisualCol[0], 9);
    EXPECT_EQ(layout->logicalToVisualCol[2], 7);
    EXPECT_EQ(layout->visualToLogicalCol[7], 2);
}

TEST_F(BidiLayoutTest, MixedRowsKeepTheirRunsInOrder) {
    struct Case {
        std::u32string text;
        std::vector<int64_t> visual;  // logical columns of the cells, left to right
    } cases[] = {
        // Latin first: left-to-right paragraph, Hebrew run reversed.
        {U"ab \u05D0\u05D1", {0, 1, 2, 4, 3, 5, 6, 7}},
        // Hebrew first: right-to-left paragraph, the Latin run keeps its order.
        {U"\u05D0\u05D1 ab", {7, 6, 5, 3, 4, 2, 1, 0}},
        // Digits inside Hebrew stay left to right.
        {U"\u05D0 12", {7, 6, 5, 4, 2, 3, 1, 0}},
        // A right-to-left mark before Latin text decides the direction.
        {U"\u200Fab", {7, 6, 5, 4, 3, 1, 2, 0}},
    };
    // In the third case the text takes columns 0 to 3 and the blanks 4 to 7. The paragraph runs
    // right to left, so the blanks come first as 7, 6, 5, 4, then the digits in reading order as
    // 2, 3, then the space 1 and the letter 0.
    for (const auto& c : cases) {
        Rows rows(8, 1);
        rows.write(0, c.text);
        auto layout = rows.layout(0);
        ASSERT_TRUE(layout) << c.visual.size();
        EXPECT_EQ(logicalColumns(*layout), c.visual);
    }
}

TEST_F(BidiLayoutTest, BaseDirectionFromTheFirstAlphabeticScalar) {
    // Digits and spaces decide nothing, so the fallback passed in is returned, whichever it is;
    // the same holds for an empty cell list. Where a letter comes first it wins over the fallback
    // and over later letters of the other direction.
    EXPECT_EQ(TerminalBidi::detectedBaseDirection(cellsOf(U"12 34"), BidiDirection::rightToLeft),
              BidiDirection::rightToLeft);
    EXPECT_EQ(TerminalBidi::detectedBaseDirection(cellsOf(U"12 34"), BidiDirection::leftToRight),
              BidiDirection::leftToRight);
    EXPECT_EQ(TerminalBidi::detectedBaseDirection(cellsOf(U"ab\u05D0"), BidiDirection::rightToLeft),
              BidiDirection::leftToRight);
    EXPECT_EQ(TerminalBidi::detectedBaseDirection(cellsOf(U"\u200Fab"), BidiDirection::leftToRight),
              BidiDirection::rightToLeft);
    EXPECT_EQ(TerminalBidi::detectedBaseDirection({}, BidiDirection::rightToLeft), BidiDirection::rightToLeft);
}

// A cell's text is reduced to one 16-bit unit that stands for it when directions are worked out.
// An Arabic letter becomes another Arabic letter, and a right-to-left letter beyond 16 bits
// becomes the right-to-left mark. A lone combining mark and an emoji both become the neutral
// middle dot, and an empty cell reads as a space.
TEST_F(BidiLayoutTest, ProbeUnits) {
    EXPECT_EQ(TerminalBidi::probeScalar(U"\u0301"), u'\u00B7');
    EXPECT_EQ(TerminalBidi::probeScalar(U"\u0628"), u'\u0621');
    EXPECT_EQ(TerminalBidi::probeScalar(U"a"), u'a');
    EXPECT_EQ(TerminalBidi::probeScalar(U"\U0001E900"), u'\u200F');
    EXPECT_EQ(TerminalBidi::probeScalar(U"\U0001F600"), u'\u00B7');
    EXPECT_EQ(TerminalBidi::probeScalar(U""), u' ');
}

TEST_F(BidiLayoutTest, ArabicShaping) {
    // Shaping gives one optional string per cell; "-" stands for none, meaning that the cell keeps
    // its own text.
    auto shaped = [](const std::vector<Cell>& cells) {
        std::vector<std::u32string> out;
        for (const auto& d : TerminalBidi::shapeArabic(cells)) out.push_back(d.value_or(U"-"));
        return out;
    };
    using V = std::vector<std::u32string>;
    // Three behs in a row take the initial, medial and final forms. Alone, or cut off by a
    // non-joiner, beh takes the isolated form U+FE8F.
    EXPECT_EQ(shaped(cellsOf(U"\u0628\u0628\u0628")), (V{U"\uFE91", U"\uFE92", U"\uFE90"}));
    EXPECT_EQ(shaped(cellsOf(U"\u0628")), (V{U"\uFE8F"}));
    EXPECT_EQ(shaped(cellsOf(U"\u0628\u200C\u0628")), (V{U"\uFE8F", U"-", U"\uFE8F"}));
    // A format character that the shaping file makes non-joining breaks the join too.
    EXPECT_EQ(shaped(cellsOf(U"\u0628\u0600\u0628")), (V{U"\uFE8F", U"-", U"\uFE8F"}));
    // Lam-alef: final after a joining letter, isolated at the start.
    EXPECT_EQ(shaped(cellsOf(U"\u0628\u0644\u0627")), (V{U"\uFE91", U"\uFEFC", U" "}));
    // The ligature is shown in the lam's cell and the alef's cell becomes a space, so two cells
    // stay two cells and the columns after them do not move.
    EXPECT_EQ(shaped(cellsOf(U"\u0644\u0627")), (V{U"\uFEFB", U" "}));
    // Hamza joins with nothing and takes its isolated form.
    EXPECT_EQ(shaped(cellsOf(U"\u0621")), (V{U"\uFE80"}));
    // A fatha stays after the shaped form; a cell of only a fatha is skipped.
    std::vector<Cell> marked{{0, 0, 1, U"\u0628\u064E"}, {0, 1, 1, U"\u064E"}, {0, 2, 1, U"\u0628"}};
    // The mark-only cell does not break the join: the first beh is still initial and the last one
    // still final across it.
    EXPECT_EQ(shaped(marked), (V{U"\uFE91\u064E", U"-", U"\uFE90"}));
}

TEST_F(BidiLayoutTest, ShapedArabicRowInVisualOrder) {
    Rows rows(6, 1);
    rows.write(0, U"\u0628\u0644\u0627");  // beh, lam, alef
    auto layout = rows.layout(0);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->visualCells.size(), 6u);
    // Columns 0, 1 and 2 land at visual 5, 4 and 3. The lam at 4 shows the final ligature, and the
    // alef at 3 shows the space left in its place.
    EXPECT_EQ(layout->visualCells[3].logicalCol, 2);
    EXPECT_EQ(layout->visualCells[3].display, U" ");
    EXPECT_EQ(layout->visualCells[4].display, U"\uFEFC");
    EXPECT_EQ(layout->visualCells[5].display, U"\uFE91");
}

// Brackets in a right-to-left run are mirrored with either setting, while box-drawing characters
// are mirrored only when boxMirroring is on. Without it the corner has no display string and keeps
// its own text.
TEST_F(BidiLayoutTest, MirroringInRightToLeftRuns) {
    for (bool box : {false, true}) {
        BidiPresentationState state;
        state.boxMirroring = box;
        Rows rows(5, 1, state);
        rows.write(0, U"\u05D0(\u250C");
        auto layout = rows.layout(0);
        ASSERT_TRUE(layout);
        // Visual: blanks at 0 and 1, then U+250C, "(" and alef.
        EXPECT_EQ(layout->visualCells[2].logicalCol, 2);
        EXPECT_EQ(layout->visualCells[2].display, box ? std::optional<std::u32string>(U"\u2510") : std::nullopt);
        EXPECT_EQ(layout->visualCells[3].display, U")");
    }
}

// A wide character keeps its left and right halves in that order even inside a reversed row: its
// two logical columns sit at v and v + 1. Going back, both visual columns give the lead column 4,
// so a hit on either half finds the character and not its spacer.
TEST_F(BidiLayoutTest, WideCellMapsBothColumnsBack) {
    Rows rows(8, 1);
    rows.write(0, U"\u05D0\u05D1\u05D2\u05D3");
    auto& line = *rows.buffer.lines()[0];
    CharData wide;
    wide.code = 0x4E00;
    wide.width = 2;
    line.setCell(4, wide);
    CharData spacer;
    spacer.width = 0;
    line.setCell(5, spacer);
    auto layout = rows.layout(0);
    ASSERT_TRUE(layout);
    const int64_t v = layout->logicalToVisualCol[4];
    EXPECT_EQ(layout->logicalToVisualCol[5], v + 1);
    EXPECT_EQ(layout->visualToLogicalCol[v], 4);
    EXPECT_EQ(layout->visualToLogicalCol[v + 1], 4);
}

TEST_F(BidiLayoutTest, ParagraphsSpanWrappedRowsUpToTheLimit) {
    Rows rows(4, 4);
    rows.write(0, U"\u05D0\u05D1\u05D2\u05D3", true);  // row 0's wrap flag never joins it upwards
    rows.write(1, U"\u05D4\u05D5\u05D6\u05D7", true);
    rows.write(2, U"ab", true);
    // The paragraph has exactly three rows: rows 1 and 2 are wrapped onto row 0, and row 3 is not
    // wrapped. A limit of three therefore still accepts it.
    rows.source.maximumParagraphRows = 3;
    auto result = TerminalBidi::paragraphResult(1, rows.buffer, 4, rows.source, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rows.size(), 3u);
    EXPECT_EQ(result->baseDirection, BidiDirection::rightToLeft);
    // Row 2 of the right-to-left paragraph: its two cells end at the right edge.
    EXPECT_EQ(logicalColumns(result->rows.at(2)), (std::vector<int64_t>{3, 2, 0, 1}));
    // Over the limit the paragraph gets no result, rather than one for its first two rows, and its
    // rows get no layout either.
    rows.source.maximumParagraphRows = 2;
    EXPECT_FALSE(TerminalBidi::paragraphResult(1, rows.buffer, 4, rows.source, 1));
    EXPECT_FALSE(rows.layout(0));

    // A change in row 1 can reorder the whole paragraph, so the range grows to rows 0 to 2; row 3
    // stands alone and stays as it is.
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({1, 1}, rows.buffer, 3), (TerminalBidi::RowRange{0, 2}));
    EXPECT_EQ(TerminalBidi::renderingDependencyRange({3, 3}, rows.buffer, 3), (TerminalBidi::RowRange{3, 3}));
    // Rows of one paragraph share one revision, whichever of them is asked.
    EXPECT_EQ(TerminalBidi::layoutRevision(0, rows.buffer, 3), TerminalBidi::layoutRevision(2, rows.buffer, 3));
}

TEST_F(BidiLayoutTest, MovedParagraphIsAnsweredFromTheContentCache) {
    Rows rows(6, 3);
    rows.write(0, U"\u05D0\u05D1");
    auto first = TerminalBidi::paragraphResult(0, rows.buffer, 6, rows.source, 1);
    ASSERT_TRUE(first);
    // The first request builds one content entry. The same text in row 2 must then reuse it, which
    // shows as an unchanged count.
    EXPECT_EQ(testCache().counts().contents, 1u);
    rows.write(2, U"\u05D0\u05D1");
    auto moved = TerminalBidi::paragraphResult(2, rows.buffer, 6, rows.source, 1);
    ASSERT_TRUE(moved);
    EXPECT_EQ(testCache().counts().contents, 1u);  // no new build
    ASSERT_EQ(moved->rows.count(2), 1u);
    EXPECT_EQ(moved->rows.at(2).visualCells, first->rows.at(0).visualCells);
    // The cells may come from the entry built for row 0, but the revision has to be that of row 2,
    // or a caller comparing revisions would take the row for another state.
    EXPECT_EQ(moved->rows.at(2).paragraphRevision, *TerminalBidi::layoutRevision(2, rows.buffer, 100));
    // An edit gives the paragraph a new revision and a new build.
    rows.write(0, U"a\u05D0");
    // Row 0 now holds different text, so its content no longer matches the stored entry and the
    // count goes to 2.
    auto edited = TerminalBidi::paragraphResult(0, rows.buffer, 6, rows.source, 1);
    ASSERT_TRUE(edited);
    EXPECT_EQ(testCache().counts().contents, 2u);
    EXPECT_NE(edited->rows.at(0).paragraphRevision, first->rows.at(0).paragraphRevision);
}

// Each write gives the row a new state and so a new paragraph entry. The texts differ as well: i =
// 0 gives "a0", i = 26 gives "a1" and i = 255 gives "v9". After 256 entries the next one empties
// the cache first, leaving a count of 1.
TEST_F(BidiLayoutTest, IdentityCacheStartsOverWhenFull) {
    Rows rows(4, 1);
    for (int i = 0; i < 256; ++i) {
        rows.write(0, std::u32string(1, static_cast<char32_t>(U'a' + i % 26)) + std::u32string(1, U'0' + i / 26));
        ASSERT_TRUE(TerminalBidi::paragraphResult(0, rows.buffer, 4, rows.source, 1));
    }
    EXPECT_EQ(testCache().counts().paragraphs, 256u);
    rows.write(0, U"zz");
    ASSERT_TRUE(TerminalBidi::paragraphResult(0, rows.buffer, 4, rows.source, 1));
    EXPECT_EQ(testCache().counts().paragraphs, 1u);
}

// The first buffer is destroyed before the second is made, while the static cache outlives both. A
// key made of address, row and generation alone could then match and give "ab" the Hebrew layout.
TEST_F(BidiLayoutTest, ANewBufferNeverMeetsAnOldEntry) {
    std::optional<BidiRowLayout> before;
    {
        Rows rows(5, 1);
        rows.write(0, U"\u05D0");
        before = rows.layout(0);
    }
    // Same rows, same generations, perhaps the same address: other text.
    Rows rows(5, 1);
    rows.write(0, U"ab");
    // Shows that the first buffer did produce a layout; otherwise the missing one below would
    // prove nothing.
    ASSERT_TRUE(before);
    EXPECT_FALSE(rows.layout(0));
}

// In explicit mode the characters do not decide the order: with a right-to-left direction even
// Latin text is reversed, column c standing at 4 - c, and the bracket is mirrored. Each row stands
// by itself, so its revision is its own line's generation and there is no paragraph result.
TEST_F(BidiLayoutTest, ExplicitRows) {
    BidiPresentationState rtl;
    rtl.supportMode = BidiSupportMode::explicit_;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    Rows rows(5, 1, rtl);
    rows.write(0, U"a(c");
    auto layout = rows.layout(0);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->logicalToVisualCol[0], 4);
    EXPECT_EQ(layout->logicalToVisualCol[1], 3);
    EXPECT_EQ(layout->logicalToVisualCol[2], 2);
    EXPECT_EQ(layout->visualCells[3].display, U")");
    EXPECT_EQ(layout->paragraphRevision, static_cast<int64_t>(rows.buffer.lines()[0]->generation()));
    EXPECT_FALSE(TerminalBidi::paragraphResult(0, rows.buffer, 5, rows.source, 1));

    // Explicit left to right leaves the columns as they are, so even a Hebrew letter yields no
    // layout.
    BidiPresentationState ltr = rtl;
    ltr.fallbackDirection = BidiDirection::leftToRight;
    Rows plain(5, 1, ltr);
    plain.write(0, U"\u05D0");
    EXPECT_FALSE(plain.layout(0));
}

}  // namespace
