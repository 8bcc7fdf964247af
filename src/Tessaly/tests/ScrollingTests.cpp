// Reverse index, scroll down, column scrolls and dropping the scroll-back,
// with the screens and the selections they leave.
#include <gtest/gtest.h>

#include "Tessaly/screen/SelectionService.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

struct Fixture : BasicFixture<RecordingDelegate> {
    explicit Fixture(TerminalOptions o = sized(6, 5)) : BasicFixture(std::move(o)) {}
};

using Rows = std::vector<std::string>;

TEST(Scrolling, ReverseIndexAtTheRegionTopInsertsARowWithTheCurrentBackground) {
    Fixture f;
    // The region is rows 2 to 4, counted from one. ESC M on its first row pushes b and c down and
    // drops d off the bottom, while a and e lie outside and stay put.
    f.t.feed("a\r\nb\r\nc\r\nd\r\ne\x1b[2;4r\x1b[2;1H\x1b[44m\x1bM");
    EXPECT_EQ(f.screen(), (Rows{"a", "", "b", "c", "e"}));
    EXPECT_EQ(f.t.getCharData(0, 1)->attribute.bg, Attribute::Color::ansi256(4));
    f.t.feed("\x1b[3;1H\x1bM");  // below the region top: plain cursor up
    EXPECT_EQ(f.t.getCursorLocation().second, 1);
    f.t.feed("\x1b[r\x1b[H\x1bM");
    EXPECT_EQ(f.screen(), (Rows{"", "a", "", "b", "c"}));
}

TEST(Scrolling, ScrollDownFillsWithTheDefaultBackgroundAndCutsWrapLinks) {
    Fixture f(sized(4, 6));
    // 24 letters in 4 columns fill six rows, and each row after the first continues the one above.
    f.t.feed("abcdefghijklmnopqrstuvwx");  // six wrapped rows
    f.t.feed("\x1b[2;5r\x1b[44m\x1b[2T");
    EXPECT_EQ(f.screen(), (Rows{"abcd", "", "", "efgh", "ijkl", "uvwx"}));
    // Unlike reverse index, this scroll ignores the blue background in force.
    EXPECT_EQ(f.t.getCharData(0, 1)->attribute, Attribute::defaultAttribute());
    // Row 1 is blank, row 3 no longer follows abcd, and row 5 now follows ijkl instead of qrst, so
    // a link kept there would join unrelated rows. Row 4 still follows efgh and keeps its link.
    for (int row : {1, 3, 5}) EXPECT_FALSE(f.t.getLine(row)->isWrapped()) << row;
    EXPECT_TRUE(f.t.getLine(4)->isWrapped());
}

TEST(Scrolling, ColumnScrollsAtTheMargins) {
    Fixture f(sized(6, 3));
    // The literal is split before the 6 because the hex escape would take it as another digit. The
    // margins cover cells 1 to 4, so shifting right drops e and leaves f alone.
    f.t.feed("abcdef\r\nghijkl\x1b[?69h\x1b[2;5s\x1b[1;2H\x1b" "6");
    EXPECT_EQ(f.screen(), (Rows{"a bcdf", "g hijl", ""}));
    EXPECT_EQ(f.t.getCharData(1, 0)->attribute, Attribute::empty());
    f.t.feed("\x1b[44m\x1b[1;5H\x1b" "9");
    EXPECT_EQ(f.screen(), (Rows{"abcd f", "ghij l", ""}));
    EXPECT_EQ(f.t.getCharData(4, 1)->attribute.bg, Attribute::Color::ansi256(4));
    EXPECT_EQ(f.t.getCharData(4, 1)->code, 32);
    f.t.feed("\x1b[1;3H\x1b" "6");  // inside the margins: only the cursor moves
    EXPECT_EQ(f.t.getCursorLocation().first, 1);
}

TEST(Scrolling, ErasingTheScrollBackKeepsLineNumbersAbsoluteAndSelectionsOnTheirText) {
    Fixture f(sized(6, 3, 100));
    for (int i = 0; i < 8; ++i) f.t.feed("line" + std::to_string(i) + "\r\n");
    f.t.feed("last");
    Buffer& buf = f.t.buffer();
    // Nine lines on three rows leave six in the scroll-back, so line7 moves from buffer row 7 to
    // row 1 once those six are gone.
    ASSERT_EQ(buf.yBase(), 6);
    const int64_t topBefore = buf.linesTop;

    SelectionService onScreen(f.t);
    onScreen.setSelection({0, 7}, {5, 7});  // "line7", a screen row
    onScreen.setActive(true);
    SelectionService inHistory(f.t);
    inHistory.setSelection({0, 2}, {5, 2});
    inHistory.setActive(true);

    f.t.feed("\x1b[3J");
    EXPECT_EQ(buf.linesTop, topBefore + 6);
    EXPECT_EQ(buf.yBase(), 0);
    EXPECT_EQ(f.screen(), (Rows{"line6", "line7", "last"}));
    EXPECT_FALSE(inHistory.active());
    ASSERT_TRUE(onScreen.active());
    EXPECT_EQ(onScreen.start().row, 1);
    EXPECT_EQ(onScreen.getSelectedText(), "line7");
}

TEST(Scrolling, ClearingTheScrollBackMovesSelectionsToo) {
    Fixture f(sized(6, 3, 100));
    for (int i = 0; i < 5; ++i) f.t.feed("row" + std::to_string(i) + "\r\n");
    SelectionService s(f.t);
    s.setSelection({0, 4}, {4, 4});
    s.setActive(true);
    const int64_t top = f.t.buffer().linesTop;
    f.t.clearScrollback();
    // Five rows plus the empty cursor row make six lines; three fit on the screen, so three are
    // dropped.
    EXPECT_EQ(f.t.buffer().linesTop, top + 3);
    EXPECT_EQ(s.getSelectedText(), "row4");
}

TEST(Scrolling, LineFeedScrollingMovesSelectionsWithTheirText) {
    Fixture f(sized(6, 4, 0));
    f.t.feed("a\r\nb\r\nc\r\nd");
    SelectionService s(f.t);
    s.setSelection({0, 2}, {1, 2});
    s.setActive(true);
    // With no scroll-back the oldest row is discarded, so the selection must go from row 2 to row
    // 1 to stay on c.
    f.t.feed("\r\n");
    ASSERT_TRUE(s.active());
    EXPECT_EQ(s.getSelectedText(), "c");
}

}  // namespace
