// Cursor movement and editing commands, driven by the sequences that reach them.
#include <gtest/gtest.h>

#include <chrono>

#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// The tables below are worked out for this default of ten columns and six rows: the last column is
// 9, the last row 5, and rows() gives six fields, each closed by "|".
struct Fixture : BasicFixture<RecordingDelegate> {
    explicit Fixture(TerminalOptions o = sized(10, 6)) : BasicFixture(std::move(o)) {}
};

using XY = std::pair<int64_t, int64_t>;

}  // namespace

// Sequences count from 1 and the expected pairs, column first, from 0: "4;4H" is {3, 3}, and
// moving up by 0 counts as 1, giving {3, 2}. In "\tx\t" the first tab reaches column 8, the x
// moves on to 9, and the second tab finds no stop left and stays in the last column.
TEST(TerminalEditing, CursorMovement) {
    struct Case {
        std::string input;
        XY cursor;
    } cases[] = {
        {"\x1b[4;4H\x1b[0A", {3, 2}},
        {"\x1b[4;4H\x1b[A", {3, 2}},
        {"\x1b[2;5r\x1b[4;4H\x1b[9A", {3, 1}},           // inside the region: stops at its top
        {"\x1b[3;5r\x1b[2;1H\x1b[9A", {0, 0}},           // above it: stops at row 0
        {"\x1b[2;4r\x1b[3;1H\x1b[9B", {0, 3}},           // stops at the region's bottom
        {"\x1b[2;4r\x1b[5;1H\x1b[9B", {0, 5}},           // below it: the last row
        {"abcdefghij\x1b[B", {9, 1}},                      // CUD gives up the pending wrap
        {"abcdefghij\x1b[A", {9, 0}},                      // CUU gives it up too
        {"\x1b[99G", {9, 0}},
        {"\x1b[99`", {9, 0}},
        {"\x1b[3G\x1b[99a", {9, 0}},
        {"\x1b[99d", {0, 5}},
        {"\x1b[2;3H\x1b[9e", {2, 5}},
        {"\x1b[3;3H\x1b[2E", {0, 4}},
        {"\x1b[3;3H\x1b[2F", {0, 0}},
        {"\x1b[5;5H\x1b[H", {0, 0}},
        {"\x1b[0;0H", {0, 0}},
        {"\x1b[3;7f", {6, 2}},
        {"\x1b[4C\x1b[2D", {2, 0}},
        {"abc\x08\x08", {1, 0}},
        {"abc\r", {0, 0}},
        {"\tx\t", {9, 0}},
        {"\x1b[2I", {9, 0}},
        {"\x1b[9G\x1b[Z", {0, 0}},
    };
    for (const auto& c : cases) {
        // Scroll regions, margins and pending wraps outlive a sequence, so each case needs a
        // terminal of its own.
        Fixture f;
        f.t.feed(c.input);
        EXPECT_EQ(f.cursor(), c.cursor) << c.input;
    }
}

// Erasing up to the cursor includes the cursor's own cell: from column 3, "1K" blanks four cells
// and leaves "ef". Erasing from the cursor takes that cell too, so "J" on the "d" leaves "c".
// Nothing shifts in either case, and a count past the row's end, as in "99X", stops there.
TEST(TerminalEditing, EraseInLineAndDisplay) {
    struct Case {
        std::string input;
        std::string rows;
    } cases[] = {
        {"abcdef\x1b[4G\x1b[K", "abc||||||"},
        {"abcdef\x1b[4G\x1b[1K", "    ef||||||"},
        {"abcdef\x1b[4G\x1b[2K", "||||||"},
        {"ab\r\ncd\r\nef\x1b[2;2H\x1b[J", "ab|c|||||"},
        {"ab\r\ncd\r\nef\x1b[2;1H\x1b[1J", "| d|ef||||"},
        {"ab\r\ncd\x1b[2J", "||||||"},
        {"abcdef\x1b[2G\x1b[3X", "a   ef||||||"},
        {"abcdef\x1b[2G\x1b[99X", "a||||||"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.t.feed(c.input);
        EXPECT_EQ(f.rows(), c.rows) << c.input;
    }
}

TEST(TerminalEditing, EraseKeepsOrClearsWrapFlags) {
    Fixture f(sized(4, 4));
    f.t.feed("abcdefghijkl");  // rows 1 and 2 are continuations
    // The erase starts at column 1, so the row keeps its first cell and still continues the row
    // above. The next one starts at column 0, leaves nothing of the row, and has to drop the flag.
    f.t.feed("\x1b[2;2H\x1b[J");
    EXPECT_TRUE(f.line(1).isWrapped());
    f.t.feed("\x1b[2;1H\x1b[J");
    EXPECT_FALSE(f.line(1).isWrapped());

    Fixture g(sized(4, 4));
    // Here the flag is lost from the other side: with the cursor in the last column, erasing up to
    // it empties all of row 0, and row 1 has nothing left to continue.
    g.t.feed("abcdefgh\x1b[1;4H\x1b[1J");
    EXPECT_FALSE(g.line(1).isWrapped());

    Fixture h(sized(4, 4));
    h.t.feed("\x1b[2;1H");
    // Clearing the range after the cursor move leaves just the last sequence to account for. The
    // expected {1, 1} is the first and last changed row, the cursor's own.
    h.t.clearUpdateRange();
    h.t.feed("\x1b[3K");
    EXPECT_EQ(h.t.getUpdateRange(), (std::optional<std::pair<int64_t, int64_t>>{{1, 1}}));
}

TEST(TerminalEditing, EraseScrollbackDropsOnlyHistory) {
    Fixture f(sized(4, 2));
    f.t.feed("1\r\n2\r\n3\r\n4");
    EXPECT_EQ(f.t.buffer().yBase(), 2);
    f.t.feed("\x1b[3J");
    EXPECT_EQ(f.t.buffer().yBase(), 0);
    EXPECT_EQ(f.t.buffer().lines().count(), 2);
    EXPECT_EQ(f.rows(), "3|4|");
    f.t.feed("\x1b[3J");  // nothing left to drop
    EXPECT_EQ(f.rows(), "3|4|");
}

// Cells pushed past the right edge are lost, not wrapped: inserting 99 at column 1 leaves just
// "a". With a wrap pending the cursor counts as being in the last column, so deleting nine cells
// there removes only the "j".
TEST(TerminalEditing, InsertAndDeleteCells) {
    struct Case {
        std::string input;
        std::string row;
    } cases[] = {
        {"abcdef\x1b[2G\x1b[2@", "a  bcdef"},
        {"abcdefghij\x1b[2G\x1b[99@", "a"},
        {"abcdef\x1b[2G\x1b[2P", "adef"},
        {"abcdefghij\x1b[9P", "abcdefghi"},  // pending wrap: from the last column
    };
    for (const auto& c : cases) {
        Fixture f;
        f.t.feed(c.input);
        EXPECT_EQ(rowText(f.t, 0), c.row) << c.input;
    }
}

// The region "2;4" is rows 1 to 3. Inserting at row 2 pushes "3" off the region's bottom while "4"
// and "5" stay put. Inserting and deleting need the cursor inside the region; scrolling does not,
// so those cases never place it.
TEST(TerminalEditing, InsertDeleteAndScrollLinesInsideTheRegion) {
    const std::string lines = "0\r\n1\r\n2\r\n3\r\n4\r\n5";
    struct Case {
        std::string input;
        std::string rows;
    } cases[] = {
        {"\x1b[2;4r\x1b[3;1H\x1b[L", "0|1||2|4|5|"},
        {"\x1b[2;4r\x1b[3;1H\x1b[5L", "0|1|||4|5|"},
        {"\x1b[2;4r\x1b[6;1H\x1b[L", "0|1|2|3|4|5|"},  // below the region: nothing
        {"\x1b[2;4r\x1b[2;1H\x1b[M", "0|2|3||4|5|"},
        {"\x1b[2;4r\x1b[2;1H\x1b[9M", "0||||4|5|"},
        {"\x1b[2;4r\x1b[S", "0|2|3||4|5|"},
        {"\x1b[2;4r\x1b[2S", "0|3|||4|5|"},
        {"\x1b[?1S", "1|2|3|4|5||"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.t.feed(lines + c.input);
        EXPECT_EQ(f.rows(), c.rows) << c.input;
    }
}

TEST(TerminalEditing, HugeLineCountsAreBoundedByTheRegion) {
    Fixture f(sized(80, 25, 100000));
    // Each line ends in a line feed, so the screen holds 24 rows of "line" above an empty one,
    // with the rest in history. The insert at row 4 can then affect 21 rows at most, and the four
    // above it must survive.
    for (int i = 0; i < 2000; ++i) f.t.feed("line\r\n");
    const auto start = std::chrono::steady_clock::now();
    f.t.feed("\x1b[5;1H\x1b[99999999L\x1b[99999999M");
    for (int64_t r = 0; r < 25; ++r) EXPECT_EQ(rowText(f.t, r), r < 4 ? "line" : "") << r;
    f.t.feed("\x1b[99999999S");
    // Bounded by the region these take milliseconds; by the counts given,
    // hours. The margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    for (int64_t r = 0; r < 25; ++r) EXPECT_EQ(rowText(f.t, r), "") << r;
}

TEST(TerminalEditing, FillCellsTakeTheRightBackground) {
    Fixture f;
    f.t.feed("0\r\n1\r\n2\r\n3");
    f.t.curAttr.bg = Attribute::Color::ansi256(4);
    // The current background stays the same through all three commands, so the difference checked
    // below comes from the commands themselves and not from a changed attribute.
    f.t.feed("\x1b[1;1H\x1b[L\x1b[2;1H\x1b[K\x1b[S");
    EXPECT_EQ(f.line(0)[0].attribute.bg, Attribute::Color::ansi256(4));  // IL: current background
    EXPECT_EQ(f.line(5)[0].attribute, Attribute::defaultAttribute());   // SU: default background
    EXPECT_EQ(f.line(0)[0].attribute.fg, Attribute::Color::defaultColor());
}

// One column goes from both rows: with the cursor in column 1, "abcd" loses its b and "efgh" its
// f. The freed last cell holds a real space, code 32, rather than the 0 of an untouched cell. With
// a wrap pending nothing is deleted, unlike the deletion of cells, which then takes the last
// column.
TEST(TerminalEditing, DeleteColumnsWritesSpacesAndClearsWraps) {
    Fixture f(sized(4, 3));
    f.t.feed("abcdefgh\x1b[1;2H\x1b['~");
    EXPECT_EQ((*f.t.getLine(0))[3].code, 32);
    EXPECT_EQ(rowText(f.t, 0), "acd");
    EXPECT_EQ(rowText(f.t, 1), "egh");
    EXPECT_FALSE(f.line(1).isWrapped());

    Fixture pending(sized(4, 3));
    pending.t.feed("abcd\x1b['~");
    EXPECT_EQ(rowText(pending.t, 0), "abcd");
}

TEST(TerminalEditing, RepeatPrecedingCharacter) {
    Fixture f;
    f.t.feed("ab\x1b[3b");
    EXPECT_EQ(rowText(f.t, 0), "abbbb");
    Fixture zero;
    // With no character printed yet the repeat still advances the cursor by three, but the cells
    // it passes keep code 0.
    zero.t.feed("\x1b[3b");
    EXPECT_EQ(zero.cursor(), (XY{3, 0}));
    EXPECT_EQ((*zero.t.getLine(0))[0].code, 0);

    // At most 2 x 7 x 25 = 350 repeats: 351 cells leave the cursor in column 1.
    Fixture big(sized(7, 25, 0));
    // The 351 cells fill 50 rows of seven and put one in the next, which scrolling keeps on the
    // bottom row.
    big.t.feed("x\x1b[1000000b");
    EXPECT_EQ(big.cursor(), (XY{1, 24}));
}

// Every ring line, cell by cell, with the rows' wrap flags and the cursor:
// what a reader of the buffer can tell apart.
std::string bufferDump(Terminal& t) {
    std::string out;
    auto& lines = t.buffer().lines();
    // The ring's count takes in history as well as the screen, so rows that scrolled off are
    // compared too.
    for (int64_t row = 0; row < lines.count(); ++row) {
        const BufferLine& line = *lines[row];
        out += line.isWrapped() ? "+" : "-";
        for (int64_t col = 0; col < line.count(); ++col) {
            const CharData& c = line[col];
            // Links by their target: each terminal numbers its own.
            std::string target;
            // The pointer form of any_cast gives null for a payload that is not a string, so such
            // a cell is dumped with an empty target instead of throwing.
            if (auto payload = t.payload(c))
                if (const auto* text = std::any_cast<std::string>(&*payload)) target = *text;
            out += std::to_string(c.code) + ":" + std::to_string(c.width) + ":" + target + ":" +
                   std::to_string(c.semanticContentCode) + ":" + c.attribute.toSgr() + " ";
        }
        out += "\n";
    }
    const auto [x, y] = t.getCursorLocation();
    return out + "cursor " + std::to_string(x) + "," + std::to_string(y);
}

// Each case sets a repeat against the same text typed out, and the two terminals must not differ
// in any cell, wrap flag or cursor position. Counts include the character printed first: "x" and
// 14 repeats equal 15 x's, which from column 7 take 3, 10 and 2 cells of three rows.
TEST(TerminalEditing, RepeatWritesWhatPrintingTheSameTextWrites) {
    const std::string link = "\x1b]8;;https://w.test/\x07";
    // Together with the x printed before them these make 13 on a ten-column row, so the cases
    // using it cross a wrap and the link or colour must carry over to the second row.
    const std::string x12(12, 'x');
    struct Case {
        const char* name;
        int cols, rows;
        std::string repeats, text;
    } cases[] = {
        {"inside a row", 10, 4, "ab\x1b[3b", "abbbb"},
        {"up to the row's end", 10, 4, "\x1b[4Gx\x1b[6b", "\x1b[4Gxxxxxxx"},
        {"over text up to the end", 10, 4, "0123456789\r\x1b[4Gx\x1b[6b", "0123456789\r\x1b[4Gxxxxxxx"},
        {"after an erase", 10, 4, "0123\x1b[2K\x1b[6Gx\x1b[2b", "0123\x1b[2K\x1b[6Gxxx"},
        {"across rows", 10, 4, "\x1b[8Gx\x1b[14b", "\x1b[8G" + std::string(15, 'x')},
        {"down the screen and a scroll", 10, 4, "\x1b[2;1HA\x1b[35b", "\x1b[2;1H" + std::string(36, 'A')},
        {"inside the scroll region", 10, 6, "\x1b[2;4r\x1b[4;8Hx\x1b[25b", "\x1b[2;4r\x1b[4;8H" + std::string(26, 'x')},
        {"left and right margins", 10, 4, "\x1b[?69h\x1b[3;6s\x1b[1;3Hx\x1b[9b",
         "\x1b[?69h\x1b[3;6s\x1b[1;3H" + std::string(10, 'x')},
        {"margins reaching the row's end", 10, 4, "\x1b[?69h\x1b[3;10s\x1b[1;3Hx\x1b[12b",
         "\x1b[?69h\x1b[3;10s\x1b[1;3H" + std::string(13, 'x')},
        {"without autowrap", 10, 4, "\x1b[?7l\x1b[8Gx\x1b[5b", "\x1b[?7l\x1b[8Gxxxxxx"},
        {"in insert mode", 10, 4, "abcdef\r\x1b[4hx\x1b[2b", "abcdef\r\x1b[4hxxx"},
        {"cutting wide characters", 10, 4, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\x1b[2Gx\x1b[2b",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\x1b[2Gxxx"},
        {"cutting a wide character at the end", 10, 4, "\x1b[9G\xe6\x97\xa5\r\x1b[6Gx\x1b[3b",
         "\x1b[9G\xe6\x97\xa5\r\x1b[6Gxxxx"},
        {"a wide character", 10, 4, "\x1b[3G\xe6\x97\xa5\x1b[4b", "\x1b[3G" + std::string(5 * 3, '\0')},
        {"a combined character", 10, 4, "e\xcc\x81\x1b[11b", ""},
        {"a link", 10, 4, link + "x\x1b[12b\x1b]8;;\x07", link + "x" + x12 + "\x1b]8;;\x07"},
        {"coloured", 10, 4, "\x1b[41;1mx\x1b[12b", "\x1b[41;1mx" + x12},
        {"command output", 10, 4, "\x1b]133;C\x07x\x1b[12b", "\x1b]133;C\x07x" + x12},
        {"command output up to the row's end", 10, 4, "\x1b]133;C\x07x\x1b[9b", "\x1b]133;C\x07" + std::string(10, 'x')},
    };
    // The reference is not const because two cases get their text here, built by loops: five wide
    // characters, and twelve pairs of a letter and its accent.
    for (auto& c : cases) {
        if (std::string_view(c.name) == "a wide character") {
            c.text = "\x1b[3G";
            for (int i = 0; i < 5; ++i) c.text += "\xe6\x97\xa5";
        }
        if (std::string_view(c.name) == "a combined character")
            for (int i = 0; i < 12; ++i) c.text += "e\xcc\x81";
        // The rows are read back as they are, after writing into what was
        // repeated, and after a reflow to narrower and wider rows.
        const std::string after[] = {"", "Z", "\x1b[1;7Hq\x1b[1;9H\x1b[K", "\x1b[2;3H\x1b[2@"};
        for (const std::string& tail : after) {
            // Twenty lines of history keep what the longer cases scroll off, so those rows stay
            // part of the comparison.
            BasicFixture<> repeated(sized(c.cols, c.rows, 20)), printed(sized(c.cols, c.rows, 20));
            repeated.t.feed(c.repeats + tail);
            printed.t.feed(c.text + tail);
            EXPECT_EQ(bufferDump(repeated.t), bufferDump(printed.t)) << c.name << " then " << tail;
            // The resizes follow one another on the same pair, so 13 starts from what 7 left
            // behind. Reflow joins rows by their wrap flags, which brings out a flag the repeat
            // failed to set.
            for (const int width : {7, 13}) {
                repeated.t.resize(width, c.rows);
                printed.t.resize(width, c.rows);
                EXPECT_EQ(bufferDump(repeated.t), bufferDump(printed.t)) << c.name << " then " << tail << " at " << width;
            }
        }
    }
}

// The steps build on one another. Column 9 is index 8, the first stop; with it cleared, a tab from
// the start runs on to 16. Parameter 2 changes nothing here, 3 removes every stop so the tab runs
// to the last column, and ESC H then sets a new stop at 4.
TEST(TerminalEditing, TabStopsClear) {
    Fixture f(sized(30, 2));
    f.t.feed("\x1b[9G\x1b[g\r\t");
    EXPECT_EQ(f.cursor(), (XY{16, 0}));
    f.t.feed("\x1b[2g\r\t");
    EXPECT_EQ(f.cursor(), (XY{16, 0}));
    f.t.feed("\x1b[3g\r\t");
    EXPECT_EQ(f.cursor(), (XY{29, 0}));
    f.t.feed("\r\x1b[5G\x1bH\r\t");
    EXPECT_EQ(f.cursor(), (XY{4, 0}));
}

TEST(TerminalEditing, SaveAndRestoreCursorPerScreen) {
    Fixture f;
    // The literals are split because a hex escape takes every hex digit after it: "\x1b7" would be
    // read as one oversized character, not as ESC and 7.
    f.t.feed("\x1b[3;4H\x1b" "7\x1b[H\x1b" "8");
    EXPECT_EQ(f.cursor(), (XY{3, 2}));
    f.t.feed("\x1b[5;6H\x1b[s\x1b[H\x1b[u");
    EXPECT_EQ(f.cursor(), (XY{5, 4}));

    Fixture fresh;
    fresh.t.feed("\x1b[4;4H\x1b" "8");
    EXPECT_EQ(fresh.cursor(), (XY{0, 0}));

    Fixture screens;
    screens.t.feed("\x1b[3;3H\x1b" "7");
    // Each screen keeps its own saved cursor. The other one has saved none, so its restore goes
    // home, as on a fresh terminal, and not to the {2, 2} saved before the switch.
    screens.t.activateAltBuffer(std::nullopt);
    screens.t.feed("\x1b[5;5H\x1b" "8");
    EXPECT_EQ(screens.cursor(), (XY{0, 0}));
}

TEST(TerminalEditing, DirectionAndCharacterPath) {
    auto o = sized(10, 4);
    // Starting from right to left makes the first step visible; from left to right, "0 S" would
    // pass without doing anything.
    o.initialBidiState.fallbackDirection = BidiDirection::rightToLeft;
    Fixture f(o);
    f.t.feed("\x1b[0 S");
    EXPECT_EQ(f.t.currentBidiState().fallbackDirection, BidiDirection::leftToRight);
    f.t.feed("\x1b[1 S");
    EXPECT_EQ(f.t.currentBidiState().fallbackDirection, BidiDirection::leftToRight);
    f.t.feed("\x1b[3 S");
    EXPECT_EQ(f.t.currentBidiState().fallbackDirection, BidiDirection::rightToLeft);
    // Besides the current state, the change must reach the buffer's default and the lines already
    // there, or old and new rows would run in different directions.
    EXPECT_EQ(f.t.normalBuffer().defaultBidiState.fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(f.line(0).bidiState().fallbackDirection, BidiDirection::rightToLeft);
    f.t.feed("\x1b[1 k");
    EXPECT_EQ(f.t.currentBidiState().fallbackDirection, BidiDirection::leftToRight);
    f.t.feed("\x1b[0 k");
    EXPECT_EQ(f.t.currentBidiState().fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(f.t.getUpdateRange()->second, f.t.rows());
}

// The first number picks the level, the second the width of control codes: 0 and 2 turn eight-bit
// on, 1 turns it off. Level 61 stays seven-bit even when 2 is given.
TEST(TerminalEditing, ConformanceLevel) {
    using C = Terminal::TerminalConformance;
    struct Case {
        std::string input;
        C level;
        bool eightBit;
    } cases[] = {
        {"\x1b[61;2\"p", C::vt100, false},
        {"\x1b[65;2\"p", C::vt500, true},
        {"\x1b[62\"p", C::vt200, false},
        {"\x1b[63;0\"p", C::vt300, true},
        {"\x1b[64;1\"p", C::vt400, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.t.feed(c.input);
        EXPECT_EQ(f.t.conformance, c.level) << c.input;
        EXPECT_EQ(f.t.cc.send8bit, c.eightBit) << c.input;
    }
    Fixture keep;
    // Eight-bit codes are switched on first because the default is off: only then does it show
    // that leaving out the second number keeps the setting rather than clearing it.
    keep.t.feed("\x1b G\x1b[62\"p");
    EXPECT_TRUE(keep.t.cc.send8bit);
}

// Origin and margin modes are set by mode sequences handled elsewhere; the
// tests below switch them on directly.
TEST(TerminalEditing, LineShiftsWithMarginsStayInsideTheBand) {
    // Six full rows fill the screen exactly; the last letter leaves a wrap pending, so nothing has
    // scrolled before a case begins.
    const std::string grid = "abcdefghij\r\nABCDEFGHIJ\r\nklmnopqrst\r\nKLMNOPQRST\r\n0123456789\r\nuvwxyzUVWX";
    struct Case {
        std::string input;
        std::string rows;
    } cases[] = {
        {"\x1b[2;2H\x1b[L", "abcdefghij|A    FGHIJ|kBCDEpqrst|KlmnoPQRST|0123456789|uvwxyzUVWX|"},
        {"\x1b[2;2H\x1b[M", "abcdefghij|AlmnoFGHIJ|kLMNOpqrst|K    PQRST|0123456789|uvwxyzUVWX|"},
        {"\x1b[2;1H\x1b[L", "abcdefghij|ABCDEFGHIJ|klmnopqrst|KLMNOPQRST|0123456789|uvwxyzUVWX|"},
        {"\x1b[S", "abcdefghij|AlmnoFGHIJ|kLMNOpqrst|K    PQRST|0123456789|uvwxyzUVWX|"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.t.feed(grid + "\x1b[2;4r");
        f.t.modes.marginMode = true;
        // The margins count from 0 and include both ends, so 1 and 4 enclose four cells. Inserting
        // at row 1 moves BCDE down to row 2 and lmno to row 3, where LMNO is lost, while the
        // columns outside do not move. With the cursor at column 0, outside the margins, the
        // insert does nothing.
        f.t.buffer().setMarginLeft(1);
        f.t.buffer().setMarginRight(4);
        f.t.feed(c.input);
        EXPECT_EQ(f.rows(), c.rows) << c.input;
    }
}

// Under origin mode a position is the margin plus the number less one, then cut to the far margin.
// With left margin 3, "2;2f" gives column 2 + 1 = 3 and row 1. With region "2;5", "9d" stops at
// row 4 and keeps column 4.
TEST(TerminalEditing, OriginModeHoldsEveryAbsoluteMoveInsideTheMargins) {
    struct Case {
        int rows;
        std::string input;
        XY cursor;
    } cases[] = {
        // CUP and HVP count from the region's top and stop at its bottom.
        {6, "\x1b[2;4r\x1b[?6h\x1b[1;1H", {0, 1}},
        {6, "\x1b[2;3r\x1b[?6h\x1b[9;1H", {0, 2}},
        {6, "\x1b[2;3r\x1b[?6h\x1b[9;1f", {0, 2}},
        {6, "\x1b[2;3r\x1b[9;1f", {0, 5}},  // without origin mode: the screen's last row
        // VPA counts from the region's top too, and keeps the column.
        {6, "\x1b[2;5r\x1b[?6h\x1b[1d", {0, 1}},
        {6, "\x1b[2;5r\x1b[?6h\x1b[5G\x1b[9d", {4, 4}},
        {6, "\x1b[2;5r\x1b[1d", {0, 0}},
        // With left and right margins, columns count from the left one and stop at the right one.
        {3, "\x1b[?69h\x1b[3;6s\x1b[?6h\x1b[1`", {2, 0}},
        {3, "\x1b[?69h\x1b[3;6s\x1b[?6h\x1b[9G", {5, 0}},
        {3, "\x1b[?69h\x1b[3;6s\x1b[?6h\x1b[9`", {5, 0}},
        {3, "\x1b[?69h\x1b[3;6s\x1b[?6h\x1b[2;9H", {5, 1}},
        {3, "\x1b[?69h\x1b[3;6s\x1b[?6h\x1b[2;2f", {3, 1}},
        {3, "\x1b[?69h\x1b[3;6s\x1b[9G", {8, 0}},  // margins without origin mode: the whole line
        {3, "\x1b[?69h\x1b[3;6s\x1b[1`", {0, 0}},
    };
    for (const auto& c : cases) {
        // The three-row cases set no scroll region, so the whole screen serves as one and only the
        // columns are shifted.
        Fixture f(sized(10, c.rows));
        f.t.feed(c.input);
        EXPECT_EQ(f.cursor(), c.cursor) << c.input;
    }
}
