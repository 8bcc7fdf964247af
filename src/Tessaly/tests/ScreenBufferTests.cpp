/*
 * Exercises the screen buffer directly, without a terminal around it: printing, wrapping, margins,
 * tab stops, the line ring and its scroll-back, and image counts. Most tests use a small harness
 * that fills the rows, lends the buffer its modes and installs the scroll callback printing needs
 * at the bottom row. Screen rows are counted from the buffer's base, while the ring is indexed
 * from its oldest line, so the two differ once there is scroll-back. When the ring is full,
 * scrolling reuses the oldest line and the base stands still. The last test runs without the
 * callback on purpose and expects the process to die.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tessaly/screen/Buffer.h"

using namespace Tessaly;

namespace {

// The smallest image that can be attached to a line. The tests only look at whether a line has
// one, so its size and column are fixed.
struct Image : TerminalImage {
    int64_t pixelWidth() const override { return 1; }
    int64_t pixelHeight() const override { return 1; }
    int64_t col() const override { return 0; }
    void setCol(int64_t) override {}
};

// A buffer with a plain full-screen scroll standing in for the terminal's.
CharData letter(char c) {
    CharData d;
    d.code = c;
    return d;
}

// Owns the modes and the buffer that reads them. The buffer is given the address of the modes and
// the scroll callback captures this, so a Screen has to stay where it was built. Tests change
// modes after construction, and the buffer sees the change on its next call.
struct Screen {
    ScreenModes modes;
    Buffer buffer;
    int scrolls = 0;

    Screen(int64_t cols, int64_t rows, std::optional<int64_t> scrollback = std::nullopt)
        : buffer(cols, rows, 8, scrollback, {}) {
        // The ring starts out empty, and row() indexes into it, so the rows are created up front.
        buffer.fillViewportRows();
        modes.wraparound = true;
        buffer.readModesFrom(&modes);
        buffer.scroll = [this](bool isWrapped) {
            scrolls++;
            Buffer& b = buffer;
            // A full ring can't grow: its oldest line is blanked and comes back as the newest, so
            // the same base already shows the next screen.
            if (b.lines().isFull()) {
                b.lines().recycle(Attribute());
                b.linesTop++;
            } else {
                b.lines().push(b.getBlankLine(Attribute(), false));
                // Here the ring has grown by one line, so the base moves down by one to keep the
                // newest line at the bottom, and the view follows it.
                b.setYBase(b.yBase() + 1);
                b.setYDisp(b.yBase());
            }
            // Looked up after the scroll, so the flag goes to the row the cursor now stands on and
            // not to the line that moved up.
            b.lines()[b.yBase() + b.y()]->setIsWrapped(isWrapped);
        };
    }

    void print(char32_t c, int8_t width = 1, Buffer::PayloadResolver payload = nullptr) {
        CharData cell;
        cell.code = static_cast<int32_t>(c);
        cell.width = width;
        buffer.insertCharacter(cell, payload);
    }
    // Returns how many characters the buffer took, which can be fewer than were passed.
    int64_t ascii(const std::string& s, Attribute a = Attribute()) {
        return buffer.insertAsciiRun(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()), a, nullptr);
    }
    // Adds the base, so row 0 is the top of the screen even when there is scroll-back above it.
    BufferLine& row(int64_t screenRow) { return *buffer.lines()[buffer.yBase() + screenRow]; }
    std::string text(int64_t screenRow) {
        std::string out;
        // Cells without a character show as a dot, which keeps gaps visible, and anything beyond
        // ASCII shows as a hash, so each character read gives one byte.
        for (char32_t c : row(screenRow).translateToString(true)) out += c == 0 ? '.' : c < 0x80 ? char(c) : '#';
        return out;
    }
};

}  // namespace

TEST(ScreenBufferTests, ConstructionAndFill) {
    // The ring is sized for the screen and its history together, 25 + 500 = 525, but holds no
    // lines until it is filled.
    Buffer normal(80, 25, 8, 500, {});
    EXPECT_EQ(normal.lines().maxLength(), 525);
    EXPECT_EQ(normal.lines().count(), 0);
    EXPECT_TRUE(normal.isReflowEnabled());
    EXPECT_EQ(normal.scrollBottom(), 24);
    EXPECT_EQ(normal.marginRight(), 79);
    std::vector<int64_t> stops;
    for (size_t i = 0; i < normal.tabStops.size(); i++)
        if (normal.tabStops[i]) stops.push_back(static_cast<int64_t>(i));
    EXPECT_EQ(stops, (std::vector<int64_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72}));

    normal.fillViewportRows();
    EXPECT_EQ(normal.lines().count(), 25);
    EXPECT_EQ((*normal.lines()[3])[0].attribute, Attribute::defaultAttribute());
    EXPECT_EQ(normal.lines()[3]->owningBuffer(), &normal);
    normal.fillViewportRows(Attribute::empty());
    EXPECT_EQ(normal.lines().count(), 25) << "a filled ring is left alone";

    // No history size means no scroll-back at all: the ring is as long as the screen, and reflow
    // is off.
    Buffer alternate(80, 25, 8, std::nullopt, {});
    EXPECT_EQ(alternate.lines().maxLength(), 25);
    EXPECT_FALSE(alternate.isReflowEnabled());
    EXPECT_EQ(alternate.getCorrectBufferLength(30), 30);
    EXPECT_EQ(normal.getCorrectBufferLength(30), 530);
    // A history of 2 to the power of 40 lines doesn't fit, so the length is held at the largest
    // 32-bit signed value.
    Buffer huge(80, 25, 8, int64_t(1) << 40, {});
    EXPECT_EQ(huge.getCorrectBufferLength(25), 2147483647);

    // A line that outlives its buffer loses the reference.
    std::shared_ptr<BufferLine> kept;
    {
        // The line is shared and survives the inner block, while the buffer ends with it. The back
        // reference has to be cleared then, or it would dangle.
        Buffer gone(10, 2, 8, std::nullopt, {});
        gone.fillViewportRows();
        kept = gone.lines()[0];
        EXPECT_EQ(kept->owningBuffer(), &gone);
    }
    EXPECT_EQ(kept->owningBuffer(), nullptr);

    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    Buffer bidi(10, 2, 8, std::nullopt, rtl);
    EXPECT_EQ(bidi.getBlankLine(Attribute(), true)->bidiState(), rtl);
    EXPECT_TRUE(bidi.getBlankLine(Attribute(), true)->isWrapped());
    // This buffer was never filled, so reading the row is what creates it.
    EXPECT_EQ(bidi.lines()[1]->bidiState(), rtl) << "lines made on first read take the default bidi state";
}

TEST(ScreenBufferTests, GuardedAccessorsIgnoreNegativeValues) {
    Screen s(10, 5);
    Buffer& b = s.buffer;
    b.setX(3);
    b.setY(2);
    b.setScrollTop(1);
    b.setScrollBottom(3);
    b.setYDisp(0);
    // Runs through the setters that refuse negative values; each one has to keep the value given
    // above.
    for (auto set : {&Buffer::setX, &Buffer::setY, &Buffer::setScrollTop, &Buffer::setScrollBottom, &Buffer::setYDisp})
        (b.*set)(-1);
    EXPECT_EQ(b.x(), 3);
    EXPECT_EQ(b.y(), 2);
    EXPECT_EQ(b.scrollTop(), 1);
    EXPECT_EQ(b.scrollBottom(), 3);
    b.setMarginLeft(-4);
    EXPECT_EQ(b.marginLeft(), -4) << "margins store any value";
}

TEST(ScreenBufferTests, PrintingWrapsAtTheRightEdge) {
    Screen s(80, 3);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    s.row(0).setBidiState(rtl);
    s.buffer.setX(78);
    s.print('a');
    // Fills column 79, the last one. The cursor is left at 80, one past the edge, and the row only
    // changes when another character arrives.
    s.print('b');
    EXPECT_EQ(s.buffer.x(), 80) << "pending wrap";
    EXPECT_EQ(s.buffer.y(), 0);
    s.print('c');
    EXPECT_EQ(s.buffer.y(), 1);
    EXPECT_EQ(s.buffer.x(), 1);
    EXPECT_EQ(s.row(1)[0].code, 'c');
    EXPECT_TRUE(s.row(1).isWrapped());
    EXPECT_EQ(s.row(1).bidiState(), rtl);

    // At the bottom of the region the wrap scrolls through the callback.
    s.buffer.setY(2);
    // Sets up the pending wrap by hand on the last row, so the next character has to scroll before
    // it can be written.
    s.buffer.setX(80);
    s.print('d');
    EXPECT_EQ(s.scrolls, 1);
    EXPECT_EQ(s.buffer.y(), 2);
    EXPECT_EQ(s.row(2)[0].code, 'd');
    EXPECT_TRUE(s.row(2).isWrapped());
}

TEST(ScreenBufferTests, PrintingWithoutAutoWrapOverwritesTheLastColumn) {
    Screen s(80, 2);
    s.modes.wraparound = false;
    s.buffer.setX(78);
    s.print('a');
    s.print('b');
    // With wrapping off, the cursor can't pass the edge, so c replaces b in column 79 and a in
    // column 78 stays.
    s.print('c');
    EXPECT_EQ(s.row(0)[79].code, 'c');
    EXPECT_EQ(s.row(0)[78].code, 'a');
    // Two columns are needed and only the last is left. Nothing is written, not even half of the
    // character.
    s.print(0x4E00, 2);
    EXPECT_EQ(s.row(0)[79].code, 'c') << "a wide character that does not fit is dropped";
    EXPECT_EQ(s.buffer.y(), 0);
    EXPECT_EQ(s.scrolls, 0);
}

TEST(ScreenBufferTests, ShortRunPastTheStoredCellsStoresTheErasedBlanksBeforeIt) {
    // An erased rest of a row in a colour is its unstored tail; a run
    // printed further on stores the blanks before it in that colour, for
    // gaps of either parity, and leaves the cells after it unstored.
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    CharData erased;
    erased.attribute = red;
    erased.width = 1;
    for (int64_t gap : {0, 1, 2, 3, 6, 7}) {
        for (const std::string run : {"*", "ab", "xyz"}) {
            SCOPED_TRACE(testing::Message() << "gap " << gap << ", run " << run);
            Screen s(20, 2);
            // Writes the full row first, so that the erase further down has stored cells to drop.
            s.ascii("0123456789abcdefghij");
            s.buffer.setX(0);
            s.ascii("ABC");
            // Erasing up to the end of the row shortens the stored part to the three letters; the
            // blanks after them are no longer kept cell by cell.
            s.row(0).replaceCells(3, 20, erased);
            ASSERT_EQ(s.row(0).storedCount(), 3);
            s.buffer.setX(3 + gap);
            ASSERT_EQ(s.ascii(run), static_cast<int64_t>(run.size()));
            // With a gap of 2 and the run ab, printing starts at column 5 and ends at 7. Columns 3
            // and 4 become stored blanks, and columns from 7 on stay unstored.
            const int64_t end = 3 + gap + static_cast<int64_t>(run.size());
            EXPECT_EQ(s.row(0).storedCount(), end);
            EXPECT_EQ(s.buffer.x(), end);
            EXPECT_EQ(s.text(0), "ABC" + std::string(static_cast<size_t>(gap), '.') + run);
            for (int64_t col = 3; col < 20; col++) {
                const bool printed = col >= 3 + gap && col < end;
                const CharData& cell = s.row(0)[col];
                EXPECT_EQ(cell.code, printed ? run[static_cast<size_t>(col - 3 - gap)] : 0) << col;
                EXPECT_EQ(cell.width, 1) << col;
                // Printed cells carry the default attribute of the run. All others from column 3
                // on, stored or not, still read as red.
                EXPECT_EQ(cell.attribute == red, !printed) << col;
            }
        }
    }
}

TEST(ScreenBufferTests, WideCharacterAtTheRightMarginMovesToTheNextRow) {
    Screen s(80, 2);
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    s.buffer.setX(79);
    CharData wide;
    wide.code = 0x4E00;
    wide.width = 2;
    wide.attribute = red;
    s.buffer.semanticContent = SemanticContent::output();
    // The resolver hands out a made-up atom, which makes it possible to see that both halves
    // receive the same payload.
    s.buffer.insertCharacter(wide, [] { return TinyAtom{7}; });
    // Column 79 stays blank, because a wide character is never split over two rows. It takes
    // columns 0 and 1 of the next row and leaves the cursor at 2.
    EXPECT_EQ(s.row(0)[79].code, 0);
    ASSERT_EQ(s.buffer.y(), 1);
    EXPECT_EQ(s.buffer.x(), 2);
    const CharData& left = s.row(1)[0];
    const CharData& right = s.row(1)[1];
    EXPECT_EQ(left.code, 0x4E00);
    EXPECT_EQ(left.width, 2);
    EXPECT_EQ(left.payload.code, 7);
    EXPECT_EQ(left.semanticContentCode, 6);
    EXPECT_EQ(right.code, 0);
    // The right half has no character and no width of its own, yet it repeats the payload,
    // semantic content and attribute of the left half.
    EXPECT_EQ(right.width, 0);
    EXPECT_EQ(right.payload.code, 7);
    EXPECT_EQ(right.semanticContentCode, 6);
    EXPECT_EQ(right.attribute, red) << "the right half paints like the left";
    EXPECT_EQ(s.row(1).getTrimmedLength(), 2);
}

TEST(ScreenBufferTests, InsertModeShiftsAndNeverLeavesHalfAWideCharacter) {
    Screen s(6, 1);
    s.ascii("abc");
    s.buffer.setX(4);
    s.print(0x4E00, 2);  // columns 4-5
    s.buffer.setX(1);
    s.modes.insertMode = true;
    // Everything from column 1 moves right by one. The wide character would then take columns 5
    // and 6, but the row ends at 5, so the remaining half becomes a plain blank of width 1.
    s.print('X');
    EXPECT_EQ(s.text(0), "aXbc");
    EXPECT_EQ(s.row(0)[5].code, 0);
    EXPECT_EQ(s.row(0)[5].width, 1) << "the shifted wide character is not left cut at the edge";
    EXPECT_EQ(s.row(0)[5].attribute, Attribute::defaultAttribute());
    EXPECT_EQ(s.buffer.x(), 2);

    // A result of 0 tells the caller that nothing was taken; the characters then have to be
    // printed one at a time.
    EXPECT_EQ(s.ascii("zz"), 0) << "runs are not written in insert mode";
    EXPECT_EQ(s.text(0), "aXbc");
}

TEST(ScreenBufferTests, AsciiRunsFillUpToTheRightBound) {
    Screen s(10, 3);
    Attribute bold;
    bold.style = CharacterStyle{CharacterStyle::bold};
    // Ten characters fill the first row and three go on to the next, which is marked as wrapped.
    // The result counts both parts.
    EXPECT_EQ(s.ascii("0123456789abc", bold), 13);
    EXPECT_EQ(s.text(0), "0123456789");
    EXPECT_EQ(s.text(1), "abc");
    EXPECT_TRUE(s.row(1).isWrapped());
    EXPECT_EQ(s.row(1)[0].attribute, bold);
    EXPECT_EQ(s.buffer.x(), 3);

    s.modes.wraparound = false;
    s.buffer.setX(5);
    // Columns 5 to 9 take five characters, and the run stops there. Unlike single characters, the
    // rest of a run doesn't overwrite the last column.
    EXPECT_EQ(s.ascii("VWXYZzzz"), 5);
    EXPECT_EQ(s.text(1), "abc..VWXYZ");
    EXPECT_EQ(s.buffer.x(), 10);
    // The cursor is already past the edge and wrapping is off, so there is no room for even one
    // character.
    EXPECT_EQ(s.ascii("q"), 0);

    // Margins 3..6: the run wraps back to the left margin.
    s.modes.wraparound = true;
    s.modes.marginMode = true;
    s.buffer.setMarginLeft(3);
    s.buffer.setMarginRight(6);
    s.buffer.setY(2);
    s.buffer.setX(3);
    // Counts the calls of the resolver. The run below spans two rows, but both parts have to share
    // one atom.
    int resolved = 0;
    auto payload = [&resolved]() -> std::optional<TinyAtom> {
        resolved++;
        return TinyAtom{9};
    };
    // Four columns lie between the margins, so klmn fills them on the last row. The other two
    // characters need a scroll, which lifts klmn to screen row 1.
    EXPECT_EQ(s.buffer.insertAsciiRun(std::span(reinterpret_cast<const uint8_t*>("klmnop"), 6), Attribute(), payload),
              6);
    EXPECT_EQ(resolved, 1) << "the payload is resolved once per run";
    EXPECT_EQ(s.scrolls, 1);
    EXPECT_EQ(s.text(1).substr(3), "klmn");
    EXPECT_EQ(s.text(2).substr(3), "op") << "after the scroll the run continues at the left margin";
    EXPECT_EQ(s.row(2)[3].payload.code, 9);
}

TEST(ScreenBufferTests, MarginModeWrapsCharactersAtTheLeftMargin) {
    Screen s(30, 3);
    s.modes.marginMode = true;
    s.buffer.setMarginLeft(10);
    s.buffer.setMarginRight(19);
    // Column 19 is the right margin, so after one character the wrap is pending at 20, although
    // the row itself goes on to column 29.
    s.buffer.setX(19);
    s.print('a');
    EXPECT_EQ(s.buffer.x(), 20);
    s.print('b');
    EXPECT_EQ(s.buffer.y(), 1);
    EXPECT_EQ(s.row(1)[10].code, 'b');
    EXPECT_EQ(s.buffer.x(), 11);
    s.buffer.setX(19);
    // One column is left before the margin. The character moves on to column 10 of the next row as
    // a whole.
    s.print(0x4E00, 2);
    EXPECT_EQ(s.buffer.y(), 2) << "a wide character past the right margin wraps";
    EXPECT_EQ(s.row(2)[10].code, 0x4E00);
}

TEST(ScreenBufferTests, TabStops) {
    Screen s(80, 2);
    Buffer& b = s.buffer;
    b.setX(75);
    // The last stop is at 72, so from 75 the answer is the last column.
    EXPECT_EQ(b.nextTabStop(false), 79) << "no stop right of the cursor";
    s.modes.marginMode = true;
    b.setMarginRight(60);
    b.setX(57);
    // The next stop after 57 would be 64, beyond the right margin, so the margin is the answer.
    EXPECT_EQ(b.nextTabStop(true), 60);
    b.setX(3);
    EXPECT_EQ(b.nextTabStop(false), 8);
    // The search starts after the given column: a cursor already on the stop at 8 goes on to 16.
    EXPECT_EQ(b.nextTabStop(false, 8), 16);
    EXPECT_EQ(b.previousTabStop(), 0);
    EXPECT_EQ(b.previousTabStop(0), 0);
    EXPECT_EQ(b.previousTabStop(17), 16);
    // A column far outside the row is accepted and gives the last stop there is.
    EXPECT_EQ(b.previousTabStop(200), 72);

    b.tabClear(8);
    b.tabSet(5);
    // Columns outside the row are ignored, both when setting and when clearing.
    b.tabSet(500);
    b.tabClear(500);
    EXPECT_EQ(b.nextTabStop(false, 0), 5);
    EXPECT_EQ(b.nextTabStop(false, 5), 16);

    // Laying stops anew from an index continues the grid from the stop before it.
    b.tabClear(16);
    // Of the stops below 20 only 0 and 5 are left, so the grid runs on from 5 to 13, 21 and so
    // forth. The cleared stop at 16 doesn't come back.
    b.setupTabStops(20, 8);
    EXPECT_FALSE(b.tabStops[16]);
    EXPECT_TRUE(b.tabStops[5]);
    EXPECT_TRUE(b.tabStops[13]);
    EXPECT_TRUE(b.tabStops[21]);
    // A negative start lays the whole row anew, which also removes the stop set by hand at 5.
    b.setupTabStops(-1, 4);
    EXPECT_TRUE(b.tabStops[4]);
    EXPECT_FALSE(b.tabStops[5]);
    b.setupTabStops(-1, 0);  // a width of 0 lays no stops instead of looping
    EXPECT_EQ(b.nextTabStop(false, 0), 79);
}

TEST(ScreenBufferTests, ScrollbackIsClearedAndResized) {
    Screen s(10, 5, 200);
    // The ring has room for 205 lines, so none is recycled: the 5 rows grow to 110, and the screen
    // starts at 105.
    for (int i = 0; i < 105; i++) s.buffer.scroll(false);
    EXPECT_EQ(s.buffer.yBase(), 105);
    EXPECT_EQ(s.buffer.lines().count(), 110);

    Screen empty(10, 5, 200);
    // With no history to drop, clearing must leave the five screen rows alone.
    empty.buffer.clearScrollback();
    EXPECT_EQ(empty.buffer.lines().count(), 5);

    s.row(0).setCell(0, letter('T'));
    s.buffer.setY(3);
    s.buffer.clearScrollback();
    EXPECT_EQ(s.buffer.lines().count(), 5);
    EXPECT_EQ(s.buffer.yBase(), 0);
    EXPECT_EQ(s.buffer.yDisp(), 0);
    EXPECT_EQ(s.buffer.y(), 3);
    EXPECT_EQ(s.row(0)[0].code, 'T') << "the screen stays";

    Screen shrink(10, 5, 100);
    for (int i = 0; i < 50; i++) shrink.buffer.scroll(false);
    shrink.row(4).setCell(0, letter('B'));
    // Takes the ring from 105 places down to 5 while it holds 55 lines. The 50 lines above the
    // screen are dropped, so the base returns to 0.
    shrink.buffer.changeHistorySize(std::nullopt);
    EXPECT_FALSE(shrink.buffer.isReflowEnabled());
    EXPECT_EQ(shrink.buffer.lines().maxLength(), 5);
    EXPECT_EQ(shrink.buffer.lines().count(), 5);
    EXPECT_EQ(shrink.buffer.yBase(), 0);
    EXPECT_EQ(shrink.row(4)[0].code, 'B') << "the oldest lines go, the screen stays";

    shrink.buffer.changeHistorySize(1000);
    EXPECT_EQ(shrink.buffer.lines().maxLength(), 1005);
    EXPECT_EQ(shrink.row(4)[0].code, 'B');
}

TEST(ScreenBufferTests, FullRingRecyclesWithoutGrowing) {
    Screen s(10, 3, 2);
    // The ring holds 3 + 2 lines. The first two scrolls still append, the other eight recycle,
    // which gives a base of 2 and 8 trimmed lines.
    for (int i = 0; i < 10; i++) {
        s.ascii("line" + std::to_string(i));
        s.buffer.scroll(false);
        s.buffer.setX(0);
    }
    EXPECT_EQ(s.buffer.lines().count(), 5);
    EXPECT_EQ(s.buffer.yBase(), 2);
    EXPECT_EQ(s.buffer.totalLinesTrimmed(), 8);
    std::vector<std::string> rows;
    for (int64_t i = 0; i < 5; i++) {
        std::string t;
        for (char32_t c : s.buffer.lines()[i]->translateToString(true)) t += char(c);
        rows.push_back(t);
    }
    // Each line went to the scroll-back as the screen moved on; the oldest were reused.
    EXPECT_EQ(rows, (std::vector<std::string>{"line8", "line9", "", "", ""}));
}

TEST(ScreenBufferTests, FindRowSearchesOutwardsFromTheHint) {
    Screen s(4, 10);
    std::vector<int64_t> order;
    auto none = [&](int64_t hint) {
        order.clear();
        // The predicate only gets a line, so this map turns its address back into a row number and
        // the order of visits can be compared.
        std::map<const BufferLine*, int64_t> rowOf;
        for (int64_t i = 0; i < 10; i++) rowOf[s.buffer.lines()[i].get()] = i;
        return s.buffer.findRow(hint, [&](const BufferLine& l) {
            order.push_back(rowOf[&l]);
            return false;
        });
    };
    EXPECT_EQ(none(5), std::nullopt);
    // From the hint the search goes one below, one above, two below and so on. When row 9 has been
    // reached, only the rows above are left.
    EXPECT_EQ(order, (std::vector<int64_t>{5, 6, 4, 7, 3, 8, 2, 9, 1, 0}));
    none(42);
    EXPECT_EQ(order.front(), 9) << "a hint past the end starts at the last row";
    EXPECT_EQ(order.size(), 10u);

    const BufferLine* target = s.buffer.lines()[2].get();
    EXPECT_EQ(s.buffer.findRow(7, [&](const BufferLine& l) { return &l == target; }), 2);
    Buffer empty(4, 2, 8, std::nullopt, {});
    // Even a predicate that accepts everything finds nothing in a ring without lines.
    EXPECT_EQ(empty.findRow(0, [](const BufferLine&) { return true; }), std::nullopt);
}

TEST(ScreenBufferTests, ReadsCellsByViewportAndRingRow) {
    Screen s(5, 2, 10);
    s.ascii("ab");
    s.buffer.scroll(false);
    s.buffer.setX(0);
    s.ascii("cd");
    // Scrolls the view up to the oldest line. getChar counts rows from the view, whereas
    // getCharAtBufferRelative counts from the start of the ring whatever the view shows.
    s.buffer.setYDisp(0);
    EXPECT_EQ(s.buffer.getChar(Position{1, 0}).code, 'b');
    s.buffer.setYDisp(1);
    EXPECT_EQ(s.buffer.getChar(Position{0, 0}).code, 'c');
    EXPECT_EQ(s.buffer.getChar(Position{0, 1}).code, 0);
    EXPECT_EQ(s.buffer.getCharAtBufferRelative(Position{1, 0}).code, 'b');
    // Covers each way out of range. Row 9 would fit into the ring's capacity of 12, but only three
    // lines exist; a blank cell comes back instead of an error.
    for (Position outside : {Position{5, 0}, Position{-1, 0}, Position{0, 9}, Position{0, -3}})
        EXPECT_EQ(s.buffer.getCharAtBufferRelative(outside).code, 0);

    const CharData space = s.buffer.getNullCell();
    // The null cell is a real space with the empty attribute, unlike cells never written, whose
    // code is 0.
    EXPECT_EQ(space.code, 32);
    EXPECT_EQ(space.attribute, Attribute::empty());
}

TEST(ScreenBufferTests, ClearAndSoftReset) {
    Screen s(10, 4, 50);
    Buffer& b = s.buffer;
    // Builds up seven lines of history, and the lines below change the cursor, margins, tab stops
    // and prompt state, so that clear() has something to undo in each.
    for (int i = 0; i < 7; i++) b.scroll(false);
    b.setX(4);
    b.setY(2);
    b.setScrollTop(1);
    b.setMarginLeft(2);
    b.savedX = 3;
    b.savedAttr.fg = Attribute::Color::ansi256(3);
    b.tabClear(8);
    b.semanticInput = SemanticInputState::armed;
    b.activeSemanticGroupID = 4;
    b.semanticGroupCounter = 4;
    b.semanticPromptStartLine = b.lines()[0];
    b.semanticPromptStartRowCache = 9;

    // Leaves an empty ring of the same capacity, 4 + 50. The rows have to be filled again before
    // the buffer is used, as is done further down.
    b.clear();
    EXPECT_EQ(b.lines().count(), 0);
    EXPECT_EQ(b.lines().maxLength(), 54);
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.x(), 0);
    EXPECT_EQ(b.y(), 0);
    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.scrollBottom(), 3);
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.semanticInput, SemanticInputState::idle);
    EXPECT_EQ(b.activeSemanticGroupID, 0u);
    EXPECT_EQ(b.semanticPromptStartLine, nullptr);
    EXPECT_EQ(b.semanticPromptStartRowCache, 9) << "the row cache survives";
    EXPECT_FALSE(b.tabStops[8]) << "tab stops survive";
    EXPECT_EQ(b.savedX, 3);
    b.fillViewportRows();
    EXPECT_EQ(b.lines()[0]->owningBuffer(), &b) << "callbacks are installed on the new ring";

    b.savedOriginMode = b.savedWraparound = true;
    b.setMarginRight(5);
    // Works on the saved cursor state and the margins: saved values go back to their defaults, and
    // the right margin returns to the last column.
    b.softReset();
    EXPECT_EQ(b.savedAttr, Attribute::defaultAttribute());
    EXPECT_EQ(b.savedX, 0);
    EXPECT_FALSE(b.savedOriginMode);
    EXPECT_FALSE(b.savedWraparound);
    EXPECT_EQ(b.marginRight(), 9);
}

TEST(ScreenBufferTests, CountsLinesWithImages) {
    Screen s(4, 2, 1);
    Buffer& b = s.buffer;
    EXPECT_FALSE(b.hasAnyImages());
    auto withImage = b.getBlankLine(Attribute());
    withImage->attach(std::make_shared<Image>());
    b.lines().push(withImage);  // ring: blank, blank, image (full)
    EXPECT_EQ(b.linesWithImagesCount(), 1);
    EXPECT_TRUE(b.hasAnyImages());

    // This image goes to a line that is already in the ring, and the total is then counted afresh
    // from the lines.
    b.lines()[0]->attach(std::make_shared<Image>());
    b.recalculateLinesWithImagesCount();
    EXPECT_EQ(b.linesWithImagesCount(), 2);
    b.lines().recycle(Attribute());  // the oldest, with its image, becomes blank
    EXPECT_EQ(b.linesWithImagesCount(), 1);

    const uint64_t g = b.lines()[1]->generation();
    b.clearImagesFromLine(1);
    EXPECT_EQ(b.linesWithImagesCount(), 0);
    // Removing an image changes what the line shows, so its generation has to rise.
    EXPECT_GT(b.lines()[1]->generation(), g);
    b.clearImagesFromLine(1);
    EXPECT_EQ(b.linesWithImagesCount(), 0) << "a line without images changes nothing";
}

// Body of the death test. The single row takes abcd; the e has to wrap at the bottom, which needs
// the scroll callback that was never set here.
void printFiveIntoFourColumnsWithoutScrollHook() {
    Buffer b(4, 1, 8, std::nullopt, {});
    b.fillViewportRows();
    ScreenModes modes;
    // Without wrapping the run would stop after four characters and return, and the callback would
    // never be needed.
    modes.wraparound = true;
    b.readModesFrom(&modes);
    const std::string text = "abcde";
    b.insertAsciiRun(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), Attribute(), nullptr);
}

TEST(ScreenBufferDeathTest, PrintingPastTheBottomNeedsTheScrollHook) {
    // The threadsafe style starts the test program anew for the child process instead of only
    // forking the running one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef NDEBUG
    EXPECT_DEATH(printFiveIntoFourColumnsWithoutScrollHook(), "");
#else
    // The message is expected only in builds without NDEBUG, the macro that removes the standard
    // assert.
    EXPECT_DEATH(printFiveIntoFourColumnsWithoutScrollHook(), "sets the scroll hook");
#endif
}
