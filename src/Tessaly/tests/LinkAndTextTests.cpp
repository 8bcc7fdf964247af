// Links under a position, text-hook text and text extraction.
#include <gtest/gtest.h>

#include "Tessaly/LinkMatch.h"
#include "Tessaly/TerminalTextHookHit.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

struct Fixture : BasicFixture<RecordingDelegate> {
    explicit Fixture(TerminalOptions o = sized(20, 6)) : BasicFixture(std::move(o)) {}
    // Looks up a buffer position, column first, and returns just the link's text; implicit() below
    // also gives the ranges.
    std::optional<std::string> link(int col, int row) {
        return t.link(Terminal::LinkLookupLocation::buffer({col, row}), Terminal::LinkLookupMode::explicitAndImplicit);
    }
    std::optional<LinkMatch> implicit(int col, int row) { return t.implicitLinkMatch({col, row}, t.buffer()); }
};

TEST(Links, ExplicitLinksSpanTheirCellsAndWideCharacters) {
    Fixture f;
    f.t.feed("abc\x1b]8;;https://x.test/\x07lin\xe4\xb8\xadk\x1b]8;;\x07 z");
    const auto m = f.t.explicitLinkMatch({4, 0}, f.t.buffer());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "https://x.test/");
    // Ranges are half-open. "lin" takes columns 3-5, the wide character 6 and 7, and k column 8,
    // which gives 3 to 9.
    EXPECT_EQ(m->range, (ColumnRange{3, 9}));
    EXPECT_EQ(m->rowRanges, (std::vector<LinkMatch::RowRange>{{0, {3, 9}}}));
    EXPECT_TRUE(m->isExplicit);
    EXPECT_EQ(f.t.explicitLinkMatch({7, 0}, f.t.buffer())->range, (ColumnRange{3, 9})) << "right half";
    EXPECT_EQ(f.t.explicitLinkMatch({2, 0}, f.t.buffer()), std::nullopt);
    EXPECT_EQ(f.t.link(Terminal::LinkLookupLocation::screen({5, 0}), Terminal::LinkLookupMode::explicitOnly),
              "https://x.test/");
}

TEST(Links, ImplicitLinksEndBeforePunctuationAndSkipDollarPrefixes) {
    Fixture f(sized(60, 6));
    f.t.feed("Read https://example.com/docs. Then\r\n");
    f.t.feed("path ./src/main.cpp here\r\n");
    f.t.feed("x$https://a.test/y and $HOME/bin/tool\r\n");
    // The URL starts at column 5, and the full stop that ends the sentence is left out.
    EXPECT_EQ(f.link(10, 0), "https://example.com/docs");
    EXPECT_EQ(f.link(2, 0), std::nullopt);
    EXPECT_EQ(f.link(7, 1), "./src/main.cpp");
    // The dollar sign directly before https suppresses the link, while in the next lookup a path
    // that itself starts with $HOME is matched whole.
    EXPECT_EQ(f.link(5, 2), std::nullopt);
    EXPECT_EQ(f.link(25, 2), "$HOME/bin/tool");
}

TEST(Links, AUrlWrappedOverThreeRowsIsFoundFromAnyCell) {
    Fixture f(sized(10, 6));
    f.t.feed("https://example.com/abcdefgh z");
    // The URL has 28 characters, so on 10 columns it fills two rows and 8 cells of the third. A
    // lookup from each row has to give the same text.
    for (auto [col, row] : {std::pair{0, 0}, {5, 1}, {7, 2}}) {
        const auto m = f.implicit(col, row);
        ASSERT_TRUE(m) << row;
        EXPECT_EQ(m->text, "https://example.com/abcdefgh");
        EXPECT_EQ(m->rowRanges.size(), 3u);
    }
    // range covers only the row that was asked about; rowRanges holds all three.
    EXPECT_EQ(f.implicit(5, 1)->range, (ColumnRange{0, 10}));
    EXPECT_EQ(f.implicit(3, 2)->range, (ColumnRange{0, 8}));
    EXPECT_EQ(f.implicit(9, 2), std::nullopt);
}

TEST(Links, RowsBrokenByTheProgramJoinOnlyNearTheRightEdge) {
    // The first row ends at column 39 of 40, close enough to the edge to be joined with the next.
    Fixture f(sized(40, 6));
    // The program breaks its own line: no wrap flag on the second row.
    f.t.feed("see https://example.com/a/long/path/seg\r\n   ment/file.txt\r\n");
    const auto m = f.implicit(5, 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "https://example.com/a/long/path/segment/file.txt");
    EXPECT_EQ(m->rowRanges[1].range, (ColumnRange{3, 16})) << "indentation is not part of the link";

    // The same text on 80 columns ends about halfway across, so the two rows are separate links.
    Fixture g(sized(80, 6));
    g.t.feed("see https://example.com/a/long/path/seg\r\nment/file.txt\r\n");
    EXPECT_EQ(g.implicit(2, 1)->text, "ment/file.txt") << "the lower row stands alone";
    EXPECT_EQ(g.implicit(6, 0)->text, "https://example.com/a/long/path/seg");
}

TEST(TextHooks, WrappedLinesKeepTrailingSpacesAndRespectTheCellLimit) {
    Fixture f(sized(5, 4));
    f.t.feed("ab   cd");
    const auto hit = f.t.textHookHit({1, 1});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text, u"ab   cd");
    // The first row holds "ab" and three spaces, 5 units in all, so column 1 of the second row is
    // offset 5 + 1 = 6.
    EXPECT_EQ(hit->utf16Offset, 6);
    EXPECT_EQ(hit->buffer, &f.t.buffer());
    EXPECT_EQ(hit->cells.size(), 7u);

    // Checks both sides of the limit: one line wrapped over 819 rows of 80 columns (65520 cells)
    // still gives a hit, while 820 rows (65600 cells) give none. The row looked up lies just above
    // the screen, inside the wrapped line.
    Fixture big(sized(80, 4, 1000));
    std::string rows819(80 * 819 - 1, 'x');
    big.t.feed(rows819 + "\r\n");
    EXPECT_TRUE(big.t.textHookHit({0, big.t.buffer().yBase() - 1}));
    Fixture bigger(sized(80, 4, 1000));
    bigger.t.feed(std::string(80 * 820 - 1, 'x') + "\r\n");
    EXPECT_FALSE(bigger.t.textHookHit({0, bigger.t.buffer().yBase() - 1}));
}

TEST(TextExtraction, GetTextJoinsWrappedRowsAndKeepsInnerBlankRows) {
    Fixture f(sized(5, 6));
    f.t.feed("abcdefg\r\nxy");
    // abcde and fg are one wrapped line and join without a newline. The end column is exclusive,
    // the two positions may come in either order, and equal positions give an empty string.
    EXPECT_EQ(f.t.getText({0, 0}, {2, 2}), "abcdefg\nxy");
    EXPECT_EQ(f.t.getText({2, 2}, {0, 0}), "abcdefg\nxy");
    EXPECT_EQ(f.t.getText({1, 1}, {1, 1}), "");

    Fixture g(sized(5, 6));
    g.t.feed("one\r\n\r\n\r\nfour\r\nfive");
    EXPECT_EQ(g.t.getText({0, 0}, {5, 4}), "one\n\n\nfour\nfive");
    Fixture h(sized(5, 6));
    h.t.feed("one\r\nx");
    // The range reaches down to row 4, but unused rows below the text add no newlines.
    EXPECT_EQ(h.t.getText({0, 0}, {5, 4}), "one\nx");
    Fixture e(sized(5, 6));
    e.t.feed("one");
    EXPECT_EQ(e.t.getText({0, 0}, {5, 4}), "one");
}

TEST(TextExtraction, BufferAsDataKeepsEmptyCellsAndDropsRowsTheEncodingCannotHold) {
    Fixture f(sized(8, 3, 0));
    // The escape moves the cursor two columns right, so the cells between a and b are never
    // written.
    f.t.feed("a\x1b[2Cb\r\n\xe4\xb8\xad\xc3\xa9\r\nok");
    const auto utf8 = f.t.getBufferAsData(Terminal::BufferKind::active, Terminal::TextEncoding::utf8);
    // Unwritten cells and the second half of a wide character come out as NUL bytes, so the
    // expected string needs its explicit length: 5 + 7 + 3 = 15.
    EXPECT_EQ(std::string(utf8.begin(), utf8.end()), std::string("a\0\0b\n\xe4\xb8\xad\0\xc3\xa9\nok\n", 15));
    const auto latin1 = f.t.getBufferAsData(Terminal::BufferKind::active, Terminal::TextEncoding::latin1);
    // Latin-1 cannot hold the wide character, so the whole second row goes, newline included, even
    // though its other letter would fit.
    EXPECT_EQ(std::string(latin1.begin(), latin1.end()), std::string("a\0\0b\nok\n", 8));
    // As a string, the unwritten cells become spaces and the second half of a wide character adds
    // nothing.
    EXPECT_EQ(f.t.translateBufferLineToString(f.t.buffer(), 0, 0, -1), "a  b");
    EXPECT_EQ(f.t.translateBufferLineToString(f.t.buffer(), 1, 0, -1), "\xe4\xb8\xad\xc3\xa9");
}

}  // namespace
