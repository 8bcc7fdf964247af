// Construction, screens, palette, delegate defaults, update ranges and the
// dispatch of sequences that change terminal state.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TerminalFixture.h"
#include "Tessaly/process/TerminalEnvironment.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// Six rows by default here; the row numbers and update ranges expected below depend on it.
struct Fixture : BasicFixture<RecordingDelegate> {
    explicit Fixture(TerminalOptions o = sized(10, 6), std::shared_ptr<TerminalContext> context = nullptr)
        : BasicFixture(std::move(o), std::move(context)) {}
};

// A host that implements only what it must.
class MinimalHost : public TerminalDelegate {
public:
    std::string sent;
    void send(Terminal&, std::span<const uint8_t> d) override { sent.append(d.begin(), d.end()); }
};

using Range = std::optional<std::pair<int64_t, int64_t>>;

}  // namespace

TEST(TerminalOptions, DefaultsAndClamping) {
    const TerminalOptions& d = TerminalOptions::defaultOptions();
    EXPECT_EQ(d.cols, 80);
    EXPECT_EQ(d.rows, 25);
    EXPECT_EQ(d.termName, "xterm-256color");
    EXPECT_EQ(d.scrollback, 500);
    EXPECT_EQ(d.kittyImageCacheLimitBytes, 335544320);
    EXPECT_EQ(d.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16Lab);
    EXPECT_EQ(d.initialBidiState, BidiPresentationState::defaultState());
    EXPECT_TRUE(d.enableSixelReported);
    // Pairs of the value given and the value kept: anything below 1 is raised to 1, and larger
    // values pass unchanged.
    for (auto [given, stored] : {std::pair{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {500, 500}}) {
        TerminalOptions o(80, 25, false, "xterm", CursorStyle::blinkBlock, false, 500, 8, true, 0,
                          Ansi256PaletteStrategy::xterm, RegionalIndicatorWidth::wide, {}, given, false);
        EXPECT_EQ(o.maximumBidiParagraphRows, stored) << given;
    }
}

TEST(TerminalState, ConstructionFollowsTheOptions) {
    // A size too small to work with is raised to the minimum of two columns and one row.
    Fixture tiny(sized(1, 0));
    EXPECT_EQ(tiny.t.getDims(), (std::pair<int64_t, int64_t>{2, 1}));

    auto o = sized(120, 40);
    o.initialBidiState.fallbackDirection = BidiDirection::rightToLeft;
    o.initialBidiArrowKeySwap = true;
    Fixture f(o);
    EXPECT_EQ(f.t.normalBuffer().cols(), 120);
    EXPECT_EQ(f.t.altBuffer().rows(), 40);
    EXPECT_TRUE(f.t.normalBuffer().hasScrollback);
    EXPECT_FALSE(f.t.altBuffer().hasScrollback);
    // Without scrollback the line list needs no more room than the screen, here 40 rows.
    EXPECT_EQ(f.t.altBuffer().lines().maxLength(), 40);
    // The initial state has to reach three places: the terminal's current state and the default of
    // both buffers.
    EXPECT_EQ(f.t.currentBidiState(), o.initialBidiState);
    EXPECT_EQ(f.t.normalBuffer().defaultBidiState, o.initialBidiState);
    EXPECT_EQ(f.t.altBuffer().defaultBidiState, o.initialBidiState);
    EXPECT_TRUE(f.t.terminalModes.bidiArrowKeySwap);
    EXPECT_TRUE(f.t.modes.wraparound);
    EXPECT_EQ(f.t.currentAttribute(), Attribute::defaultAttribute());
}

TEST(TerminalState, PaletteFollowsTheStrategy) {
    const auto& base = Color::terminalAppColors();
    // Compares the colours behind the references, since two palettes built separately need not
    // share objects. The size check comes first so that the loop cannot run past the shorter list.
    auto same = [](const std::vector<ColorRef>& a, const std::vector<ColorRef>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!(*a[i] == *b[i])) return false;
        return true;
    };
    // Expected palettes come from the generators themselves, so this checks which one a strategy
    // picks, not the colour values. The two Lab cases differ just in the last argument.
    struct Case {
        Ansi256PaletteStrategy strategy;
        std::vector<ColorRef> expected;
    } cases[] = {
        {Ansi256PaletteStrategy::xterm, Color::generateXtermPalette(base)},
        {Ansi256PaletteStrategy::base16Lab,
         Color::generateBase16LabPalette(base, Color::defaultBackground(), Color::defaultForeground(), false)},
        {Ansi256PaletteStrategy::base16LabHarmonious,
         Color::generateBase16LabPalette(base, Color::defaultBackground(), Color::defaultForeground(), true)},
    };
    for (const auto& c : cases) {
        auto o = sized(10, 4);
        o.ansi256PaletteStrategy = c.strategy;
        Fixture f(o);
        EXPECT_EQ(f.t.ansiColors().size(), 256u);
        EXPECT_TRUE(same(f.t.ansiColors(), c.expected)) << static_cast<int>(c.strategy);
    }

    Fixture f;
    // A copy, not a reference, so that it still shows the old palette after the call below.
    const auto before = f.t.ansiColors();
    // Eight colours are not a palette the terminal accepts; the call must leave the current one
    // whole.
    f.t.installPalette(std::vector<ColorRef>(base.begin(), base.begin() + 8));
    EXPECT_TRUE(same(f.t.ansiColors(), before));
}

TEST(TerminalState, DefaultForegroundRebuildsTheLabPaletteOnly) {
    Fixture lab;
    lab.t.setForegroundColor(Color::make(1, 2, 3));
    // The Lab palette is computed from the default foreground, so changing that changes the other
    // colours and all of them are reported. The xterm palette does not use it, hence the single
    // event further down.
    EXPECT_EQ(lab.host.events, (std::vector<std::string>{"setForegroundColor", "colorChanged:all"}));
    EXPECT_EQ(*lab.t.foregroundColor(), Color(1, 2, 3));

    auto o = sized(10, 4);
    o.ansi256PaletteStrategy = Ansi256PaletteStrategy::xterm;
    Fixture xterm(o);
    xterm.t.setForegroundColor(Color::make(1, 2, 3));
    EXPECT_EQ(xterm.host.events, (std::vector<std::string>{"setForegroundColor"}));
}

TEST(TerminalState, AlternateScreenKeepsTheCursorAndFillsOnce) {
    Fixture f;
    // Sequences count from 1 and the queries from 0, so row 3, column 4 reads back as {3, 2}.
    f.t.feed("ab\x1b[3;4H");
    Attribute fill = Attribute::defaultAttribute();
    fill.bg = Attribute::Color::ansi256(2);
    // Switching carries the cursor over and fills the new screen with the given attribute, as the
    // first cell shows.
    f.t.activateAltBuffer(fill);
    EXPECT_TRUE(f.t.isCurrentBufferAlternate());
    EXPECT_EQ(f.t.getCursorLocation(), (std::pair<int64_t, int64_t>{3, 2}));
    EXPECT_EQ((*f.t.getLine(0))[0].attribute, fill);
    f.t.feed("\x1b[2;2H");
    f.t.activateAltBuffer(std::nullopt);  // already active: nothing changes
    EXPECT_EQ(f.t.getCursorLocation(), (std::pair<int64_t, int64_t>{1, 1}));
    f.t.feed("\x1b[5;6H");
    // The argument asks for the alternate screen to be cleared on leaving. The cursor comes along
    // again, while the text of the normal screen is untouched.
    f.t.activateNormalBuffer(true);
    EXPECT_EQ(f.t.getCursorLocation(), (std::pair<int64_t, int64_t>{5, 4}));
    EXPECT_EQ(rowText(f.t, 0), "ab");
    f.t.activateAltBuffer(std::nullopt);  // cleared: filled again
    EXPECT_EQ((*f.t.getLine(0))[0].attribute, Attribute::defaultAttribute());
}

TEST(TerminalState, FullResetReturnsToAFreshNormalScreen) {
    Fixture f;
    f.t.feed("text\x1b[?1049h");
    // The sequence before has already switched screens, so this call finds the alternate one
    // active.
    f.t.activateAltBuffer(std::nullopt);
    // Leaves four things to undo before ESC c: a moved cursor, line drawing in G1, G1 in use, and
    // eight-bit replies. The last literal is split because c is a hex digit.
    f.t.feed("\x1b[4;3H\x1b)0\x0e\x1b G\x1b" "c");
    EXPECT_FALSE(f.t.isCurrentBufferAlternate());
    // The alternate screen's cursor stays behind with it: the fresh screen
    // starts at home.
    EXPECT_EQ(f.t.getCursorLocation(), (std::pair<int64_t, int64_t>{0, 0}));
    EXPECT_EQ(rowText(f.t, 0), "");
    EXPECT_EQ(f.t.charsets.charset, nullptr);
    EXPECT_FALSE(f.t.cc.send8bit);
    // Printing shows the reset in effect: q is a letter and not a line, and it lands on row 0
    // rather than on row 3, where the alternate cursor was.
    f.t.feed("q");
    EXPECT_EQ(rowText(f.t, 0), "q");
    EXPECT_EQ(rowText(f.t, 3), "");
}

TEST(TerminalState, LineAndCellQueries) {
    Fixture f(sized(10, 4));
    f.t.feed("abc");
    // Row indexes run from 0 to 3 here, so 4 and -1 are just outside; such a query gives null
    // instead of a line.
    EXPECT_EQ(f.t.getLine(4), nullptr);
    EXPECT_EQ(f.t.getLine(-1), nullptr);
    EXPECT_FALSE(f.t.getCharData(10, 0).has_value());
    EXPECT_EQ(f.t.getCharacter(1, 0), std::u32string(U"b"));
    f.t.feed("\r\n\r\n\r\n\r\nx");
    EXPECT_NE(f.t.getScrollInvariantLine(0), nullptr);
    EXPECT_EQ(f.t.getScrollInvariantLine(5), nullptr);
    EXPECT_EQ(f.t.getTopVisibleRow(), 1);
}

TEST(TerminalState, ReplacedOrMissingDelegateKeepsTheTerminalWorking) {
    MinimalHost host;
    Terminal t(&host, sized(10, 4));
    auto [fg, bg] = host.getColors(t);
    EXPECT_EQ(fg, t.foregroundColor());
    EXPECT_TRUE(host.isProcessTrusted(t));
    EXPECT_FALSE(host.cellSizeInPixels(t).has_value());
    EXPECT_FALSE(host.clipboardRead(t).has_value());

    // Focus changes are sent to the program only while this is on.
    t.mouseReporting.sendFocus = true;
    t.setTerminalFocus(false);
    EXPECT_EQ(host.sent, "\x1b[O");
    // Switches replies to eight-bit controls, so the next focus report starts with the single byte
    // 0x9b instead of ESC and a bracket.
    t.feed("\x1b G");
    t.setTerminalFocus(true);
    EXPECT_EQ(host.sent, "\x1b[O\x9bI");

    // From here on there is no one to tell of the bell, the title or the focus. Text must still
    // print, and the old host must receive nothing more.
    t.setDelegate(nullptr);
    t.feed("abc\x07\x1b]0;x\x07");
    t.setTerminalFocus(false);
    EXPECT_EQ(rowText(t, 0), "abc");
    EXPECT_EQ(host.sent, "\x1b[O\x9bI");
}

TEST(TerminalState, ScrollHookOfABufferThatOutlivesItsTerminal) {
    std::shared_ptr<Buffer> kept;
    {
        MinimalHost host;
        Terminal t(&host, sized(4, 2));
        // The shared pointer keeps the buffer alive after the block has destroyed both the
        // terminal and its host.
        kept = t.sharedNormalBuffer();
    }
    // Puts the cursor on the bottom row before scrolling. Getting past the scroll without a crash
    // is the whole check, so no value is compared.
    kept->setY(kept->rows() - 1);
    kept->scroll(false);
    SUCCEED();
}

TEST(TerminalState, EnvironmentForTheChild) {
    ::setenv("LC_CTYPE", "C.UTF-8", 1);
    ::setenv("HOME", "/home/test", 1);
    // TERM, COLORTERM and LANG come first, in that order, and the variables taken from the process
    // follow, with HOME at the end.
    const auto env = Terminal::getEnvironmentVariables();
    ASSERT_GE(env.size(), 3u);
    EXPECT_EQ(env[0], "TERM=xterm-256color");
    EXPECT_EQ(env[1], "COLORTERM=truecolor");
    // The locale named is one this system has.
    EXPECT_EQ(env[2], localeIsInstalled("en_US.UTF-8") ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8");
    EXPECT_TRUE(localeIsInstalled("C.UTF-8"));
    EXPECT_FALSE(localeIsInstalled("xx_NO.UTF-8"));
    EXPECT_NE(std::find(env.begin(), env.end(), "LC_CTYPE=C.UTF-8"), env.end());
    EXPECT_EQ(env.back(), "HOME=/home/test");
    // The lookup is replaced by a lambda, so both choices of LANG are reached whatever locales the
    // system has. The false argument leaves COLORTERM out, which moves LANG up to index 1.
    for (const bool installed : {true, false}) {
        const auto plain =
            terminalEnvironmentVariables("vt100", false, [&](std::string_view name) {
                EXPECT_EQ(name, "en_US.UTF-8");
                return installed;
            });
        EXPECT_EQ(plain[0], "TERM=vt100");
        EXPECT_EQ(plain[1], installed ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8");
        EXPECT_EQ(plain.back(), "HOME=/home/test") << "the list keeps its order";
    }
}

TEST(TerminalFeed, UpdateRanges) {
    Fixture f(sized(10, 6));
    // Starts from an empty range, so that only the calls below are measured.
    f.t.clearUpdateRange();
    EXPECT_EQ(f.t.getUpdateRange(), Range{});
    f.t.updateRange(3);
    EXPECT_EQ(f.t.getUpdateRange(), (Range{{3, 3}}));
    f.t.clearUpdateRange();
    // A row above the screen is ignored and does not open a range.
    f.t.updateRange(-1);
    EXPECT_EQ(f.t.getUpdateRange(), Range{});
    f.t.updateRange(f.t.rows() - 1);
    EXPECT_EQ(f.t.getUpdateRange(), (Range{{5, 5}}));
    f.t.updateFullScreen();
    // The end is the row count, one past the last row, whereas marking the last row alone gave {5,
    // 5}.
    EXPECT_EQ(f.t.getUpdateRange(), (Range{{0, 6}}));

    f.t.clearUpdateRange();
    f.t.feed("\x1b[3;1Hab");
    // The range runs from row 0, where the cursor stood, to row 2, where the text went. Nothing
    // has scrolled, so the scroll-invariant range is the same.
    EXPECT_EQ(f.t.getUpdateRange(), (Range{{0, 2}}));
    EXPECT_EQ(f.t.getScrollInvariantUpdateRange(), (Range{{0, 2}}));
}

TEST(TerminalFeed, ResizeToTheSameSizeDoesNothing) {
    Fixture f(sized(10, 6));
    f.t.clearUpdateRange();
    f.t.resize(10, 6);
    // A range still empty shows that no row was marked for redrawing.
    EXPECT_EQ(f.t.getUpdateRange(), Range{});
}

TEST(TerminalFeed, ScrollbackChanges) {
    Fixture f(sized(4, 2));
    // Two of the four lines go to the scrollback. Clearing it takes the base from 2 to 0 and
    // leaves 3 and 4 on the screen.
    f.t.feed("1\r\n2\r\n3\r\n4");
    f.t.clearScrollback();
    EXPECT_EQ(f.t.buffer().yBase(), 0);
    EXPECT_EQ(rowText(f.t, 0), "3");
    // No value turns the scrollback off altogether, which the options then record as 0.
    f.t.changeScrollback(std::nullopt);
    EXPECT_FALSE(f.t.normalBuffer().hasScrollback);
    EXPECT_EQ(f.t.options().scrollback, 0);
}

TEST(TerminalDispatch, PrivateMarkersAreNotExaminedForEraseAndScroll) {
    for (auto [plain, marked] : {std::pair{"\x1b[2J", "\x1b[?2J"}, {"\x1b[1S", "\x1b[?1S"}}) {
        // The same text goes to two terminals, followed by the sequence without and with the
        // question mark; equal dumps mean the marker made no difference.
        Fixture a, b;
        a.t.feed(std::string("1\r\n2\r\n3") + plain);
        b.t.feed(std::string("1\r\n2\r\n3") + marked);
        EXPECT_EQ(screenDump(a.t), screenDump(b.t)) << plain;
    }
}

TEST(TerminalDispatch, TitleModeFlagsAndShiftCapture) {
    RecordingLog capture;
    Fixture f(sized(10, 6), std::make_shared<TerminalContext>(nullptr, &capture));
    // Parameter 1 turns on hex title queries and 3 UTF-8 ones. The T form below clears just the
    // flag it names, so the second stays set.
    f.t.feed("\x1b[>1;3t");
    EXPECT_TRUE(f.t.titles.xtermTitleQueryHex);
    EXPECT_TRUE(f.t.titles.xtermTitleQueryUtf);
    f.t.feed("\x1b[>1T");
    EXPECT_FALSE(f.t.titles.xtermTitleQueryHex);
    EXPECT_TRUE(f.t.titles.xtermTitleQueryUtf);
    f.t.feed("\x1b[>1s");
    EXPECT_TRUE(f.t.mouseShiftCapture());
    f.t.feed("\x1b[>0s");
    EXPECT_FALSE(f.t.mouseShiftCapture());

    f.t.silentLog = false;
    // The equals sign, byte 61, is not a marker this sequence knows; the complaint is logged only
    // because the log was switched on just before.
    f.t.feed("\x1b[=1t");
    EXPECT_TRUE(capture.contains("Unhandled csiT [61]"));
}

TEST(TerminalDispatch, ControlsBellTitlesAndCursorStyle) {
    Fixture f;
    f.t.feed("\x07\x1b]0;one\x07\x1b]1;icon\x1b\\\x1b]2;t\xc3\xa9\x07\x1b]2;bad\xff\x07");
    EXPECT_EQ(f.host.bells, 1);
    EXPECT_EQ(f.host.events,
              (std::vector<std::string>{"title:one", "icon:icon", "title:t\xc3\xa9", "title:"}));
    f.host.events.clear();
    // Asking twice for the same style gives one event, and 9 is no style. Without the space the
    // sequence is a different one; with it and no number, the style is the blinking block.
    f.t.feed("\x1b[4 q\x1b[4 q\x1b[9 q\x1b[q\x1b[ q");
    EXPECT_EQ(f.host.events, (std::vector<std::string>{"cursorStyle:steadyUnderline", "cursorStyle:blinkBlock"}));
    f.t.feed("\x1b=");
    EXPECT_TRUE(f.t.terminalModes.applicationKeypad);
    f.t.feed("\x1b>");
    EXPECT_FALSE(f.t.terminalModes.applicationKeypad);
}

TEST(TerminalDispatch, SavedBidiModesRestoreOnlyWhatWasSaved) {
    Fixture f;
    f.t.clearUpdateRange();
    // Nothing has been saved yet, so restoring must neither change a mode nor mark rows for
    // redrawing.
    f.t.feed("\x1b[?2500r");
    EXPECT_EQ(f.t.getUpdateRange(), Range{});
    // Written straight into the saved values, so the restore is tested without the sequence that
    // saves.
    f.t.terminalModes.savedBidiPrivateModes[2500] = true;
    f.t.terminalModes.savedBidiPrivateModes[1243] = true;
    f.t.feed("\x1b[?2500;1243r");
    EXPECT_TRUE(f.t.currentBidiState().boxMirroring);
    // Restoring mode 2500 has to change the buffer's default as well as the current state, and it
    // marks the full screen.
    EXPECT_TRUE(f.t.normalBuffer().defaultBidiState.boxMirroring);
    EXPECT_TRUE(f.t.terminalModes.bidiArrowKeySwap);
    EXPECT_EQ(f.t.getUpdateRange(), (Range{{0, f.t.rows()}}));
}

TEST(TerminalDispatch, UnhandledStringsAreConsumedSilently) {
    Fixture f;
    // Two DCS strings, an APC and an OSC in a row. None of their contents may reach the screen, so
    // the row holds just the two letters after the last terminator.
    f.t.feed("\x1bP+qsecret\x1b\\\x1bP$qm\x1b\\\x1b_Zi=1;AAAA\x1b\\\x1b]133;A\x07ok");
    EXPECT_EQ(rowText(f.t, 0), "ok");
    EXPECT_EQ(f.host.sent, "\x1bP1$r0m\x1b\\") << "only the status-string request is answered";
}
