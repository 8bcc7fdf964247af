// Byte sequences against the screens xterm and ECMA-48 give for them, on a
// terminal ten columns wide.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "Tessaly/screen/SelectionService.h"
#include "Tessaly/TerminalDispatch.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

using Fixture = BasicFixture<>;

namespace {

struct ScreenCase {
    std::vector<std::string> feeds;
    std::string screen;
};

void expectScreens(const std::vector<ScreenCase>& cases) {
    for (const auto& c : cases) {
        Fixture f;
        std::string all;
        for (const auto& part : c.feeds) {
            f.t.feed(part);
            all += part + "|";
        }
        EXPECT_EQ(f.compact(), c.screen) << all;
    }
}

}  // namespace

TEST(Conformance, StringsTakeHighBytesAsDataInEveryFeed) {
    expectScreens({
        {{"A\x1b]0;\xe2", "\x80\xa6\x07" "B"}, "AB"},
        {{"A\x1b]0;\xe2\x80\xa6\x07" "B"}, "AB"},
        {{"A\x1b]0;\xc3", "\x9c" "ber\x07" "B"}, "AB"},
        {{"\x1bP$q\xe2\x80\xa6 x\x1b\\"}, ""},
        {{"\x1bP$q\xe2", "\x80\xa6 x\x1b\\"}, ""},
        {{"\x1b^pm \xc3\xa9x\x1b\\"}, ""},
        {{"\x1bXa\xc3", "\xa9x\x1b\\"}, ""},
        {{"\x1b]0;t\x9c" "B"}, "B"},  // a lone 0x9C outside UTF-8 text ends the string
        {{"\x1b]0;t", "\x9c" "B"}, "B"},
    });
    Fixture f;
    f.t.feed("\x1b]0;\xc3");
    f.t.feed("\x9c" "ber\x07");
    EXPECT_EQ(f.t.terminalTitle(), "\xc3\x9c" "ber");
}

TEST(Conformance, InvalidAndUnknownSequencesAreConsumedAndIgnored) {
    expectScreens({
        {{"\x1b[::mX"}, "X"},
        {{"abcdef\x1b[1;3H\x1b[2 @X"}, "abXdef"},
        {{"abcdef\x1b[1;3H\x1b[2 AX"}, "abXdef"},
        {{"abcdef\x1b[1;3H\x1b[>2BX"}, "abXdef"},
        {{"abcdef\x1b[1;3H\x1b[?3CX"}, "abXdef"},
        {{"abcdef\x1b[1;3H\x1b[2$K"}, "abcdef"},
        {{"abcdef\x1b[1;3H\x1b[>5b"}, "abcdef"},
        // Forms tmux and other programs send keep working.
        {{"abcdef\x1b[1;3H\x1b[?0K"}, "ab"},
        {{"abc\r\ndef\x1b[1;2H\x1b[?0J"}, "a"},
        {{"\x1b[>4;1mX\x1b[2 qY"}, "XY"},
    });
    EXPECT_STREQ(TerminalDispatch::csiMnemonic('@', {}), "ICH");
    const uint8_t space[] = {' '};
    EXPECT_EQ(TerminalDispatch::csiMnemonic('@', space), nullptr);
    EXPECT_STREQ(TerminalDispatch::csiMnemonic('q', space), "DECSCUSR");
}

TEST(Conformance, PendingWrapPosition) {
    expectScreens({
        {{"0123456789\tX"}, "0123456789/X"},
        {{"\x1b[2;1H0123456789\x1b[AX"}, "_________X/0123456789"},
        {{"\x1b[2;1H0123456789\x1b[1dX"}, "_________X/0123456789"},
        {{"0123456789\x1b[DX"}, "01234567X9"},
        {{"0123456789\x1b[@"}, "012345678"},
        {{"0123456789\x1b[@X"}, "012345678X"},
        {{"0123456789\x1b[KX"}, "012345678X"},
        {{"0123456789\x1b[JX"}, "012345678X"},
        {{"0123456789\x1b[XX"}, "012345678X"},
        {{"0123456789\x1b[PX"}, "012345678X"},
    });
    Fixture f;
    f.t.feed("\x1b[7m0123456789\x1b[K");
    EXPECT_EQ(f.t.getCharData(9, 0)->attribute.style.contains(CharacterStyle::inverse), false)
        << "EL at a pending wrap erases the last column";
}

TEST(Conformance, WideCharactersNeverKeepHalf) {
    expectScreens({
        {{"漢字\x1b[1;2Hx"}, "_x字"},
        {{"漢字\x1b[1;1Hx"}, "x_字"},
        {{"漢字\x1b[1;2H\x1b[X"}, "__字"},
        {{"漢字\x1b[1;3H\x1b[X"}, "漢"},
        {{"漢字\x1b[1;2H\x1b[@"}, "___字"},
        {{"漢字\x1b[1;2H\x1b[P"}, "_字"},
        {{"漢字\x1b[1;2H\x1b[1K"}, "__字"},
        {{"\x1b[1;9H漢\x1b[1;1H\x1b[@"}, ""},  // the half pushed past the edge takes its left with it
    });
}

TEST(Conformance, RepeatRepeatsThePrecedingGraphicCharacter) {
    expectScreens({
        {{"漢\x1b[2bX"}, "漢漢漢X"},
        {{"ab\r\n\x1b[3bY"}, "ab/bbbY"},
        {{"a\x1b[b"}, "aa"},
    });
}

// A repeat writes what the text it stands for writes: the same cells, links
// and cursor, whatever the modes, margins and width of the character.
TEST(Conformance, RepeatWritesWhatItsTextWrites) {
    auto cells = [](Fixture& f) {
        std::vector<std::tuple<int32_t, int, uint16_t, bool>> out;
        for (int r = 0; r < f.t.rows(); ++r)
            for (int c = 0; c < f.t.cols(); ++c) {
                const CharData& cell = f.cell(c, r);
                out.emplace_back(cell.code, cell.width, cell.payload.code, f.line(r).isWrapped());
            }
        return out;
    };
    const std::string setups[] = {
        "",
        "\x1b[?7l",                              // no autowrap
        "\x1b[4hzz\x1b[H",                         // insert mode before text
        "\x1b[?69h\x1b[3;7s\x1b[1;5H",             // margins
        "\x1b[2;4r\x1b[4;1H",                     // at the bottom of a region
        "\x1b[2;4r\x1b[6;1H",                     // below it
        "\x1b]8;;http://x\x1b\\\x1b[1;8H",        // inside a link, near the edge
    };
    const std::string characters[] = {"x", "\xe6\xbc\xa2", "e\xcc\x81"};
    for (const auto& setup : setups)
        for (const auto& ch : characters)
            for (int n : {1, 4, 9, 23, 70}) {
                Fixture rep(sized(10, 6)), text(sized(10, 6));
                rep.t.feed(setup + ch + "\x1b[" + std::to_string(n) + "b");
                std::string written = setup;
                for (int i = 0; i <= n; ++i) written += ch;
                text.t.feed(written);
                SCOPED_TRACE(setup + ch + " x" + std::to_string(n));
                EXPECT_EQ(rep.compact(), text.compact());
                EXPECT_EQ(cells(rep), cells(text));
                EXPECT_EQ(rep.cursor(), text.cursor());
            }
}

TEST(Conformance, InvalidUtf8IsOneReplacementPerMaximalSubpart) {
    expectScreens({
        {{"a\xc3(b"}, "a\xef\xbf\xbd(b"},
        {{"caf\xe9\r\nnext"}, "caf\xef\xbf\xbd/next"},
        {{"a\xe2\x82", "(b"}, "a\xef\xbf\xbd(b"},
        {{"a\xe2\x82", "\xac" "b"}, "a\xe2\x82\xac" "b"},  // split characters still join
        {{"\xf0\x80\x80x"}, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},  // F0 80: the 80 is no continuation
        {{"\xed\xa0\x80x"}, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},  // surrogates
        {{"\xff" "a\x80" "b"}, "\xef\xbf\xbd" "a\xef\xbf\xbd" "b"},
        {{"x\xe2\x82\x1b[mY"}, "x\xef\xbf\xbdY"},
    });
}

// Streams on which a random comparison with libvterm and xterm found this
// engine alone on a wrong screen; fed whole and a byte at a time.
TEST(Conformance, RegionsOriginAndResetsAgreeWithOtherTerminals) {
    struct Case {
        int cols, rows;
        std::string input;
        std::string screen;
    } cases[] = {
        // Autowrap below the scroll region moves down and leaves the region
        // alone; on the screen's last row it stays on that row.
        {10, 8, "\x1b[2;4r\x1b[6;1H0123456789ab", "/////0123456789/ab"},
        {10, 8, "\x1b[2;4r\x1b[8;1H0123456789ab", "///////ab23456789"},
        {10, 8, "\x1b[2;4r\x1b[4;1H0123456789ab", "//0123456789/ab"},
        // IND and NEL below the region move the cursor down and nothing else.
        {10, 8, "top\x1b[1;3r\x1b[5H\x1b" "DX", "top/////X"},
        {10, 8, "top\x1b[1;3r\x1b[5;4H\x1b" "EX", "top/////X"},
        {10, 8, "top\x1b[1;3r\x1b[8H\x1b" "DX", "top///////X"},
        {10, 8, "a\r\nb\r\nc\x1b[1;3r\x1b[3H\x1b" "DX", "b/c/X"},
        // A restore with nothing saved goes home with the default rendition
        // and leaves autowrap on; what was saved still comes back.
        {10, 2, "\x1b" "80123456789X", "0123456789/X"},
        {10, 2, "\x1b[?1048l0123456789X", "0123456789/X"},
        {10, 2, "\x1b[?1049l0123456789X", "0123456789/X"},
        {10, 2, "abc\x1b" "8X", "Xbc"},
        {10, 2, "\x1b[!p\x1b" "80123456789X", "0123456789/X"},
        {10, 2, "\x1b[?7l\x1b" "7\x1b[?7h\x1b" "8\r0123456789X", "012345678X"},
        // Setting and resetting origin mode homes the cursor.
        {10, 1, "ab\x1b[?6hX", "Xb"},
        {10, 3, "\x1b[2;3r\x1b[?6hX", "/X"},
        {10, 3, "\x1b[2;3r\x1b[?6h\x1b[?6lX", "X"},
        {10, 3, "\x1b[?69h\x1b[3;8s\x1b[2;3r\x1b[?6hX", "/__X"},
        // A full reset on the alternate screen starts the normal one at home,
        // and the alternate screen empty.
        {10, 3, "\x1b[?1049hHello\x1b" "ca", "a"},
        {10, 3, "\x1b[?47hHello\x1b[?47l\x1b[3;4H\x1b" "ca", "a"},
        {10, 3, "\x1b[?47hHello\x1b" "c\x1b[?47h", ""},
        // Back-tab from the pending wrap finds the stop before the last column.
        {10, 1, "\x1b[10G\x1bH\r0123456789\x1b[ZX", "01234567X9"},
        // VPR in origin mode stops at the region's bottom; without it at the
        // screen's.
        {10, 6, "\x1b[2;3r\x1b[?6h\x1b[H\x1b[5eX", "//X"},
        {10, 6, "\x1b[2;3r\x1b[H\x1b[9eX", "/////X"},
    };
    for (const auto& c : cases) {
        for (const bool byteWise : {false, true}) {
            Fixture f(sized(c.cols, c.rows));
            if (byteWise)
                for (char b : c.input) f.t.feed(std::string_view(&b, 1));
            else
                f.t.feed(c.input);
            EXPECT_EQ(f.compact(), c.screen) << c.input << (byteWise ? " (byte by byte)" : "");
        }
    }
}

TEST(Conformance, RestoreWithNothingSavedTakesTheDefaultRendition) {
    Fixture f(sized(10, 2));
    f.t.feed("\x1b[1;31m\x1b" "8X");
    EXPECT_EQ(f.cell(0, 0).attribute, Attribute::defaultAttribute());
    EXPECT_FALSE(f.t.isCurrentBufferAlternate());
    f.t.feed("\x1b[?1049hY\x1b" "c");
    EXPECT_FALSE(f.t.isCurrentBufferAlternate());
    EXPECT_EQ(f.cursor(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(Conformance, HostileOutputIsBounded) {
    {
        // Twelve pushes keep the last ten titles.
        Fixture f;
        for (int i = 0; i < 12; ++i) f.t.feed("\x1b]2;t" + std::to_string(i) + "\x07\x1b[22;2t");
        EXPECT_EQ(f.t.titles.terminalTitleStack.size(), Terminal::titleStackDepth);
        EXPECT_EQ(f.t.titles.terminalTitleStack.front(), "t2");
        // A stack of large titles is bounded by its bytes too.
        const std::string big(600 * 1024, 'x');
        f.t.feed("\x1b]2;" + big + "\x07\x1b[22;2t\x1b[22;2t\x1b[22;2t");
        size_t bytes = 0;
        for (const auto& title : f.t.titles.terminalTitleStack) bytes += title.size();
        EXPECT_LE(bytes, Terminal::titleStackBytes);
    }
    {
        // A repeat writes at most the area of its region.
        Fixture f(sized(10, 5, 100));
        f.t.feed("A\x1b[65535b");
        EXPECT_LE(f.t.buffer().lines().count(), 5 + 5 + 1);
        // Margins with left >= right are invalid and change nothing.
        f.t.feed("\x1b[?69h\x1b[8;3s");
        EXPECT_EQ(f.t.buffer().marginLeft(), 0);
        EXPECT_EQ(f.t.buffer().marginRight(), 9);
        f.t.feed("\x1b[3;3s");
        EXPECT_EQ(f.t.buffer().marginRight(), 9);
    }
    {
        // Valid narrow margins on a large screen stay quick: a repeat writes
        // at most the region's 300 × 2 cells, so it scrolls the band at most
        // once for every row of the region.
        struct Counting : RecordingDelegate {
            int64_t scrolls = 0;
            void scrolled(Terminal&, int) override { ++scrolls; }
        };
        BasicFixture<Counting> f(sized(132, 300, 0));
        f.t.feed("\x1b[?69h\x1b[1;2s");
        for (int i = 0; i < 100; ++i) f.t.feed("A\x1b[65535b");
        EXPECT_GT(f.host.scrolls, 0);
        EXPECT_LE(f.host.scrolls, 100 * (300 + 1));
    }
}

TEST(Conformance, LineOperationsKeepSelectionsOnTheirText) {
    struct Case {
        const char* name;
        std::string ops;
        std::string expected;  // the selected text after the operation, "" when cleared
    } cases[] = {
        {"IL", "\x1b[2;1H\x1b[L", "d"},
        {"DL", "\x1b[2;1H\x1b[M", "d"},
        {"SU", "\x1b[S", "d"},
        {"IL below the selection", "\x1b[5;1H\x1b[L", "d"},
        {"IL with margins", "\x1b[?69h\x1b[1;5s\x1b[2;1H\x1b[L", ""},
        {"SU with margins", "\x1b[?69h\x1b[1;5s\x1b[S", ""},
    };
    for (const auto& c : cases) {
        Fixture f(sized(10, 6));
        f.t.feed("a\r\nb\r\nc\r\nd\r\ne");
        SelectionService s(f.t);
        s.setSelection({0, 3}, {1, 3});
        ASSERT_EQ(s.getSelectedText(), "d");
        f.t.feed(c.ops);
        if (c.expected.empty()) EXPECT_FALSE(s.active()) << c.name;
        else EXPECT_EQ(s.getSelectedText(), c.expected) << c.name;
    }
}

TEST(Conformance, SelectionsReachTheLastColumnAndWideCharactersCopyWhole) {
    Fixture f;
    f.t.feed("0123456789");
    SelectionService s(f.t);
    s.setSelection({5, 0}, {10, 0});  // as a search match ending in the last cell sets it
    EXPECT_EQ(s.getSelectedText(), "56789");
    Fixture g;
    g.t.feed("a漢b");
    EXPECT_EQ(g.t.getText({2, 0}, {4, 0}), "b") << "no space for the right half of 漢";
    EXPECT_EQ(g.t.getText({1, 0}, {4, 0}), "漢b");
}

namespace {

struct ClipboardHost : RecordingDelegate {
    std::vector<std::vector<uint8_t>> copies;
    void clipboardCopy(Terminal&, const std::vector<uint8_t>& c) override { copies.push_back(c); }
};

std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace

TEST(Conformance, ClipboardWritesCarryAMebibyte) {
    ClipboardHost host;
    Terminal t(&host, sized(10, 3));
    const std::string data(size_t{1} << 20, 'q');
    t.feed("\x1b]52;c;" + base64(data) + "\x07");
    ASSERT_EQ(host.copies.size(), 1u);
    EXPECT_EQ(host.copies[0].size(), data.size());
    t.feed("\x1b]52;c;" + base64(data + "x") + "\x07");
    EXPECT_EQ(host.copies.size(), 1u) << "more than 1 MiB is refused";
    t.setDelegate(nullptr);
}

TEST(Conformance, ReflowKeepsEveryLineAndTheCursorOnItsCharacter) {
    struct Case {
        const char* name;
        int fromCols, rows;
        std::string input;
        int toCols;
        std::vector<std::string> screen;
        std::vector<std::string> history;
        std::string atCursor;
    } cases[] = {
        {"narrowing, rows below the cursor do not fit", 20, 4,
         "top\r\ncur\r\n" + std::string(15, 'x') + "\r\nlast\x1b[2;2H", 10,
         {"cur", std::string(10, 'x'), std::string(5, 'x'), "last"}, {"top"}, "u"},
        {"narrowing into blank rows", 20, 5, "cur\r\n" + std::string(15, 'x') + "\r\nlast\x1b[1;2H", 10,
         {"cur", std::string(10, 'x'), std::string(5, 'x'), "last", ""}, {}, "u"},
        {"widening below the cursor", 10, 5, "top\r\nmid\r\n\r\n" + std::string(20, 'w') + "\x1b[2;2H", 20,
         {"top", "mid", "", std::string(20, 'w'), ""}, {}, "i"},
    };
    for (const auto& c : cases) {
        Fixture f(sized(c.fromCols, c.rows, 100));
        f.t.feed(c.input);
        f.t.resize(c.toCols, c.rows);
        EXPECT_EQ(f.screen(), c.screen) << c.name;
        std::vector<std::string> history;
        Buffer& b = f.t.buffer();
        for (int64_t i = 0; i < b.yBase(); ++i) history.push_back(utf8(b.lines()[i]->translateToString(true)));
        EXPECT_EQ(history, c.history) << c.name;
        auto [x, y] = f.cursor();
        EXPECT_EQ(utf8(f.t.getCharacter(x, y).value_or(U"?")), c.atCursor) << c.name;
    }
}

TEST(Conformance, NamedMembers) {
    using M = Terminal::MouseMode;
    EXPECT_FALSE(Terminal::sendsModifiers(M::x10));
    EXPECT_TRUE(Terminal::sendsModifiers(M::vt200));
    EXPECT_TRUE(Terminal::sendsModifiers(M::anyEvent));
    EXPECT_FALSE(Terminal::sendMotionEvent(M::buttonEventTracking));
    EXPECT_TRUE(Terminal::sendMotionEvent(M::anyEvent));
    EXPECT_EQ(tagName(SemanticPromptKind::continuation), "c");
    EXPECT_EQ(description(SemanticPromptKind::secondary), "secondary");
    Fixture f;
    f.t.feed("\x1b]133;A;cl=m\x07");
    EXPECT_EQ(f.t.semanticPromptClickMode(), f.t.buffer().semanticClickMode);
    EXPECT_NE(f.t.semanticPromptClickMode(), SemanticPromptClickMode::none());
    f.t.setup(true);
    EXPECT_EQ(f.t.semanticPromptClickMode(), SemanticPromptClickMode::none()) << "set-up as a reset clears the prompt state";
    EXPECT_FALSE(f.t.activeSemanticPromptOrigin().has_value());
}
