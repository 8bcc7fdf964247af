/*
 * Checks how selections are made, extended, moved by scrolling and turned into text, using a small
 * fake terminal filled with known rows. A selection is a start and an end position in buffer rows,
 * with the end column exclusive, so 0 to 3 covers three cells. The selection service registers
 * with its terminal, which is how scroll adjustments made on the terminal reach it. Mode and pivot
 * persist between calls, so the extension tests depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include "FakeTerminal.h"
#include "Tessaly/screen/SelectionService.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// A new service for each copy keeps mode and pivot from one check out of the next. The end column
// is exclusive, so equal positions copy nothing.
std::string copy(FakeTerminal& t, Position from, Position to) {
    SelectionService s(t);
    s.setSelection(from, to);
    return s.getSelectedText();
}

}  // namespace

TEST(SelectionTests, CopiedTextJoinsRowsAsTheyWereWritten) {
    FakeTerminal t(10, 6);
    t.print(U"ab\n\ncd\nx\n\n");
    EXPECT_EQ(copy(t, {0, 0}, {9, 2}), "ab\n\ncd") << "a blank row between gives an empty line";
    EXPECT_EQ(copy(t, {0, 3}, {9, 5}), "x") << "blank rows at the end give nothing, not even breaks";
    EXPECT_EQ(copy(t, {0, 1}, {2, 2}), "\ncd") << "a blank first row keeps the break before the next";
    // Takes row 0 from column 1, the whole blank row, and row 2 up to but not including column 1.
    EXPECT_EQ(copy(t, {1, 0}, {1, 2}), "b\n\nc");
    EXPECT_EQ(copy(t, {0, 0}, {0, 2}), "ab\n\n") << "an empty last part ends with the break before it";
    EXPECT_EQ(copy(t, {3, 0}, {3, 0}), "");

    FakeTerminal w(6, 3);
    w.print(U"abcdefgh\n中x\u4e00");
    ASSERT_TRUE(w.screen.wrapped(1));
    EXPECT_EQ(copy(w, {0, 0}, {5, 2}), "abcdefgh\n中x一") << "a wrapped row joins without a break";
    // 中 fills columns 0 and 1 and x column 2, so the exclusive end 3 stops just before 一.
    EXPECT_EQ(copy(w, {0, 2}, {3, 2}), "中x") << "the right half of a wide character adds nothing";
    EXPECT_EQ(copy(w, {0, 2}, {5, 2}), "中x一");

    FakeTerminal gaps(10, 2);
    gaps.print(U"a");
    // Moving the cursor from 1 to 3 leaves two cells never written. They lie before b and copy as
    // spaces, while the unwritten cells after the two typed spaces are dropped.
    gaps.screen.buffer.setX(3);
    gaps.print(U"b  ");
    EXPECT_EQ(copy(gaps, {0, 0}, {9, 0}), "a  b  ") << "inner empty cells are spaces, trailing spaces stay";
}

TEST(SelectionTests, RowAndWholeBufferSelectionsIncludeTheLastColumn) {
    FakeTerminal t(10, 3);
    t.print(U"abcdefghij\n0123456789");
    SelectionService s(t);
    s.select(0);
    EXPECT_EQ(s.getSelectedText(), "abcdefghij");
    EXPECT_EQ(s.selectionMode, SelectionService::SelectionMode::row);
    EXPECT_EQ(s.rowSelectionAnchor, 0);

    // Column 4 is ignored in row mode; the end goes to the edge of row 1.
    s.shiftExtend(Position{4, 1});
    EXPECT_EQ(s.getSelectedText(), "abcdefghij\n0123456789") << "row extensions cover whole rows";

    s.selectAll();
    // The end may lie far past the last written row, and copying still yields just the two rows of
    // text.
    EXPECT_EQ(s.end().row, t.screen.buffer.lines().maxLength() - 1) << "the ring's capacity, not its count";
    EXPECT_EQ(s.getSelectedText(), "abcdefghij\n0123456789");
}

TEST(SelectionTests, DoubleClickSelectsTheRunOrBracketedExpression) {
    FakeTerminal t(20, 3);
    // In the second row the brackets stand at ( 1, [ 3, ) 5, ] 7, ) 8, ( 10, ) 12 and ( 14. The )
    // at 5 meets an open [ and is passed over, so the pair from 1 closes at 8 and the exclusive
    // end is 9.
    t.print(U"x a.b_c-d . y   z\nf(a[b)c]) (q) (r");
    SelectionService s(t);
    struct Case {
        Position click;
        Position start, end;
    };
    const Case cases[] = {
        {{4, 0}, {2, 0}, {9, 0}},    // a.b_c-d: punctuation inside a word continues it
        {{5, 0}, {5, 0}, {5, 0}},    // but picks no class itself
        {{10, 0}, {10, 0}, {10, 0}},  // nor does a lone "." between spaces
        {{13, 0}, {13, 0}, {16, 0}},  // the three spaces
        {{18, 0}, {17, 0}, {20, 0}},  // the empty run to the row's end
        {{1, 1}, {1, 1}, {9, 1}},     // ( ... ) across the mismatched inner ")"
        {{12, 1}, {10, 1}, {13, 1}},  // backwards from a closing ")"
        {{14, 1}, {14, 1}, {14, 1}},  // an unmatched "(" stays empty at the click
    };
    for (const auto& c : cases) {
        s.selectWordOrExpression(c.click, t.buffer());
        EXPECT_EQ(s.start(), c.start) << c.click.debugDescription();
        EXPECT_EQ(s.end(), c.end) << c.click.debugDescription();
        // Mode and active state are set even when the result is empty, as with the lone full stop.
        EXPECT_EQ(s.selectionMode, SelectionService::SelectionMode::word);
        EXPECT_TRUE(s.active());
    }
}

TEST(SelectionTests, WideCharactersAreWholeWordCharactersFromEitherHalf) {
    FakeTerminal t(20, 3);
    t.print(U"x \u65e5\u672c\u8a9e y \u65e5z");
    SelectionService s(t);
    // The three characters take columns 2 to 7, so the odd columns are right halves, which must
    // resolve to the character on their left.
    for (int64_t col : {2, 3, 4, 5, 6, 7}) {
        s.selectWordOrExpression({col, 0}, t.buffer());
        EXPECT_EQ(s.start(), (Position{2, 0})) << col;
        EXPECT_EQ(s.end(), (Position{8, 0})) << col;
        EXPECT_EQ(s.getSelectedText(), "\u65e5\u672c\u8a9e") << col;
    }
    // Column 12 is the right half of the character at 11; with z at 13 the word runs from 11 to
    // 14.
    s.selectWordOrExpression({12, 0}, t.buffer());
    EXPECT_EQ(s.getSelectedText(), "\u65e5z") << "a letter after a wide character continues its word";
    // Word extensions land on the run's edges from a right half too.
    EXPECT_EQ(s.extendToWordBoundary({5, 0}, t.buffer(), -1), (Position{2, 0}));
    EXPECT_EQ(s.extendToWordBoundary({5, 0}, t.buffer(), 1), (Position{8, 0}));
    // The empty cells after the text are a run of their own.
    s.selectWordOrExpression({15, 0}, t.buffer());
    EXPECT_EQ(s.start(), (Position{14, 0}));
    EXPECT_EQ(s.end(), (Position{20, 0}));
}

TEST(SelectionTests, BracketSearchesReachTheScreenBottomForwardAndTheScrollBackBackward) {
    FakeTerminal t(10, 2);
    t.print(U"{\na\nb\n}");
    ASSERT_EQ(t.screen.buffer.yBase(), 2);
    SelectionService s(t);
    // The closing brace is on row 3, and its partner on row 0 has already scrolled off the two-row
    // screen.
    s.selectWordOrExpression({0, 3}, t.buffer());
    EXPECT_EQ(s.start(), (Position{0, 0}));
    EXPECT_EQ(s.end(), (Position{1, 3}));

    // The view now shows rows 0 and 1, so the closing brace on row 3 is out of reach.
    t.screen.buffer.setYDisp(0);
    s.selectWordOrExpression({0, 0}, t.buffer());
    EXPECT_EQ(s.start(), s.end()) << "the forward search stops after the last row on screen";
}

TEST(SelectionTests, Extensions) {
    FakeTerminal t(20, 3);
    t.print(U"one two three four");
    SelectionService s(t);

    s.setSelection({5, 0}, {10, 0});
    // Column 2 lies before the start, so the old end at 10 stays fixed and the moving end goes to
    // 2. Start may therefore come after end.
    s.shiftExtend(Position{2, 0});
    EXPECT_EQ(s.start(), (Position{10, 0})) << "the far end becomes the anchor";
    EXPECT_EQ(s.end(), (Position{2, 0}));

    s.selectWordOrExpression({5, 0}, t.buffer());  // "two"
    s.dragExtend(Position{6, 0});
    EXPECT_EQ(s.start(), (Position{4, 0}));
    EXPECT_EQ(s.end(), (Position{7, 0})) << "dragging inside the word keeps it";
    s.dragExtend(Position{9, 0});
    EXPECT_EQ(s.end(), (Position{13, 0})) << "past it, to the end of the word under the pointer";
    // Dragging to the other side of the pivot word takes in "one" but still keeps all of "two",
    // hence the end at 7.
    s.dragExtend(Position{1, 0});
    EXPECT_EQ(s.start(), (Position{0, 0}));
    EXPECT_EQ(s.end(), (Position{7, 0}));

    // Deactivating drops the pivot, so a later extension has nothing to grow from until one is
    // set.
    s.setActive(false);
    EXPECT_FALSE(s.pivot.has_value());
    const int before = t.notifications;
    s.pivotExtend(Position{3, 0});
    EXPECT_EQ(t.notifications, before) << "no pivot, no change";
    // In character mode the ends land exactly on 3 and 8 with no widening to words, and they come
    // out in buffer order although the pivot is the later one.
    s.pivot = Position{8, 0};
    s.selectionMode = SelectionService::SelectionMode::character;
    s.pivotExtend(Position{3, 0});
    EXPECT_EQ(s.start(), (Position{3, 0}));
    EXPECT_EQ(s.end(), (Position{8, 0}));

    // A new selection starts with a pivot at the origin, unlike one that has been deactivated.
    SelectionService fresh(t);
    EXPECT_EQ(fresh.pivot, (Position{0, 0}));
    EXPECT_EQ(fresh.debugDescription(),
              "[Selection (active=false, start=col=0 row=0 end=col=0 row=0 hasSR=false pivot=col=0 row=0]");
}

TEST(SelectionTests, InPlaceScrollsMoveOrClearTheSelection) {
    FakeTerminal t(10, 10);
    SelectionService s(t);
    struct Case {
        Position start, end;
        int64_t lines;
        bool active;
        int64_t startRow, endRow;
        bool notified;
    };
    // The region is rows 2 to 6, and positive counts move text up. Rows 3 and 4 become 2 and 3, or
    // 5 and 6 when scrolled down by two, which still just fits. A cleared selection keeps its old
    // row numbers.
    const Case cases[] = {
        {{0, 3}, {4, 4}, 1, true, 2, 3, true},     // inside the region: follows the text
        {{0, 1}, {4, 3}, 1, false, 1, 3, true},    // straddles the top edge
        {{0, 2}, {4, 3}, 1, false, 2, 3, true},    // its first row scrolls out of the region
        {{0, 7}, {4, 8}, 1, true, 7, 8, false},    // wholly below: untouched
        {{0, 3}, {4, 4}, -2, true, 5, 6, true},    // scrolled down
    };
    for (const auto& c : cases) {
        s.setSelection(c.start, c.end);
        // Read after setting the selection, so the comparison counts what the scroll itself
        // reports.
        const int before = t.notifications;
        t.adjustSelectionsForInPlaceScroll(2, 6, c.lines);
        EXPECT_EQ(s.active(), c.active) << c.start.row;
        EXPECT_EQ(s.start().row, c.startRow) << c.start.row;
        EXPECT_EQ(s.end().row, c.endRow) << c.start.row;
        EXPECT_EQ(t.notifications > before, c.notified) << c.start.row;
    }

    s.setSelection({5, 3}, {8, 3});
    t.selectionsInvalidateForColumnRestrictedScroll(0, 9, 0, 4);
    EXPECT_TRUE(s.active()) << "a one-row selection right of the scrolled columns stays";
    // The right column is inclusive: 0 to 4 misses a selection starting at 5, while 0 to 5 touches
    // its first cell.
    t.selectionsInvalidateForColumnRestrictedScroll(0, 9, 0, 5);
    EXPECT_FALSE(s.active());
}

TEST(SelectionTests, ClearingTheScrollBackKeepsRowsAbsoluteAndSelectionsOnTheirText) {
    FakeTerminal t(10, 3);
    t.print(U"a\nb\nc\nd\ne");
    Buffer& b = t.buffer();
    ASSERT_EQ(b.yBase(), 2);
    SelectionService gone(t);
    // Row 1 is one of the two rows dropped, so the selection goes even though row 3 survives.
    gone.setSelection({0, 1}, {1, 3});
    SelectionService kept(t);
    kept.setSelection({0, 3}, {1, 4});

    // Taken before clearing, because the adjustment below is expressed in the old rows, 0 to 4.
    // With the shorter count, the selection on rows 3 and 4 would fall outside the range.
    const int64_t count = b.lines().count();
    const int64_t linesTopBefore = b.linesTop;
    const int64_t dropped = b.clearScrollback();
    t.adjustSelectionsForInPlaceScroll(0, count - 1, dropped);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(b.linesTop, linesTopBefore + 2) << "linesTop numbers the first line since the buffer began";
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_FALSE(gone.active()) << "its rows are no longer there";
    EXPECT_TRUE(kept.active());
    EXPECT_EQ(kept.getSelectedText(), "d\ne");
    EXPECT_EQ(b.clearScrollback(), 0);
}

TEST(SelectionTests, TheTerminalForgetsSelectionsThatAreGone) {
    FakeTerminal t(10, 3);
    SelectionService a(t);
    {
        SelectionService b(t);
        // The constructor has already registered it, so this is the second time.
        t.registerSelection(b);
        EXPECT_EQ(t.liveSelectionCount(), 2u) << "registering twice keeps one entry";
    }
    // Leaving the scope is enough to drop the entry; the test makes no call to unregister.
    EXPECT_EQ(t.liveSelectionCount(), 1u);
}
