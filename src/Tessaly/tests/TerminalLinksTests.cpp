// The link finder driven on its own: locations, row edges, segment text,
// the joining of rows the program broke itself, and the line maps of links
// and text hooks.
#include <gtest/gtest.h>

#include "Tessaly/LinkMatch.h"
#include "Tessaly/TerminalLinks.h"
#include "Tessaly/TerminalTextHookHit.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

using Location = TerminalLinks::LinkLookupLocation;

TEST(LinkFinder, LocationsAreShiftedByTheDisplayAndClampedToTheBuffer) {
    BasicFixture<> f(sized(10, 3));
    // Five lines on a three-row screen push two into the scroll-back, so the display starts at
    // buffer row 2.
    f.t.feed("1\r\n2\r\n3\r\n4\r\n5");
    Buffer& buf = f.t.buffer();
    const int64_t disp = buf.yDisp(), last = buf.lines().count() - 1;
    ASSERT_EQ(disp, 2);
    // Screen rows get disp added before clamping: row 1 becomes 3, while row 9 becomes 11 and
    // falls back to the last line. Buffer rows are not shifted. Columns clamp to 0 through 9 in
    // both forms.
    const std::vector<std::pair<Location, Position>> cases = {
        {Location::screen({1, 0}), {1, disp}},
        {Location::screen({40, 1}), {9, disp + 1}},
        {Location::screen({3, 9}), {3, last}},
        {Location::buffer({1, 0}), {1, 0}},
        {Location::buffer({-4, 99}), {0, last}},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(f.t.links().resolveLinkLocation(location, buf), expected) << expected.col << "," << expected.row;
}

TEST(LinkFinder, RowEdgesSkipBlanksAndReadWideCharactersWhole) {
    struct Case {
        const char* row;
        std::optional<TerminalLinks::LinkRowEdgeInfo> expected;
    };
    // The last column counts the right half of a wide character: in the fourth case it fills
    // columns 2 and 3, so the edge is 3. As a first character it reports its left column. A row
    // with nothing but blanks has no edges.
    const std::vector<Case> cases = {
        {"  abc  ", TerminalLinks::LinkRowEdgeInfo{2, U"a", 4, U"c"}},
        {"x", TerminalLinks::LinkRowEdgeInfo{0, U"x", 0, U"x"}},
        {"\x1b[2C\xe4\xb8\xadx", TerminalLinks::LinkRowEdgeInfo{2, U"\u4e2d", 4, U"x"}},
        {"ab\xe4\xb8\xad", TerminalLinks::LinkRowEdgeInfo{0, U"a", 3, U"\u4e2d"}},
        {"    ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new terminal for each case, so row 0 holds nothing from the case before.
        BasicFixture<> f(sized(10, 3));
        f.t.feed(c.row);
        const auto edges = f.t.links().linkRowEdgeInfo(0, f.t.buffer());
        ASSERT_EQ(edges.has_value(), c.expected.has_value()) << c.row;
        if (!edges) continue;
        EXPECT_EQ(edges->firstColumn, c.expected->firstColumn) << c.row;
        EXPECT_TRUE(edges->firstCharacter == c.expected->firstCharacter) << c.row;
        EXPECT_EQ(edges->lastColumn, c.expected->lastColumn) << c.row;
        EXPECT_TRUE(edges->lastCharacter == c.expected->lastCharacter) << c.row;
    }
    BasicFixture<> f(sized(10, 3));
    // Rows outside the buffer, on either side, give no edges.
    EXPECT_EQ(f.t.links().linkRowEdgeInfo(-1, f.t.buffer()).has_value(), false);
    EXPECT_EQ(f.t.links().linkRowEdgeInfo(50, f.t.buffer()).has_value(), false);
}

TEST(LinkFinder, SegmentTextFillsEmptyCellsAndSkipsRightHalves) {
    BasicFixture<> f(sized(10, 3));
    // Leaves a in column 0, an empty cell in 1, the wide character in 2 and 3, and b in 4.
    f.t.feed("a\x1b[C\xe4\xb8\xad" "b");
    const BufferLine& line = *f.t.getLine(0);
    const TerminalLinks& links = f.t.links();
    // The end column is exclusive and both ends are clamped: -3 to 5 reads columns 0 to 4, and 3
    // to 99 stops after column 9, giving b and five spaces. A start past the end gives empty text.
    EXPECT_EQ(links.implicitLineSegmentText(line, -3, 5), u"a \u4e2d" "b");
    EXPECT_EQ(links.implicitLineSegmentText(line, 3, 99), u"b" "     ") << "the right half gives nothing";
    EXPECT_EQ(links.implicitLineSegmentText(line, 2, 3), u"\u4e2d");
    EXPECT_EQ(links.implicitLineSegmentText(line, 4, 2), u"");
}

TEST(LinkFinder, PayloadCodesReachTheRightHalfOfAWideCharacter) {
    BasicFixture<> f(sized(10, 3));
    // The hyperlink is open just for the wide character, so columns 1 and 2 carry its payload
    // while x in column 0 and y in column 3 have none.
    f.t.feed("x\x1b]8;;https://w.test/\x07\xe4\xb8\xad\x1b]8;;\x07y");
    Buffer& buf = f.t.buffer();
    const TerminalLinks& links = f.t.links();
    const auto code = links.payloadCode({1, 0}, buf);
    ASSERT_TRUE(code);
    EXPECT_EQ(links.payloadCode({2, 0}, buf), code);
    EXPECT_EQ(links.payloadCode({0, 0}, buf), std::nullopt);
    EXPECT_EQ(links.payloadCode({3, 0}, buf), std::nullopt);
    EXPECT_EQ(links.payloadCode({1, 50}, buf), std::nullopt);
    // Asked from the right half, the match still covers the whole character; the range end is
    // exclusive, so 1 to 3 means columns 1 and 2.
    EXPECT_EQ(links.explicitLinkMatch({2, 0}, buf)->range, (ColumnRange{1, 3}));
}

// Rows of 20 columns the program ends itself (no wrap flag): they join for
// links only when the upper reaches the edge, both edge characters may
// continue a link and a link crosses the seam.
TEST(LinkFinder, ProgramBrokenRowsJoinOnlyAcrossALinkAtTheEdge) {
    struct Case {
        const char* upper;
        const char* lower;
        bool joins;
    };
    // The first upper row fills all 20 columns. The sixth and seventh cases reach the edge but
    // fail on a quote, one ending the upper row and one starting the lower. The last reaches it
    // too, with plain words and no link to cross the seam.
    const std::vector<Case> cases = {
        {"see https://ex.co/ab", "cd/e z", true},
        {"see https://ex.co/ab", "  cd/e z", true},
        {"see https://ex.co/", "ab z", true},
        // The edge is the last fifth of the row: column 16 of 20 reaches it, 15 does not.
        {"see https://e.co/", "ab z", true},
        {"see https://e.c/", "ab z", false},
        {"see  \"https://ex.co\"", "ab z", false},
        {"see https://ex.co/ab", "'cd z", false},
        {"aaaa bbbb cccc ddddd", "eeee", false},
    };
    for (const auto& c : cases) {
        BasicFixture<> f(sized(20, 4));
        f.t.feed(std::string(c.upper) + "\r\n" + c.lower);
        Buffer& buf = f.t.buffer();
        const TerminalLinks& links = f.t.links();
        // Without the wrap flag, a join can come only from the text of the rows.
        ASSERT_FALSE(buf.lines()[1]->isWrapped());
        // The three queries must agree. The first takes the upper row first, the second the lower
        // row first, and the third, asked from the lower row, gives the first and last row of the
        // group, or nothing when the rows stay apart.
        EXPECT_EQ(links.canJoinImplicitRows(0, 1, buf), c.joins) << c.upper << " | " << c.lower;
        EXPECT_EQ(links.isImplicitContinuationRow(1, 0, buf), c.joins) << c.upper << " | " << c.lower;
        EXPECT_EQ(links.heuristicImplicitGroup(1, buf), c.joins ? std::optional(std::pair<int64_t, int64_t>{0, 1})
                                                                : std::nullopt)
            << c.upper << " | " << c.lower;
    }
}

TEST(LinkFinder, LinkMapsJoinBrokenRowsWhileTextHookMapsKeepTheRowsAsWritten) {
    BasicFixture<> f(sized(20, 4));
    f.t.feed("see https://ex.co/ab\r\n  cd/e z");
    Buffer& buf = f.t.buffer();
    const TerminalLinks& links = f.t.links();

    // Column 3 of row 1 is the d. The last argument picks the kind of map: false for links, true
    // for text hooks.
    const auto forLink = links.buildImplicitLineMap({3, 1}, buf, false);
    ASSERT_TRUE(forLink);
    EXPECT_EQ(forLink->text, u"see https://ex.co/abcd/e z");
    // The upper row supplies cells 0 to 19, so cell 20 is the c that starts the lower row's text.
    EXPECT_EQ(forLink->cells[20].row, 1);
    EXPECT_EQ(forLink->cells[20].col, 2) << "the indentation is skipped";
    // The match runs across the seam and ends at the blank before z.
    EXPECT_EQ(links.implicitLinkMatch({3, 1}, buf)->text, "https://ex.co/abcd/e");

    const auto forHook = links.buildImplicitLineMap({3, 1}, buf, true);
    ASSERT_TRUE(forHook);
    // The hook map holds row 1 alone with its indentation, so the target column stays the one
    // asked for.
    EXPECT_EQ(forHook->text, u"  cd/e z");
    EXPECT_EQ(forHook->targetRow, 1);
    EXPECT_EQ(forHook->targetColumn, 3);
    EXPECT_EQ(links.buildImplicitLineMap({3, 1}, buf, true)->cells.front().col, 0);
    EXPECT_EQ(links.buildImplicitLineMap({15, 1}, buf, false), std::nullopt) << "past the row's text";
}

TEST(LinkFinder, TextHookMapsDropTheBlankAWideCharacterLeftBehind) {
    BasicFixture<> f(sized(5, 4));
    // After abcd one column is left, too few for the wide character, so it wraps to columns 0 and
    // 1 of row 1 and e follows in column 2. The blank in column 4 of row 0 is no part of the text.
    f.t.feed("abcd\xe4\xb8\xad" "e");
    Buffer& buf = f.t.buffer();
    ASSERT_TRUE(buf.lines()[1]->isWrapped());
    const auto map = f.t.links().buildImplicitLineMap({1, 1}, buf, true);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->text, u"abcd\u4e2d" "e");
    ASSERT_EQ(map->cells.size(), 6u);
    // Cell 4 follows a to d. Its character takes two columns but one UTF-16 unit, so width and
    // utf16Length differ.
    const auto& wide = map->cells[4];
    EXPECT_EQ(std::tuple(wide.row, wide.col, wide.width, wide.utf16Location, wide.utf16Length),
              std::tuple(int64_t{1}, int64_t{0}, int64_t{2}, int64_t{4}, int64_t{1}));
    EXPECT_EQ(map->targetColumn, 0) << "a right half counts as its wide character";
    // The offset counts UTF-16 units in the joined text, where abcd takes 0 to 3, and not columns
    // of row 1.
    EXPECT_EQ(f.t.links().textHookHit({1, 1})->utf16Offset, 4);
}

}  // namespace
