/*
 * Checks what resizing does to text, wrap flags, cursor, scroll-back and prompt marks. Text is
 * printed first, then the buffer is resized and the rows are read back. A line that no longer fits
 * is split over wrapped rows, and wrapped rows are joined when they fit again, except for the line
 * the cursor is on. For that reason the width tests usually end their text with a further line
 * that holds the cursor. Changes of height move lines between screen and scroll-back so that the
 * cursor keeps its text.
 */
#include <gtest/gtest.h>

#include "TestScreen.h"

using namespace Tessaly;
using namespace TessalyTesting;

TEST(ReflowTests, NarrowingSplitsALongLineAndWideningJoinsItAgain) {
    TestScreen s(80, 5);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    s.buffer.lines()[0]->setBidiState(rtl);
    s.print(repeat(U'a', 70) + U"\n$ ");

    // The 70 cells split into 40 and 30, which needs one more row; an empty row at the bottom
    // gives way, so the count stays at 5.
    s.buffer.resize(40, 5);
    EXPECT_EQ(s.buffer.cols(), 40);
    EXPECT_EQ(s.text(0), repeat8('a', 40));
    EXPECT_EQ(s.text(1), repeat8('a', 30));
    EXPECT_TRUE(s.wrapped(1));
    EXPECT_EQ(s.buffer.lines()[1]->bidiState(), rtl) << "the new row carries the bidi state of the first";
    EXPECT_EQ(s.text(2), "$ ") << "the rows below move down";
    EXPECT_EQ(s.absoluteY(), 2);
    EXPECT_EQ(s.buffer.x(), 2);
    EXPECT_EQ(s.buffer.lines().count(), 5);
    for (int64_t r = 0; r < 5; r++) EXPECT_EQ(s.buffer.lines()[r]->count(), 40);

    s.buffer.resize(80, 5);
    EXPECT_EQ(s.text(0), repeat8('a', 70));
    EXPECT_FALSE(s.wrapped(1));
    EXPECT_EQ(s.text(1), "$ ");
    EXPECT_EQ(s.absoluteY(), 1) << "the cursor stays on the prompt";
    EXPECT_EQ(s.buffer.lines().count(), 5) << "a blank row is added at the bottom";
}

TEST(ReflowTests, WideningMovesContinuationCellsUp) {
    {
        TestScreen s(80, 5);
        // At 80 columns the text takes rows of 80 and 70 cells. At 100 it takes 100 and 50, so
        // cells move up but no row becomes free.
        s.print(repeat(U'b', 150) + U"\n$");
        s.buffer.resize(100, 5);
        EXPECT_EQ(s.text(0), repeat8('b', 100));
        EXPECT_EQ(s.text(1), repeat8('b', 50));
        EXPECT_TRUE(s.wrapped(1)) << "nothing is removed while the text still needs two rows";
        EXPECT_EQ(s.absoluteY(), 2);
    }
    {
        TestScreen s(80, 3);
        // The text makes five lines on a screen of three, hence a base of 2. Joining the first two
        // lines leaves four, and the base drops to 1.
        s.print(repeat(U'b', 150) + U"\n$\nx\ny");
        ASSERT_EQ(s.buffer.yBase(), 2);
        s.buffer.resize(160, 3);
        EXPECT_EQ(s.text(0), repeat8('b', 150));
        EXPECT_EQ(s.text(1), "$");
        EXPECT_EQ(s.buffer.yBase(), 1) << "the removed row comes off the scroll-back";
        EXPECT_EQ(s.buffer.yDisp(), 1);
        EXPECT_EQ(s.text(s.absoluteY()), "y");
    }
}

TEST(ReflowTests, WideCharacterAtTheNewEdgeMovesToTheNextRowAndJoinsBackWithoutAGap) {
    TestScreen s(80, 4);
    // The wide character takes columns 39 and 40. At a width of 40 only its left half would fit,
    // so column 39 stays blank and the character starts the next row.
    s.print(repeat(U'a', 39) + U"中bc\n");
    s.buffer.resize(40, 4);
    EXPECT_EQ(s.text(0), repeat8('a', 39)) << "the row holds newCols - 1 cells of text";
    EXPECT_EQ((*s.buffer.lines()[0])[39].code, 0);
    EXPECT_EQ(s.text(1), "中bc");
    EXPECT_TRUE(s.wrapped(1));

    // The blank left at column 39 was padding and not text, so joining must not put it between the
    // last a and the wide character.
    s.buffer.resize(80, 4);
    EXPECT_EQ(s.text(0), repeat8('a', 39) + "中bc");
    EXPECT_FALSE(s.wrapped(1));
}

TEST(ReflowTests, TheCursorsLogicalLineIsNeitherSplitNorJoined) {
    TestScreen s(80, 4);
    s.print(repeat(U'a', 70));
    // There is no newline, so the cursor is still on this line. The 30 cells past the new width
    // are lost, and the cursor is pulled back from column 70 to 39.
    s.buffer.resize(40, 4);
    EXPECT_EQ(s.text(0), repeat8('a', 40)) << "the row is only cut to the new width";
    EXPECT_FALSE(s.wrapped(1));
    EXPECT_EQ(s.buffer.x(), 39);

    // The same rule when widening: 60 cells would fit into one row of 80, but the rows of 40 and
    // 20 stay apart.
    TestScreen t(40, 4);
    t.print(repeat(U'a', 60));
    ASSERT_TRUE(t.wrapped(1));
    t.buffer.resize(80, 4);
    EXPECT_EQ(t.text(0), repeat8('a', 40));
    EXPECT_EQ(t.text(1), repeat8('a', 20));
    EXPECT_TRUE(t.wrapped(1));
}

TEST(ReflowTests, HeightChangesKeepTheCursorOnItsText) {
    TestScreen s(10, 5);
    // Prints the letters A to O on a line each. Fifteen lines on a screen of five leave ten in the
    // scroll-back.
    for (int i = 0; i < 15; i++) s.print((i ? U"\n" : U"") + std::u32string(1, U'A' + i));
    ASSERT_EQ(s.buffer.yBase(), 10);
    ASSERT_EQ(s.buffer.y(), 4);

    s.buffer.resize(10, 10);
    EXPECT_EQ(s.buffer.yBase(), 5) << "five lines come back from the scroll-back";
    EXPECT_EQ(s.buffer.y(), 9);
    EXPECT_EQ(s.buffer.lines().count(), 15) << "no blank line is added";
    EXPECT_EQ(s.text(s.absoluteY()), "O");
    EXPECT_EQ(s.buffer.scrollBottom(), 9);

    s.buffer.resize(10, 5);
    EXPECT_EQ(s.buffer.yBase(), 10) << "with the cursor on the last row the top rows go into the scroll-back";
    EXPECT_EQ(s.buffer.y(), 4);
    EXPECT_EQ(s.text(s.absoluteY()), "O");

    TestScreen top(10, 5);
    top.print(U"top");
    top.buffer.resize(10, 3);
    EXPECT_EQ(top.buffer.lines().count(), 3) << "with the cursor at the top the empty rows below are dropped";
    EXPECT_EQ(top.buffer.yBase(), 0);
    EXPECT_EQ(top.text(0), "top");
}

TEST(ReflowTests, TheAlternateBufferIsNeverReflowed) {
    // Without a scroll-back size the buffer behaves as the alternate one.
    TestScreen s(80, 5, std::nullopt);
    s.print(repeat(U'a', 70));
    // Takes the cursor off the long line, so that the exception for the cursor's own line can't be
    // the reason it stays whole.
    s.buffer.setY(2);
    s.buffer.resize(40, 5);
    EXPECT_EQ(s.buffer.lines()[0]->count(), 80) << "lines keep their cells when the width shrinks";
    EXPECT_FALSE(s.wrapped(1));
    EXPECT_EQ(s.buffer.lines().maxLength(), 5);
}

TEST(ReflowTests, ShrinkingTheRingDropsTheOldestLines) {
    // The ring holds 5 rows plus 5 of scroll-back, which the letters A to J fill exactly. With 2
    // rows it holds 7, so A, B and C go and D becomes the first line.
    TestScreen s(10, 5, 5);
    for (int i = 0; i < 10; i++) s.print((i ? U"\n" : U"") + std::u32string(1, U'A' + i));
    ASSERT_EQ(s.buffer.lines().count(), 10);
    s.buffer.resize(10, 2);
    EXPECT_EQ(s.buffer.lines().maxLength(), 7);
    EXPECT_EQ(s.buffer.lines().count(), 7);
    EXPECT_EQ(s.text(s.absoluteY()), "J");
    EXPECT_EQ(s.text(0), "D");
}

TEST(ReflowTests, PromptMarksMoveWithTheirCells) {
    TestScreen s(80, 5);
    s.print(repeat(U'p', 70) + U"\n$");
    s.buffer.beginSemanticPromptGroup(0);
    s.buffer.setSemanticMark(SemanticPromptKind::initial, 0, 0);
    // At 40 columns this mark belongs to the second row, at column 50 - 40 = 10. Joining the rows
    // again must add the 40 back.
    s.buffer.setSemanticMark(SemanticPromptKind::secondary, 0, 50);

    s.buffer.resize(40, 5);
    ASSERT_EQ(s.buffer.lines()[0]->semanticMarks().size(), 1u);
    ASSERT_EQ(s.buffer.lines()[1]->semanticMarks().size(), 1u);
    EXPECT_EQ(s.buffer.lines()[1]->semanticMarks()[0].column, 10);
    EXPECT_EQ(s.buffer.semanticPromptStartRow(), 0);
    EXPECT_EQ(s.buffer.semanticRowKind(1), SemanticPromptKind::continuation);

    s.buffer.resize(80, 5);
    const auto& marks = s.buffer.lines()[0]->semanticMarks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[1].kind, SemanticPromptKind::secondary);
    EXPECT_EQ(marks[1].column, 50);
    EXPECT_EQ(s.buffer.activeSemanticPromptOrigin(), (Position{0, 0}));
}
