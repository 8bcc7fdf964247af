// Printing through the feeding interface: UTF-8 across feeds, widths,
// joining, character sets, wrapping and line feeds.
#include <gtest/gtest.h>

#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// Gives the tests here a screen of ten columns and four rows unless they ask for another size;
// column and wrap expectations below count on those ten columns. The options and context are
// handed on to the base by move.
struct Fixture : BasicFixture<RecordingDelegate> {
    explicit Fixture(TerminalOptions o = sized(10, 4), std::shared_ptr<TerminalContext> context = nullptr)
        : BasicFixture(std::move(o), std::move(context)) {}
};

// Every cell's text and width, to compare two screens exactly.
std::string cells(Fixture& f) {
    std::string out;
    // Goes row by row over the screen, so for two terminals of the same size the strings line up
    // cell by cell. The width is part of the entry, which exposes a wrong split into columns even
    // where the rows read the same.
    for (int64_t r = 0; r < f.t.rows(); ++r)
        for (int64_t c = 0; c < f.t.cols(); ++c) {
            const CharData& cell = f.cell(c, r);
            // The text behind the code is compared, not the code itself, so the result does not
            // depend on which number a terminal gave a cluster.
            out += utf8(f.t.character(cell.code)) + ":" + std::to_string(cell.width) + " ";
        }
    return out;
}

}  // namespace

TEST(TerminalPrint, DecodesUtf8AcrossFeedsAndRecoversFromMalformedBytes) {
    struct Case {
        // Each string is one call to feed. The row is what screen row 0 must read afterwards, and
        // the cursor is a column, not a count of characters: U+65E5 takes two columns and the x
        // one, which gives 3. Literals such as "a\x7f" "b" are split because b is a hex digit and
        // would otherwise be taken into the escape.
        std::vector<std::string> feeds;
        std::string row;
        int64_t cursor;
    } cases[] = {
        {{"\xc3", "\xa9"}, "\xc3\xa9", 1},
        {{"\xe6\x97", "\xa5x"}, "\xe6\x97\xa5x", 3},
        // Each maximal invalid subpart is one U+FFFD; the byte after it is kept.
        {{"\xc3\x28"}, "\xef\xbf\xbd(", 2},
        {{"\xa9"}, "\xef\xbf\xbd", 1},                 // lone continuation byte
        {{"\x81"}, "\xef\xbf\xbd", 1},
        {{"\xe2\x94", "\x1b[m", "\x80"}, "\xef\xbf\xbd\xef\xbf\xbd", 2},  // cut short by a sequence
        {{"\xed\xa0\x80"}, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 3},  // a surrogate is not a scalar
        {{"a\x7f" "b\x19" "c"}, "abc", 3},          // DEL and EM print nothing
        {{"\xc3", "\xa9\x7f" "d"}, "\xc3\xa9" "d", 2},
    };
    for (const auto& c : cases) {
        // A new terminal for each case keeps bytes held over from an unfinished character out of
        // the next case.
        Fixture f;
        for (const auto& feed : c.feeds) f.t.feed(feed);
        EXPECT_EQ(rowText(f.t, 0), c.row) << c.feeds[0];
        EXPECT_EQ(f.x(), c.cursor) << c.feeds[0];
    }
}

TEST(TerminalPrint, AByteThatIsNotPrintableAsciiIsFoundAnywhereInARun) {
    // Runs of ASCII are checked in blocks, words and overlapping pieces:
    // at every length and position a DEL or EM (dropped) or a UTF-8
    // character must leave the run to the decoder. Past 40, the lengths
    // around the four-block check and beyond it.
    std::vector<size_t> lengths;
    // With the longer lengths below, this makes 1430 pairs of length and position, each tried with
    // three odd strings.
    for (size_t length = 1; length <= 40; ++length) lengths.push_back(length);
    for (int length : {47, 48, 63, 64, 65, 80, 95, 100}) lengths.push_back(static_cast<size_t>(length));
    for (size_t length : lengths)
        for (size_t at = 0; at <= length; ++at)
            for (const std::string odd : {"\x7f", "\x19", "\xc3\xa9"}) {
                std::string plain;
                // The letters cycle through the alphabet, so a byte that is lost, doubled or moved
                // changes the row, which a run of one repeated letter could hide.
                for (size_t i = 0; i < length; ++i) plain += static_cast<char>('a' + i % 26);
                std::string text = plain;
                text.insert(at, odd);
                // Wide enough for the longest text, 100 letters and one more character, so nothing
                // wraps and row 0 holds all of it.
                Fixture f(sized(110, 2));
                f.t.feed(text);
                // DEL and EM leave no trace, so the row must equal the letters alone; the accented
                // letter prints and stays where it was inserted.
                const std::string expected = odd == "\xc3\xa9" ? text : plain;
                // Stops at the first mismatch, since one fault in the scan would otherwise be
                // reported for very many lengths and positions.
                ASSERT_EQ(rowText(f.t, 0), expected) << length << " " << at << " " << testing::PrintToString(odd);
            }
}

TEST(TerminalPrint, SequencesDecodedInTheMiddleOfAReadMatchTheByteByByteDecoder) {
    // With bytes to spare after it, a sequence is decoded in one step; fed a
    // byte at a time it goes through the decoder that holds bytes over.
    // Each boundary of the encoding is followed by text, so both see it.
    const std::string sequences[] = {
        "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xe0\x9f\x80", "\xed\x9f\xbf", "\xed\xa0\x80",
        "\xef\xbf\xbd", "\xf0\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80", "\xc0\x80", "\xc1\xbf", "\x80", "\xbf\xbf", "\xe2\x82x", "\xf0\x9f\x98x",
        "\xc3x", "\xe2\x82\xac\xe2", "\xf0\x9f\x98\x80\xcc\x81", "\xc3\xa9\xe6\x97\xa5",
    };
    for (const std::string& sequence : sequences) {
        // The sequence appears twice: once with plenty of text behind it and once with just four
        // bytes left in the read. At most the text takes fifteen columns, as when four bytes each
        // become U+FFFD, so it fits the two rows compared below.
        const std::string text = "a" + sequence + "yz" + sequence + "0123";
        Fixture whole, bytewise;
        whole.t.feed(text);
        // The view covers the loop variable alone and is valid only during the call, so a
        // character cut here has to be kept by the terminal itself.
        for (char b : text) bytewise.t.feed(std::string_view(&b, 1));
        // The bar marks the row break; text that wrapped at a different column therefore does not
        // compare equal.
        auto rows = [](Fixture& f) { return rowText(f.t, 0) + "|" + rowText(f.t, 1); };
        EXPECT_EQ(rows(whole), rows(bytewise)) << testing::PrintToString(sequence);
        EXPECT_EQ(whole.cursor(), bytewise.cursor()) << testing::PrintToString(sequence);
    }
    // The loop shows only that the two paths agree. This part fixes the result itself, so that
    // both being wrong in the same way is noticed.
    Fixture f;
    f.t.feed("a\xe0\x9f\x80yz\xf4\x8f\xbf\xbfq");
    EXPECT_EQ(rowText(f.t, 0), "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdyz\xf4\x8f\xbf\xbfq")
        << "an overlong form is three invalid bytes; U+10FFFF is a scalar";
}

TEST(TerminalPrint, CombiningMarksJoinIntoGraphemeCodes) {
    Fixture f;
    f.t.feed("e\xcc\x81");
    const int32_t code = f.cell(0, 0).code;
    // The bound lies above 0x10FFFF, the last Unicode scalar, so the code of a joined cluster
    // cannot be confused with that of a plain character.
    EXPECT_GE(code, 0x400001);
    EXPECT_EQ(utf8(f.t.character(code)), "e\xcc\x81");
    EXPECT_EQ(f.x(), 1);
    // The same cluster printed again must get the code it had before, so equal text in two cells
    // means equal codes.
    f.t.feed("e\xcc\x81");
    EXPECT_EQ(f.cell(1, 0).code, code);

    // A mark with no character before it has nothing to join: it is dropped, the cursor stays and
    // the cell keeps code 0.
    Fixture lone;
    lone.t.feed("\xcc\x81");
    EXPECT_EQ(lone.x(), 0);
    EXPECT_EQ(lone.cell(0, 0).code, 0);
}

TEST(TerminalPrint, PresentationSelectorsChangeWidth) {
    Fixture f;
    // The heart is one column wide by itself. The selector asks for the emoji form, so the cell
    // already written grows to two, its neighbour becomes the width 0 half, and the cursor goes
    // from 1 to 2.
    f.t.feed("\xe2\x9d\xa4\xef\xb8\x8f");  // U+2764 U+FE0F
    EXPECT_EQ(f.cell(0, 0).width, 2);
    EXPECT_EQ(f.cell(1, 0).width, 0);
    EXPECT_EQ(f.x(), 2);

    // Column 10 is the last one, index 9. There is no second column to grow into, so the heart
    // stays narrow instead of wrapping.
    Fixture edge;
    edge.t.feed("\x1b[10G\xe2\x9d\xa4\xef\xb8\x8f");
    EXPECT_EQ(edge.cell(9, 0).width, 1);

    Fixture text;
    // The reverse case: the watch first takes two columns, and the text selector shrinks it and
    // takes the cursor back from 2 to 1.
    text.t.feed("\xe2\x8c\x9a\xef\xb8\x8e");  // U+231A WATCH, wide by default
    EXPECT_EQ(text.cell(0, 0).width, 1);
    EXPECT_EQ(text.x(), 1);

    // A letter without presentation variants ignores the selector; the cell keeps the plain code
    // of the letter rather than a cluster code.
    Fixture notBase;
    notBase.t.feed("a\xef\xb8\x8f");
    EXPECT_EQ(notBase.cell(0, 0).code, 'a');
    EXPECT_EQ(notBase.x(), 1);
}

TEST(TerminalPrint, RegionalIndicatorsPairIntoFlags) {
    // The second string holds a single indicator, so the input below has three. The first two fill
    // columns 0 and 1 as a flag, and the third stands alone in columns 2 and 3.
    const std::string de = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", fr = "\xf0\x9f\x87\xab";
    Fixture wide;
    wide.t.feed(de + fr);
    EXPECT_EQ(wide.cell(0, 0).width, 2);
    EXPECT_EQ(utf8(wide.t.character(wide.cell(0, 0).code)), de);
    EXPECT_EQ(wide.x(), 4);  // the third indicator starts a new cell

    auto o = sized(10, 4);
    o.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
    Fixture narrow(o);
    // The halves are fed apart to see both states: a lone indicator takes one column under this
    // option, and the second one joins it and widens the cell to two.
    narrow.t.feed("\xf0\x9f\x87\xa9");
    EXPECT_EQ(narrow.cell(0, 0).width, 1);
    narrow.t.feed("\xf0\x9f\x87\xaa");
    EXPECT_EQ(narrow.cell(0, 0).width, 2);
    EXPECT_EQ(narrow.x(), 2);
}

TEST(TerminalPrint, AstralScalarsGetGraphemeCodes) {
    Fixture f;
    f.t.feed("\xf0\x9f\x98\x80");
    EXPECT_GE(f.cell(0, 0).code, 0x400001);
    EXPECT_EQ(f.cell(0, 0).width, 2);
    // Neither number stands for a character: 0xD800 is a surrogate, and 0x300000 lies between the
    // last scalar and the cluster codes. Both read as a space.
    EXPECT_EQ(f.t.character(0xD800), U" ");
    EXPECT_EQ(f.t.character(0x300000), U" ");
    // A carriage return and line feed form one cluster, which maps to the plain line feed code
    // instead of a new one.
    EXPECT_EQ(f.t.code(U"\r\n"), 10);
}

TEST(TerminalPrint, CharacterSetsReplacePrintableBytes) {
    // ESC ( assigns a set to G0, while ESC ) and ESC - assign one to G1, which is used only
    // between SO (0x0e) and SI (0x0f). That is why q turns into a line after SO and is a plain q
    // again after SI. DEL still prints nothing under a replaced set, and the accented letter from
    // UTF-8 is left as it is.
    struct Case {
        std::string input;
        std::string row;
    } cases[] = {
        {"\x1b(0qxj\x1b(Bqxj", "\xe2\x94\x80\xe2\x94\x82\xe2\x94\x98qxj"},
        {"\x1b)2\x0eqx\x0fq", "\xe2\x94\x80\xe2\x94\x82q"},
        {"\x1b(K[~\x7f", "\xc3\x84\xc3\x9f"},
        {"\x1b-A\x0e#", "\xc2\xa3"},
        {"\x1b(1q", "q"},
        {"\x1b(C[\x1b(5]", "\xc3\x84\xc3\x85"},
        // Long enough to be decoded in words, with and without UTF-8 among it.
        {"\x1b(0lqqqqqqqqk", "\xe2\x94\x8c" + [] {
             std::string s;
             for (int i = 0; i < 8; ++i) s += "\xe2\x94\x80";
             return s;
         }() + "\xe2\x94\x90"},
        {"\x1b(0qqqq\xc3\xa9qqqq", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xc3\xa9"
                                    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"},
    };
    for (const auto& c : cases) {
        // Designations last until they are changed, so sharing a terminal would let one case alter
        // the next.
        Fixture f;
        f.t.feed(c.input);
        EXPECT_EQ(rowText(f.t, 0), c.row) << c.input;
    }
    // The line glyph comes from a one-byte input but is not ASCII; it must still take a single
    // column.
    Fixture f;
    f.t.feed("\x1b(0q");
    EXPECT_EQ(f.cell(0, 0).width, 1);
}

TEST(TerminalPrint, WrapsAtTheRightMarginAndMovesWideCharactersDown) {
    Fixture f(sized(5, 3));
    f.t.feed("abcde");
    // Column 5 is one past the last index. The wrap waits for the next printable character, so a
    // row that is exactly full does not start a new one.
    EXPECT_EQ(f.x(), 5);  // pending wrap
    f.t.feed("f");
    EXPECT_EQ(rowText(f.t, 1), "f");
    // The flag sits on the row that continues the text, not on the row that ran full.
    EXPECT_TRUE(f.t.getLine(1)->isWrapped());

    Fixture wide(sized(5, 3));
    // Four letters leave one free column, too few for a wide character. That column stays empty
    // and the character moves down whole.
    wide.t.feed("abcd\xe4\xb8\xad");
    EXPECT_EQ(rowText(wide.t, 0), "abcd");
    EXPECT_EQ(rowText(wide.t, 1), "\xe4\xb8\xad");
    EXPECT_EQ(wide.cell(1, 1).width, 0);
}

TEST(TerminalPrint, LineFeedsScrollIntoScrollbackAndRespectTheRegion) {
    Fixture f(sized(4, 3));
    // Four lines on three rows push the first one into the scrollback, so the base moves to 1 and
    // the visible rows start at the second line.
    f.t.feed("1\r\n2\r\n3\r\n4");
    EXPECT_EQ(rowText(f.t, 0), "2");
    EXPECT_EQ(rowText(f.t, 2), "4");
    EXPECT_EQ(f.t.buffer().yBase(), 1);
    EXPECT_EQ(f.host.linefeeds, 3);

    // A line feed on the last row below the region moves nothing.
    Fixture r(sized(4, 4));
    // The region covers the top two rows and the cursor is put on row 4. Printing x moves it to
    // column 1, where the line feed leaves it, yet the delegate is still told of the line feed.
    r.t.feed("\x1b[1;2r\x1b[4;1Hx\n");
    EXPECT_EQ(r.t.getCursorLocation(), (std::pair<int64_t, int64_t>{1, 3}));
    EXPECT_EQ(r.host.linefeeds, 1);

    auto o = sized(4, 4);
    // With this option a line feed also returns to column 0; without the return the cursor would
    // stay in column 2.
    o.convertEol = true;
    Fixture lnm(o);
    lnm.t.feed("ab\n");
    EXPECT_EQ(lnm.t.getCursorLocation(), (std::pair<int64_t, int64_t>{0, 1}));
}

TEST(TerminalPrint, UnknownSequencesAreLoggedOnlyWhenAsked) {
    // Declared before the terminal, so the log the context points to outlives it.
    RecordingLog capture;
    Fixture f(sized(10, 4), std::make_shared<TerminalContext>(nullptr, &capture));
    f.t.feed("\x1b[1w");
    EXPECT_TRUE(capture.entries().empty());
    f.t.silentLog = false;
    f.t.feed("\x1b[?5w");
    // A hard stop, because the next line reads the first entry.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "Tessaly: Unknown CSI Code (collect=[63] code=w pars=[5])");
    // The logged numbers are byte values: 63 above is the question mark, 44 here is the comma.
    f.t.feed("\x1b,A\x1b]4242;x\x07");
    EXPECT_TRUE(capture.contains("Tessaly: Unknown ESC Code: ESC + A txt=[44]"));
    EXPECT_TRUE(capture.contains("Tessaly: Unknown OSC code: 4242"));
    EXPECT_EQ(rowText(f.t, 0), "");
}

TEST(TerminalPrint, RegisteredOscHandlerReplacesTheBuiltInMeaning) {
    Fixture f;
    std::string got;
    // The handler takes over number 0 alone. The OSC 2 that follows keeps its built-in meaning, so
    // the only title event comes from there.
    f.t.registerOscHandler(0, [&](ByteSlice d) { got.assign(d.begin(), d.end()); });
    f.t.feed("\x1b]0;hello\x07\x1b]2;title\x07");
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(f.t.terminalTitle(), "title");
    EXPECT_EQ(f.host.events, (std::vector<std::string>{"title:title"}));
}

TEST(TerminalPrint, EndlessCombiningMarksStayBoundedOnOneCell) {
    Fixture f;
    std::string marks = "e";
    // Far more marks than a cluster may hold. Those past the limit are dropped without using up
    // columns, so the x still lands in column 1.
    for (int i = 0; i < 50000; ++i) marks += "\xcc\x81";
    f.t.feed(marks + "x");
    EXPECT_EQ(f.t.character(f.cell(0, 0).code).size(), Terminal::maximumClusterScalars);
    EXPECT_EQ(f.cell(1, 0).code, 'x');
}

TEST(TerminalPrint, MixedTextGivesTheSameCellsHoweverTheReadsSplitIt) {
    // CJK, emoji (ZWJ sequence, skin tone, flag, presentation selector),
    // combining marks, Cyrillic, short and long ASCII stretches and a bad byte.
    const std::string text =
        "ab \xe6\x97\xa5\xe6\x9c\xac x\xf0\x9f\x98\x80 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb!"
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd e\xcc\x81t\xc3\xa9 long ascii run "
        "\xe2\x9d\xa4\xef\xb8\x8f\xd0\x9f\xd1\x80\xc3(z \xf0\x9f\x98\x80\xf0\x9f\x98\x80";
    Fixture whole(sized(12, 8));
    whole.t.feed(text);
    // These sizes cut the three- and four-byte characters, and the clusters built from them, at
    // different places; the final piece may be shorter, which substr allows for.
    for (size_t piece : {1, 2, 3, 5}) {
        Fixture split(sized(12, 8));
        for (size_t at = 0; at < text.size(); at += piece) split.t.feed(std::string_view(text).substr(at, piece));
        EXPECT_EQ(cells(split), cells(whole)) << piece;
        EXPECT_EQ(split.cursor(), whole.cursor()) << piece;
    }
    // Spaces show as underscores and rows are parted by slashes. The first row uses eleven columns
    // and a space, so the ZWJ emoji starts the second, which is again exactly twelve columns wide.
    EXPECT_EQ(whole.compact(),
              "ab_\xe6\x97\xa5\xe6\x9c\xac_x\xf0\x9f\x98\x80/\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb!"
              "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd_e\xcc\x81t\xc3\xa9/long_ascii_r/un_"
              "\xe2\x9d\xa4\xef\xb8\x8f\xd0\x9f\xd1\x80\xef\xbf\xbd(z/\xf0\x9f\x98\x80\xf0\x9f\x98\x80")
        << "each cluster in one cell, the spaces that wrap at the row ends";
}

TEST(TerminalPrint, JoinsDecidedBeforeTheCellsAreWrittenMatchJoinsOnTheScreen) {
    // A whole read gathers characters and joins marks onto them before they
    // are written; a read of one byte at a time joins onto the screen's
    // cells. Both must give the same cells, at row ends and margins too.
    struct Case {
        const char* name;
        std::string text;
        // Set for the one case that needs lone indicators one column wide; the others leave it
        // out.
        bool narrowIndicators = false;
    };
    const std::string acute = "\xcc\x81", kan = "\xe6\xbc\xa2", heart = "\xe2\x9d\xa4", vs16 = "\xef\xb8\x8f",
                      vs15 = "\xef\xb8\x8e", zwj = "\xe2\x80\x8d", man = "\xf0\x9f\x91\xa8",
                      woman = "\xf0\x9f\x91\xa9", grin = "\xf0\x9f\x98\x80", de = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
                      ri = "\xf0\x9f\x87\xab";
    const Case cases[] = {
        {"mark on the last column, then a wrap", "abcdefghie" + acute + "xy" + acute},
        {"mark on a wide character moved to the next row", "abcdefghi" + kan + acute + "z"},
        {"no auto-wrap: a wide character at the margin is not written",
         "\x1b[?7labcdefghi" + kan + acute + "e" + acute},
        {"presentation selector on the last column", "abcdefghi" + heart + vs16 + "x " + heart + vs16},
        {"text selector after a wide emoji", "a" + grin + vs15 + "b" + grin + vs16 + "c"},
        {"selector on a character that has no variants", "a" + vs16 + "b" + vs15},
        {"ZWJ sequences", "x" + man + zwj + woman + zwj + grin + "y a" + zwj + "b " + zwj + grin},
        {"flags and a lone indicator", de + ri + "x" + de + de + de + de},
        {"narrow flags", de + ri + "x abcdefgh" + de, true},
        {"left and right margins", "\x1b[?69h\x1b[3;6s\x1b[1;3Habcde" + acute + "fgh" + kan + kan + acute + "ij"},
        {"insert mode", "0123456789\x1b[1;2H\x1b[4hab" + acute + kan + acute + "c"},
        {"many joined characters in one read", [&] {
             // Alternates a narrow cluster with a wide one, twenty of each, for at least sixty
             // columns. That fills the six rows of ten, so joins happen at many row ends within
             // one read.
             std::string s;
             for (int i = 0; i < 40; ++i) s += (i % 2 ? grin + zwj + grin : "e" + acute + acute);
             return s;
         }()},
        {"presentation selectors before the margin", "a" + heart + vs16 + "b" + heart + vs16 + heart + vs16 + "cd"},
        {"presentation selector after a wrap in the same read", "abcdefgh" + kan + heart + vs16 + "x"},
        {"presentation selector before a wide character on the row",
         "\x1b[2;1H" + kan + kan + kan + "\x1b[2;1Ha" + heart + vs16},
        {"a read that starts with an emoji or an indicator that joins",
         "x" + man + zwj + "\x1b[m" + woman + " " + de.substr(0, 4) + "\x1b[m" + de.substr(4) + "\x1b[m" + grin},
    };
    for (const Case& c : cases) {
        TerminalOptions o = sized(10, 6);
        if (c.narrowIndicators) o.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
        Fixture whole(o), bytewise(o);
        whole.t.feed(c.text);
        for (char b : c.text) bytewise.t.feed(std::string_view(&b, 1));
        EXPECT_EQ(cells(whole), cells(bytewise)) << c.name;
        EXPECT_EQ(whole.cursor(), bytewise.cursor()) << c.name;
    }
    // And what they give, for two of them.
    Fixture wrapped;
    // The cases are picked by their place in the table, so one inserted ahead of them changes what
    // is checked here. In this one the e fills the last column and the mark must join it there,
    // although a wrap is already pending.
    wrapped.t.feed(cases[0].text);
    EXPECT_EQ(wrapped.compact(), "abcdefghie" + acute + "/xy" + acute);
    Fixture family;
    family.t.feed(cases[6].text);
    // The space and the joiner are one cluster; the emoji after it starts a cell.
    EXPECT_EQ(family.compact(), "x" + man + zwj + woman + zwj + grin + "y_a" + zwj + "b " + zwj + grin);
}
