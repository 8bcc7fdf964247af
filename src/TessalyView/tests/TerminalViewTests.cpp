// The terminal view in virtual time: display scheduling, scrolling, size,
// colours, attributes and row layout, window reports, the bell, images,
// the progress bar, the debug view, and pixel checks of the drawing.
#include <gtest/gtest.h>

#include <QPainter>
#include <QFocusEvent>
#include <QScrollBar>

#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/LocalProcessTerminalView.h"
#include "TessalyView/TerminalDebugView.h"
#include "TessalyView/TerminalProgressBarView.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;
using Tessaly::Attribute;

namespace {

// Keeps what the view tells its delegate, so that a test can compare it afterwards. Nothing here
// resets between steps: a test that looks at one step clears the string first or reads the last
// entry. The callbacks with empty bodies are required by the interface and drop their arguments.
class RecordingDelegate : public TerminalViewDelegate {
public:
    // Bytes of all sends joined in order, so a reply handed over in several pieces compares the
    // same as one handed over whole.
    std::string sent;
    std::vector<std::pair<int64_t, int64_t>> sizes;
    int bells = 0;
    std::vector<std::string> events;
    void sizeChanged(TerminalView&, int64_t c, int64_t r) override { sizes.emplace_back(c, r); }
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    // The bytes are appended raw, not decoded as UTF-8, so an eight-bit control such as 0x9b can
    // be compared too.
    void send(TerminalView&, std::span<const uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void scrolled(TerminalView&, double) override {}
    void bell(TerminalView&) override {
        ++bells;
        events.push_back("bell");
    }
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
};

// A shown view of cols × rows cells (8 × 16 points with the pinned font).
struct Fixture {
    // Must stay the first member: members are built in the order they are declared, and a widget
    // such as the view needs the application to exist. The call in the constructor's body would
    // come too late for that.
    bool appReady = (app(), true);
    // Declared before the view, which is built on it, so it is also destroyed after the view.
    VelmarPlatform::ManualExecutor executor;
    TerminalView view{executor};
    RecordingDelegate delegate;
    explicit Fixture(int cols = 20, int rows = 6, bool scroller = true) {
        app();
        view.terminalDelegate = &delegate;
        // Hidden before the size is reckoned, so that the columns get the whole width.
        if (!scroller) view.scroller().hide();
        const auto cell = *view.cellDimension();
        // The scroller's width is added on top of the cells, so the terminal gets the asked
        // columns whether or not the scroller's style takes space. With 20 columns and a scroller
        // of width 0 the view is 160 points wide.
        view.resize(static_cast<int>(cell.width() * cols + (scroller ? view.scrollerWidth() : 0)),
                    static_cast<int>(cell.height() * rows));
        view.show();
        // Lets the display pass asked for by the set-up run, then empties the marked area. Without
        // both, the first check of a test would also see what showing and sizing the view had
        // marked.
        executor.advance(0.05);
        view.takeMarkedForDisplay();
    }
    double cw() const { return view.cellDimension()->width(); }
    double ch() const { return view.cellDimension()->height(); }
};

// Coordinates are cut to whole pixels, not rounded: 15.9 reads pixel 15.
QColor pixel(const QImage& image, double x, double y) { return image.pixelColor(static_cast<int>(x), static_cast<int>(y)); }

}  // namespace

// Many later tests write 8 and 16 as plain numbers for the cell, so if the font or its size is not
// the expected one, this test fails along with them and shows the cause.
TEST(TerminalView, StartsWithThePinnedFontsCellAndDefaults) {
    Fixture f;
    EXPECT_EQ(f.view.fontSet().normal->family(), "DejaVu Sans Mono");
    EXPECT_EQ(f.view.fontSet().bold->file().find("Bold") != std::string::npos, true);
    EXPECT_DOUBLE_EQ(f.cw(), 8);
    EXPECT_DOUBLE_EQ(f.ch(), 16);
    EXPECT_EQ(f.view.terminal().cols(), 20);
    EXPECT_EQ(f.view.terminal().rows(), 6);
    EXPECT_FALSE(f.view.useGpuRenderer());
    EXPECT_TRUE(f.view.allowMouseReporting);
    EXPECT_TRUE(f.view.optionAsMetaKey);
    EXPECT_EQ(f.view.bellStyle, BellStyle::sound);
    EXPECT_TRUE(f.view.customBlockGlyphs());
    EXPECT_FALSE(f.view.antiAliasCustomBlockGlyphs());
}

TEST(TerminalView, OutputIsCoalescedAndEchoIsShownAtOnce) {
    Fixture f;
    // Set-up has already run passes of its own, so the count is compared with this starting value
    // and not with zero.
    const auto passes = f.view.displayPassCount;
    f.view.feed("a");
    f.view.feed("b");
    EXPECT_EQ(f.view.displayPassCount, passes) << "a display pass is asked for, never run at once";
    f.executor.advance(0.0167);
    EXPECT_EQ(f.view.displayPassCount, passes + 1) << "two feeds within 16 ms make one pass";
    // Within 150 ms of typing, output is shown in the same turn.
    f.view.send(std::string_view("x"));
    // Exactly 150 ms after the send still counts as typing, so the next feed raises the count
    // before the executor moves again. One more millisecond puts the second feed outside that
    // time.
    f.executor.advance(0.150);
    const auto before = f.view.displayPassCount;
    f.view.feed("x");
    EXPECT_EQ(f.view.displayPassCount, before + 1);
    f.executor.advance(0.001);
    f.view.feed("y");
    EXPECT_EQ(f.view.displayPassCount, before + 1) << "151 ms after typing it waits for the next pass";
    // Runs the pass that the late feed could only ask for, which shows that the feed was delayed
    // and not lost.
    f.executor.advance(0.02);
    EXPECT_EQ(f.view.displayPassCount, before + 2);
}

TEST(TerminalView, SynchronizedOutputHoldsEveryPassUntilItEnds) {
    Fixture f;
    const auto passes = f.view.displayPassCount;
    f.view.feed("\x1b[?2026hhello");
    // Stays well under the one second after which the hold ends by itself, so it is the closing
    // sequence below that lets the output through.
    f.executor.advance(0.1);
    EXPECT_EQ(f.view.displayPassCount, passes);
    // The marks are held back along with the passes. Marks that leaked out here would let a
    // half-finished frame be painted.
    EXPECT_TRUE(f.view.takeMarkedForDisplay().isEmpty());
    f.view.feed("\x1b[?2026l");
    f.executor.advance(0.1);
    EXPECT_EQ(f.view.displayPassCount, passes + 1);
    EXPECT_FALSE(f.view.takeMarkedForDisplay().isEmpty());
}

// The marked area is in coordinates whose y grows upward, while rows are counted from the top.
// With H = 96 and a 16-point cell, row 1 spans y 64 to 80 and the row below it 48 to 64, so the
// expected rectangle starts at 48 and is 32 high.
TEST(TerminalView, AChangedRowMarksItselfAndOneRowBelowOrTheLowerEdge) {
    Fixture f;
    const double W = f.view.width(), H = f.view.height(), ch = f.ch();
    // The cursor is moved in a step of its own and its marks are thrown away; otherwise the rows
    // touched by the move would be joined to those of the letter.
    f.view.feed("\x1b[2;1H");
    f.executor.advance(0.02);
    f.view.takeMarkedForDisplay();
    f.view.feed("x");
    f.executor.advance(0.02);
    // Row 1 (y up: H − 2ch … H − ch) and one row below it.
    EXPECT_EQ(f.view.takeMarkedForDisplay(), QRectF(0, H - 3 * ch, W, 2 * ch));
    f.view.feed("\x1b[6;1H");
    f.executor.advance(0.02);
    f.view.takeMarkedForDisplay();
    f.view.feed("y");
    f.executor.advance(0.02);
    // Row 5 has no row below it, so the area ends at the view's lower edge: from y 0 up to 96 − 80
    // = 16.
    const QRectF last = f.view.takeMarkedForDisplay();
    EXPECT_EQ(last.y(), 0);
    EXPECT_EQ(last.y() + last.height(), H - 5 * ch);
}

TEST(TerminalView, ScrollsThroughTheScrollBack) {
    Fixture f(20, 25);
    for (int i = 0; i < 99; ++i) f.view.feed(std::to_string(i) + "\r\n");
    f.executor.advance(0.02);
    auto& b = f.view.terminal().buffer();
    ASSERT_EQ(b.lines().count(), 100);
    EXPECT_TRUE(f.view.canScroll());
    // 0.999 × 75 is 74.925, and the expected 74 shows that the fraction is dropped. One line short
    // of the end already counts as scrolled back by the user.
    f.view.scrollToPosition(0.999);
    EXPECT_EQ(b.yDisp(), 74);
    EXPECT_TRUE(f.view.userScrolling);
    // Scrolled back, any change redraws the whole view.
    f.view.takeMarkedForDisplay();
    f.view.feed("z");
    f.executor.advance(0.02);
    EXPECT_EQ(f.view.takeMarkedForDisplay(), QRectF(0, 0, f.view.width(), f.view.height()));
    // Position 1 lands exactly on the live screen and also ends the user's scrolling, so new
    // output is followed again.
    f.view.scrollToPosition(1);
    EXPECT_EQ(b.yDisp(), 75);
    EXPECT_FALSE(f.view.userScrolling);
    f.view.scrollUp(10);
    EXPECT_EQ(b.yDisp(), 65);
    // Input brings the live screen back.
    f.view.send(std::string_view("q"));
    EXPECT_EQ(b.yDisp(), 75);
    EXPECT_GT(f.view.scroller().maximum(), 0);
    EXPECT_TRUE(f.view.scroller().isEnabled());
}

TEST(TerminalView, TheThumbNeverShrinksBelowAHundredthAndPagingInTheAlternateScreenSendsKeys) {
    Fixture f(20, 25);
    // Room for the lines must come first: 25 rows are less than a hundredth only of more than
    // 2,500 lines, and a shorter scroll-back would drop lines before that is reached.
    f.view.changeScrollback(20000);
    for (int i = 0; i < 9999; ++i) f.view.feed("\r\n");
    // 25 rows of 10,000 lines would be 0.0025, so the lower bound decides the size.
    EXPECT_DOUBLE_EQ(f.view.scrollThumbsize(), 0.01);
    f.view.feed("\x1b[?1049h");
    // The string is cleared once, before the first page key. The second comparison therefore holds
    // both sequences in the order they were sent.
    f.delegate.sent.clear();
    f.view.pageUp();
    EXPECT_EQ(f.delegate.sent, "\x1b[5~");
    f.view.pageDown();
    EXPECT_EQ(f.delegate.sent, "\x1b[5~\x1b[6~");
    EXPECT_DOUBLE_EQ(f.view.scrollPosition(), 0);
    EXPECT_FALSE(f.view.canScroll());
}

TEST(TerminalView, SizeChangesBecomeColumnsAndRows) {
    Fixture f(20, 6);
    // An empty size is refused, so a view that has not been laid out does not shrink the terminal
    // to no columns.
    EXPECT_FALSE(f.view.processSizeChange(QSizeF(0, 0)));
    f.view.resize(static_cast<int>(8 * 30 + f.view.scrollerWidth()), 16 * 10);
    EXPECT_EQ(f.view.terminal().cols(), 30);
    EXPECT_EQ(f.view.terminal().rows(), 10);
    // Only the last report is compared, because the set-up's own sizing may have reported as well.
    EXPECT_EQ(f.delegate.sizes.back(), std::make_pair(int64_t{30}, int64_t{10}));
    // A hidden scroller gives its width to the columns.
    f.view.scroller().hide();
    // 255 / 8 is 31.875, so 31 whole columns fit. The optimal size is then 31 × 8 = 248 points: it
    // counts whole cells and leaves out the 7 points that remain.
    EXPECT_TRUE(f.view.processSizeChange(QSizeF(8 * 30 + 15, 16 * 10)));
    EXPECT_EQ(f.view.terminal().cols(), 31);
    EXPECT_EQ(f.view.getOptimalFrameSize(), QRectF(0, 0, 8 * 31, 16 * 10));
}

TEST(TerminalView, TheCaretFollowsTheCursorAndLeavesWithIt) {
    Fixture f(20, 6);
    // The sequence counts from one, so 3;5 is row 2, column 4 counted from zero. The caret's frame
    // has y growing upward, so its lower edge is three rows below the top of the view.
    f.view.feed("\x1b[3;5H");
    f.executor.advance(0.02);
    EXPECT_EQ(f.view.caretFrame(), QRectF(4 * 8, f.view.height() - 3 * 16, 8, 16));
    EXPECT_TRUE(f.view.caretView().isVisible());
    f.view.feed("\x1b[?25l");
    f.executor.advance(0.02);
    EXPECT_FALSE(f.view.caretView().isVisible());
    // The wide character fills columns 4 and 5 and leaves the cursor after it. The two steps back
    // put the cursor on the character's first cell, where the caret has to widen.
    f.view.feed("\x1b[?25h\xe6\xbc\xa2\x1b[D\x1b[D");
    f.executor.advance(0.02);
    EXPECT_TRUE(f.view.caretView().isVisible());
    EXPECT_EQ(f.view.caretFrame().width(), 16) << "over a wide character the caret is two cells wide";
}

TEST(TerminalView, BrightColoursFollowTheSettingAndOnlyTheBaseEightFallBack) {
    Fixture f;
    auto& v = f.view;
    // Reads the terminal's palette at each call, so the checks hold for whatever colours are
    // installed and test only which index was chosen.
    const auto palette = [&](int i) { return TerminalView::makeColor(*v.terminal().ansiColors()[static_cast<size_t>(i)]); };
    // With the bright setting on, bold raises colour 1 by eight to 9. Colour 7 stays as it is, and
    // 9 is bright already and must not be raised again to 17.
    EXPECT_EQ(v.mapColor(Attribute::Color::ansi256(1), true, true, true), palette(9));
    EXPECT_EQ(v.mapColor(Attribute::Color::ansi256(7), true, true, true), palette(7));
    EXPECT_EQ(v.mapColor(Attribute::Color::ansi256(9), true, true, true), palette(9));
    // With the bright setting off, 12 falls by eight to 4. Only indexes 8 to 15 have such a
    // partner: 16 is the first beyond them and, like 200, must come back unchanged.
    EXPECT_EQ(v.mapColor(Attribute::Color::ansi256(12), true, false, false), palette(4));
    EXPECT_EQ(v.mapColor(Attribute::Color::ansi256(200), true, false, false), palette(200));
    EXPECT_EQ(v.mapColor(Attribute::Color::ansi256(16), true, false, false), palette(16));
    // Once bright colours are off, a bright foreground is told apart by weight: index 9 gets the
    // bold face, and italic added to it gives bold italic. Index 3 was never bright and keeps the
    // normal face.
    v.useBrightColors = false;
    Attribute bright;
    bright.fg = Attribute::Color::ansi256(9);
    EXPECT_EQ(v.getAttributes(bright, false)->font, v.fontSet().bold);
    bright.style.insert(Tessaly::CharacterStyle::italic);
    EXPECT_EQ(v.getAttributes(bright, false)->font, v.fontSet().boldItalic);
    Attribute cube;
    cube.fg = Attribute::Color::ansi256(200);
    EXPECT_EQ(v.getAttributes(cube, false)->font, v.fontSet().normal) << "16–255 keep their face";
    Attribute plain;
    plain.fg = Attribute::Color::ansi256(3);
    EXPECT_EQ(v.getAttributes(plain, false)->font, v.fontSet().normal);
}

TEST(TerminalView, DefaultColoursInvertUnderReverseVideo) {
    Fixture f;
    auto& v = f.view;
    // Set on the terminal itself and not through an escape sequence. The checks that follow show
    // that the mapping reads the mode at each call and needs no display pass in between.
    v.terminal().terminalModes.reverseColors = true;
    EXPECT_EQ(v.mapColor(Attribute::Color::defaultColor(), true, false, true), v.nativeBackgroundColor());
    // The expected colour is made fully opaque, because the mapping returns it that way even if
    // the view's own foreground is translucent.
    QColor opaque = v.nativeForegroundColor();
    opaque.setAlphaF(1);
    EXPECT_EQ(v.mapColor(Attribute::Color::defaultInvertedColor(), true, false, true), opaque);
    EXPECT_EQ(v.effectiveNativeBackgroundColor(), v.nativeForegroundColor());
    v.terminal().terminalModes.reverseColors = false;
    // Terminal colours have 16 bits a channel, so full white goes from 255 to 65,535 and not to
    // 255 × 256 = 65,280.
    EXPECT_EQ(TerminalView::getTerminalColor(Qt::white), Tessaly::Color(65535, 65535, 65535));
    // Dimming goes halfway to the background: red 200 over 0 gives 100.
    EXPECT_EQ(TerminalView::dimmedColor(QColor(200, 100, 0), QColor(0, 0, 0)).red(), 100);
}

TEST(TerminalView, TheTrueColourCacheStartsAgainAt4096) {
    Fixture f;
    // The low eight bits go to red and the rest to green, so each turn gives a new colour, up to
    // (255, 15, 7) for 4,095. A repeated colour would be found in the cache and leave the count
    // short.
    for (int i = 0; i < 4096; ++i)
        f.view.mapColor(Attribute::Color::trueColor(static_cast<uint8_t>(i & 255), static_cast<uint8_t>(i >> 8), 7), true,
                        false, true);
    EXPECT_EQ(f.view.trueColorCacheCount(), 4096u);
    // Its blue is 3 where the loop used 7, so this colour cannot be a hit. It finds the cache
    // full, and after the cache is emptied it is the only entry.
    f.view.mapColor(Attribute::Color::trueColor(1, 2, 3), true, false, true);
    EXPECT_EQ(f.view.trueColorCacheCount(), 1u);
}

TEST(TerminalView, AttributeDictionariesCarryDecorationsAndInversion) {
    Fixture f;
    auto& v = f.view;
    Attribute inverse;
    inverse.style.insert(Tessaly::CharacterStyle::inverse);
    const auto a = v.getAttributes(inverse, false);
    QColor bg = v.nativeForegroundColor();
    bg.setAlphaF(1);
    // Inversion puts the default foreground behind the text, made opaque so that nothing shows
    // through the cell.
    EXPECT_EQ(a->background, bg);
    Attribute underline;
    underline.style.insert(Tessaly::CharacterStyle::underline);
    EXPECT_EQ(v.getAttributes(underline, false)->underlineStyle, 1);
    EXPECT_EQ(v.getAttributes(underline, false)->tessalyUnderlineStyle, 1);
    // Two fields carry the style. The first gives 1 for both single and curly, so the second is
    // needed to tell them apart: 1 for single and 3 for curly.
    underline.underlineStyle = Tessaly::UnderlineStyle::curly;
    EXPECT_EQ(v.getAttributes(underline, false)->underlineStyle, 1);
    EXPECT_EQ(v.getAttributes(underline, false)->tessalyUnderlineStyle, 3);
    underline.underlineStyle = Tessaly::UnderlineStyle::double_;
    EXPECT_EQ(v.getAttributes(underline, false)->underlineStyle, 9);
    // With the second argument true, its own underline replaces the one in the attribute: the
    // double style's 9 gives way to 1.
    EXPECT_EQ(v.getAttributes(underline, true)->underlineStyle, 1);
    EXPECT_EQ(v.getAttributes(underline, true)->tessalyUnderlineStyle, 5);
    Attribute strike;
    strike.style.insert(Tessaly::CharacterStyle::crossedOut);
    EXPECT_EQ(v.getAttributes(strike, false)->strikethroughStyle, 1);
}

TEST(TerminalView, ARowIsLaidOutInSegmentsOfOneCellWidth) {
    Fixture f(20, 3);
    // The literal is split after the wide character because a hex escape takes in every hex digit
    // that follows, and the letter c is one. The cells are a and b in 0 and 1, the wide character
    // in 2 and 3, c in 4, the combined e in 6 and the block in 8.
    f.view.feed("ab\xe6\xbc\xa2" "c e\xcc\x81 \xe2\x96\x88");
    auto& t = f.view.terminal();
    auto info = f.view.buildAttributedString(t.buffer().yBase(), *t.bufferLine(t.buffer().yBase()), t.cols());
    // A new segment begins wherever the cell width changes: width 1 from column 0, width 2 from
    // column 2, and width 1 again from column 4.
    ASSERT_GE(info.segments.size(), 3u);
    EXPECT_EQ(info.segments[0].column, 0);
    EXPECT_EQ(info.segments[0].columnWidth, 1);
    EXPECT_EQ(info.segments[1].column, 2);
    EXPECT_EQ(info.segments[1].columnWidth, 2);
    EXPECT_EQ(info.segments[2].column, 4);
    EXPECT_FALSE(info.segments[2].utf16IsCellIdentity) << "the combining sequence is two units in one cell";
    ASSERT_EQ(info.blockElements.size(), 1u);
    EXPECT_EQ(info.blockElements[0].codePoint, 0x2588u);
    EXPECT_EQ(info.blockElements[0].column, 8);
    // The row information is a copy made when asked for, so it has to be built again after the
    // setting changes. The block is then no longer listed as an element to be drawn apart from the
    // text.
    f.view.setCustomBlockGlyphs(false);
    info = f.view.buildAttributedString(t.buffer().yBase(), *t.bufferLine(t.buffer().yBase()), t.cols());
    EXPECT_TRUE(info.blockElements.empty());
}

// A range holds its first column and leaves out its last, so 3 to 7 covers columns 3, 4, 5 and 6.
// The direction in which the selection was made must not matter.
TEST(TerminalView, SelectedColumnsFollowTheSelection) {
    Fixture f(80, 5, false);
    auto& sel = f.view.selection();
    sel.setSelection({3, 1}, {7, 1});
    EXPECT_EQ(f.view.selectedColumnsRange(1, 80), std::make_pair(int64_t{3}, int64_t{7}));
    sel.setSelection({7, 1}, {3, 1});
    EXPECT_EQ(f.view.selectedColumnsRange(1, 80), std::make_pair(int64_t{3}, int64_t{7}));
    // An end in the last column gives 80 and not 79. Otherwise the last cell of a row could not be
    // selected within that row.
    sel.setSelection({70, 1}, {79, 1});
    EXPECT_EQ(f.view.selectedColumnsRange(1, 80), std::make_pair(int64_t{70}, int64_t{80}));
    // Made backwards by column but not by row: row 0 runs from 5 to its end, row 1 is whole, and
    // row 2 stops before column 2. Row 3 lies outside and gives no range, which is different from
    // an empty one.
    sel.setSelection({5, 0}, {2, 2});
    EXPECT_EQ(f.view.selectedColumnsRange(0, 80), std::make_pair(int64_t{5}, int64_t{80}));
    EXPECT_EQ(f.view.selectedColumnsRange(1, 80), std::make_pair(int64_t{0}, int64_t{80}));
    EXPECT_EQ(f.view.selectedColumnsRange(2, 80), std::make_pair(int64_t{0}, int64_t{2}));
    EXPECT_EQ(f.view.selectedColumnsRange(3, 80), std::nullopt);
}

TEST(TerminalView, HiddenBlinkingTextKeepsOnlyItsBackground) {
    Fixture f(20, 3);
    f.view.feed("\x1b[5;44mab\x1b[0m");
    // The hidden phase is set by hand, so the check depends on no timer. It has to be set before
    // the row is laid out, since the layout reads it.
    f.view.textBlinkVisible = false;
    auto& t = f.view.terminal();
    auto info = f.view.buildAttributedString(t.buffer().yBase(), *t.bufferLine(t.buffer().yBase()), t.cols());
    ASSERT_FALSE(info.segments.empty());
    const auto& run = info.segments[0].attributedString.runs[0];
    // Each letter becomes a space and is not removed, so the later cells keep their columns and
    // the background keeps its width. The foreground is also fully transparent.
    EXPECT_EQ(info.segments[0].attributedString.text.substr(0, 2), u"  ");
    EXPECT_EQ(run.attributes->foreground.alpha(), 0);
    EXPECT_EQ(run.attributes->background, f.view.mapColor(Attribute::Color::ansi256(4), false, false, true));
}

TEST(TerminalView, BlinkingTextBlinksOnlyWhileVisible) {
    Fixture f(20, 3);
    f.view.feed("\x1b[5mblink\x1b[0m");
    // The blink timer starts with the display pass that finds blinking text, not with the feed
    // itself.
    f.executor.advance(0.02);
    EXPECT_TRUE(f.view.textBlinkTimerRunning());
    f.executor.advance(0.7);
    EXPECT_FALSE(f.view.textBlinkVisible);
    f.executor.advance(0.7);
    EXPECT_TRUE(f.view.textBlinkVisible);
    f.view.feed("\x1b[2J");
    f.executor.advance(0.02);
    EXPECT_FALSE(f.view.textBlinkTimerRunning());
    // With the timer stopped nothing would turn the phase again, so it must rest on visible, or
    // blinking text fed later would start out hidden.
    EXPECT_TRUE(f.view.textBlinkVisible);
}

TEST(TerminalView, WindowReportsUseTheCellSizeInDevicePixels) {
    Fixture f(80, 24, false);
    f.delegate.sent.clear();
    // The reports give height before width: 24 × 16 = 384 and 80 × 8 = 640. They are answered
    // during the feed, so the executor need not advance. The pair from the view's own method is
    // the other way round, width first.
    f.view.feed("\x1b[14t\x1b[16t");
    EXPECT_EQ(f.delegate.sent, "\x1b[4;384;640t\x1b[6;16;8t");
    EXPECT_EQ(f.view.cellSizeInPixels(f.view.terminal()), std::make_pair(8, 16));
    f.delegate.sent.clear();
    // In eight-bit mode the two-byte introducer becomes the single byte 0x9b. The expected literal
    // is split there because the following 6 would be read as part of the hex escape.
    f.view.terminal().cc.send8bit = true;
    f.view.feed("\x1b[16t");
    EXPECT_EQ(f.delegate.sent, "\x9b" "6;16;8t");
}

TEST(TerminalView, TheBellFollowsItsStyle) {
    Fixture f;
    EXPECT_EQ(bellStyleFromTagName("soundAndVisual"), BellStyle::soundAndVisual);
    // The lookup takes the tag exactly as written: a capital letter is enough to find no style.
    EXPECT_EQ(bellStyleFromTagName("Sound"), std::nullopt);
    EXPECT_EQ(displayName(BellStyle::soundAndVisual), "Sound and Visual");
    // This style must silence both ways, the delegate's call and the flash. The combined style
    // below must give exactly one of each for one bell.
    f.view.bellStyle = BellStyle::none;
    f.view.feed("\a");
    EXPECT_EQ(f.delegate.bells, 0);
    EXPECT_EQ(f.view.activeBellFlashes(), 0);
    f.view.bellStyle = BellStyle::soundAndVisual;
    f.view.feed("\a");
    EXPECT_EQ(f.delegate.bells, 1);
    EXPECT_EQ(f.view.activeBellFlashes(), 1);
    f.executor.advance(0.25);
    EXPECT_EQ(f.view.activeBellFlashes(), 0) << "the flash is gone after 0.2 s";
}

TEST(TerminalView, ImagesAreCutIntoStripsOneRowHigh) {
    Fixture f(40, 10);
    QImage image(100, 50, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::red);
    // Places the image at row 1, column 2, counted from zero. 50 pixels need four rows of 16, so
    // the cursor ends in row 5, while its column is not moved.
    f.view.feed("\x1b[2;3H");
    f.view.insertImage(image, Tessaly::ImageSizeRequest::automatic(), Tessaly::ImageSizeRequest::automatic(), true);
    auto& b = f.view.terminal().buffer();
    EXPECT_EQ(b.y(), 1 + 4) << "ceil(50 / 16) strips";
    EXPECT_EQ(b.x(), 2);
    auto* line = f.view.terminal().bufferLine(b.yBase() + 1);
    ASSERT_TRUE(line->images().has_value());
    // The line stores its images through a base type, so the cast both checks the kind and gives
    // access to the strip's sizes. The strip keeps the image's full width and one cell's height.
    const auto* strip = dynamic_cast<const AppleImage*>(line->images()->front().get());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->pixelWidth(), 100);
    EXPECT_EQ(strip->pixelHeight(), 16);
    EXPECT_EQ(strip->col(), 2);
    // 200 × 100 is halved to fit the width, which gives 100 × 50. The 50 points left over in
    // height are shared, so it starts at 25.
    EXPECT_EQ(TerminalView::kittyAspectFitRect(QSizeF(200, 100), QRectF(0, 0, 100, 100)), QRectF(0, 25, 100, 50));
    // Scaling keeps the proportions too: 100 × 50 becomes 200 × 100, centred between y 50 and 150.
    // Pixel row 10 is therefore in the transparent margin and row 100 in the image.
    const QImage scaled = TerminalView::scaleImage(image, QSizeF(200, 200));
    EXPECT_EQ(scaled.pixelColor(100, 10).alpha(), 0);
    EXPECT_EQ(scaled.pixelColor(100, 100), QColor(Qt::red));
}

TEST(TerminalView, ImagesTooLargeOrOfNoSizeInsertNothing) {
    Fixture f(40, 10);
    QImage image(10, 10, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::blue);
    auto& b = f.view.terminal().buffer();
    using R = Tessaly::ImageSizeRequest;
    struct Case {
        R width, height;
        const char* why;
    };
    // Each case must be refused as a whole, with the cursor not moved and no strip left behind.
    // That is also why one view can serve them all: a refused image leaves the screen as the next
    // case needs it. The second case asks for 9,600 / 16 = 600 rows, and the first for 60,000 ×
    // 60,000 pixels.
    for (const auto& c : {Case{R::pixels(60000), R::pixels(60000), "strips over 64 MiB"},
                          Case{R::pixels(10), R::pixels(16 * 600), "more rows than screen and scroll-back"},
                          Case{R::pixels(0), R::pixels(10), "no width"}, Case{R::cells(-3), R::pixels(10), "negative"}}) {
        f.view.insertImage(image, c.width, c.height, false);
        EXPECT_EQ(b.y(), 0) << c.why;
        EXPECT_FALSE(f.view.terminal().bufferLine(b.yBase())->images().has_value()) << c.why;
    }
}

TEST(TerminalView, ProgressReportsDriveTheBar) {
    Fixture f;
    using S = Tessaly::ProgressReportState;
    auto& bar = f.view.progressBarView();
    f.view.handleProgressReport({S::set, 40});
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.progress(), 40);
    // A set without a value means 0 and does not keep the 40 from before, unlike pause, which
    // falls back on the last value.
    f.view.handleProgressReport({S::set, std::nullopt});
    EXPECT_EQ(bar.progress(), 0);
    f.view.handleProgressReport({S::set, 70});
    f.view.handleProgressReport({S::pause, std::nullopt});
    EXPECT_EQ(bar.progress(), 70);
    EXPECT_EQ(bar.barColor(), QColor(255, 149, 0));
    f.view.handleProgressReport({S::indeterminate, std::nullopt});
    EXPECT_TRUE(bar.isSliding());
    f.view.handleProgressReport({S::pause, std::nullopt});
    EXPECT_EQ(bar.progress(), 70) << "indeterminate keeps the remembered value";
    // Removing the report hides the bar and also forgets the 70. The pause after it has nothing to
    // fall back on and shows a full bar.
    f.view.handleProgressReport({S::remove, std::nullopt});
    EXPECT_FALSE(bar.isVisible());
    f.view.handleProgressReport({S::pause, std::nullopt});
    EXPECT_EQ(bar.progress(), 100);
    f.view.clearProgressReport();
    // An error with no value, and none remembered, has no length to show, so the bar slides in the
    // error colour.
    f.view.handleProgressReport({S::error, std::nullopt});
    EXPECT_EQ(bar.barColor(), QColor(255, 59, 48));
    EXPECT_TRUE(bar.isSliding());
    // Renewed every 10 s it stays; left alone for 15 s it goes.
    f.executor.advance(10);
    f.view.handleProgressReport({S::set, 55});
    // 20 s have now passed since the error but only 10 since the renewal, so the bar is still
    // there. Another 5.1 s makes 15.1 since the renewal, and both the bar and the remembered value
    // go.
    f.executor.advance(10);
    EXPECT_TRUE(bar.isVisible());
    f.executor.advance(5.1);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(f.view.lastProgressValue, std::nullopt);
    // A program's sequence reaches it too, along the top edge.
    f.view.feed("\x1b]9;4;1;30\x07");
    EXPECT_EQ(bar.progress(), 30);
    EXPECT_EQ(bar.geometry(), QRect(0, 0, f.view.width(), 2));
}

TEST(TerminalView, TheDebugViewWaitsForTheFirstPassThenFollowsTheBuffer) {
    Fixture f(20, 4);
    TerminalDebugView debug(QRect(0, 0, 300, 200), f.view);
    EXPECT_EQ(debug.status(), "WAITING");
    for (int i = 0; i < 6; ++i) f.view.feed("line\r\n");
    f.executor.advance(0.02);
    EXPECT_TRUE(debug.status().startsWith("x: 0 y: 3 yDisp: 3 yBase: 3 clc: ")) << debug.status().toStdString();
    // Scrolling updates the text in the same turn: the executor does not advance before the next
    // check.
    f.view.scrollUp(2);
    EXPECT_TRUE(debug.status().contains("yDisp: 1 yBase: 3")) << debug.status().toStdString();
    const auto* line = f.view.terminal().bufferLine(0);
    // The text is filled up with spaces to the asked 6 columns, and the prefix is not counted in
    // them. A null line is allowed and has a text of its own.
    EXPECT_EQ(TerminalDebugView::getDebugString(line, 6, "[000]", f.view.terminal()), "[000]line  ");
    EXPECT_EQ(TerminalDebugView::getDebugString(nullptr, 6, "[001]", f.view.terminal()), "[001]<empty>");
}

TEST(TerminalViewPixels, AdjacentBoxCellsJoinAndAWideCellSpansTwoCells) {
    Fixture f(20, 4, false);
    f.view.feed("\x1b[31m\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\r\n\xe2\x94\x82\r\n\xe2\x94\x82\x1b[0m\r\n");
    // The cursor is hidden, so that the caret cannot cover any of the pixels compared below.
    f.view.feed("\x1b[44m\xe6\xbc\xa2\x1b[0m\x1b[?25l");
    f.executor.advance(0.02);
    const QImage image = f.view.renderImage();
    const QColor red = f.view.mapColor(Attribute::Color::ansi256(1), true, false, true);
    // The horizontal line runs through all four cells without a gap.
    int lineRow = -1;
    // The line's height within the cell is searched for and not assumed, since it depends on how
    // the glyph is drawn. If no red is found the value stays −1 and the test stops before reading
    // a pixel with it.
    for (int y = 0; y < 16 && lineRow < 0; ++y)
        if (pixel(image, 1, y) == red) lineRow = y;
    ASSERT_GE(lineRow, 0);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(pixel(image, x, lineRow), red) << "x " << x;
    // The vertical lines of rows 1 and 2 meet across the row boundary.
    int lineColumn = -1;
    for (int x = 0; x < 8 && lineColumn < 0; ++x)
        if (pixel(image, x, 20) == red) lineColumn = x;
    ASSERT_GE(lineColumn, 0);
    // Rows 1 and 2 cover y 16 to 47. A gap at the boundary would show at 31 or 32.
    for (int y = 16; y < 48; ++y) EXPECT_EQ(pixel(image, lineColumn, y), red) << "y " << y;
    // The wide cell's background covers exactly columns 0 and 1 of row 3.
    const QColor blue = f.view.mapColor(Attribute::Color::ansi256(4), false, false, true);
    EXPECT_EQ(pixel(image, 0, 48), blue);
    EXPECT_EQ(pixel(image, 15, 63), blue);
    EXPECT_EQ(pixel(image, 16, 56), f.view.nativeBackgroundColor());
    // One pixel above the wide cell, and in column 1, clear of the vertical line that runs through
    // column 0 of row 2.
    EXPECT_EQ(pixel(image, 8, 47), f.view.nativeBackgroundColor());
}

TEST(TerminalViewPixels, TheCaretCoversExactlyItsCell) {
    Fixture f(10, 4, false);
    // Nothing here gives the view the focus, so the caret is told not to follow it. The steady
    // block chosen below also keeps a fade from changing the red.
    f.view.setCaretViewTracksFocus(false);
    f.view.setCaretColor(Qt::red);
    f.view.cursorColorIsDefault = false;
    f.view.feed("\x1b[2 q\x1b[2;4H");
    f.executor.advance(0.02);
    const QImage image = f.view.renderImage();
    // The starting values lie outside the 80 × 64 image, so if no red pixel is found all four
    // checks fail. Row 1, column 3 should give x 24 to 31 and y 16 to 31, both ends included.
    int minX = 1000, minY = 1000, maxX = -1, maxY = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(Qt::red)) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    EXPECT_EQ(minX, 24);
    EXPECT_EQ(maxX, 31);
    EXPECT_EQ(minY, 16);
    EXPECT_EQ(maxY, 31);
}

TEST(LocalProcessTerminalView, TellsTheChildItsSizeInCellsAndClampedPixels) {
    app();
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    view.terminal().resize(80, 24);
    winsize size = view.getWindowSize();
    EXPECT_EQ(size.ws_row, 24);
    EXPECT_EQ(size.ws_col, 80);
    EXPECT_EQ(size.ws_xpixel, 640);
    EXPECT_EQ(size.ws_ypixel, 384);
    view.terminal().resize(9000, 24);
    size = view.getWindowSize();
    // The field has 16 bits. Cut off instead of clamped, 72,000 would become 72,000 − 65,536 =
    // 6,464, a size that looks valid and is wrong.
    EXPECT_EQ(size.ws_xpixel, 65535) << "72,000 pixels do not fit: clamped, not wrapped";
    // Without a child, a resize leaves the pseudo-terminal alone and tells nobody.
    EXPECT_FALSE(view.process().running());
    view.sizeChanged(view, 10, 10);
}

TEST(TerminalView, FocusReportsFollowFirstResponderStatus) {
    Fixture f;
    f.view.feed("\x1b[?1004h");
    f.delegate.sent.clear();
    // Both events live on the stack. That is allowed because sendEvent delivers at once and does
    // not take them over, as postEvent would.
    QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
    QCoreApplication::sendEvent(&f.view, &in);
    EXPECT_TRUE(f.view.caretView().focused);
    QCoreApplication::sendEvent(&f.view, &out);
    // Both reports are compared together, so their order is checked as well as their bytes.
    EXPECT_EQ(f.delegate.sent, "\x1b[I\x1b[O");
    EXPECT_FALSE(f.view.caretView().focused);
    f.view.feed("\x1b[?1004l");
    f.delegate.sent.clear();
    QCoreApplication::sendEvent(&f.view, &in);
    EXPECT_EQ(f.delegate.sent, "");
}

TEST(TerminalView, PaletteChangesEmptyTheCacheAndRedraw) {
    Fixture f;
    // This first lookup matters for more than its value: it puts the old colour in the cache,
    // where an entry that was not dropped would make the next check fail.
    const QColor before = f.view.mapColor(Attribute::Color::ansi256(1), true, false, true);
    f.view.feed("\x1b]4;1;rgb:00/ff/00\x07");
    EXPECT_NE(f.view.mapColor(Attribute::Color::ansi256(1), true, false, true), before);
    EXPECT_EQ(f.view.mapColor(Attribute::Color::ansi256(1), true, false, true), QColor(0, 255, 0));
    f.executor.advance(0.02);
    // Any cell may use the changed colour, so the whole view is marked and not only the rows that
    // were written to.
    EXPECT_EQ(f.view.takeMarkedForDisplay(), QRectF(0, 0, f.view.width(), f.view.height()));
    // The program's default colours become the view's.
    f.view.feed("\x1b]11;rgb:10/20/30\x07");
    EXPECT_EQ(f.view.nativeBackgroundColor(), QColor(0x10, 0x20, 0x30));
}

TEST(LocalProcessTerminalView, ClipboardWritesOfTheProgramNeedValidUTF8) {
    app();
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    view.clipboardCopy(view, std::vector<uint8_t>{'o', 'k'});
    EXPECT_EQ(view.clipboardRead(view), (std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{'o', 'k'})));
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The refused write must leave the
    // earlier text in place, which is why the valid one comes first.
    view.clipboardCopy(view, std::vector<uint8_t>{0xff, 0xfe});
    EXPECT_EQ(view.clipboardRead(view), (std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{'o', 'k'})));
}

TEST(TerminalView, SixelAndKittyImagesFromTheProgramBecomeStrips) {
    Fixture f(40, 10);
    auto& t = f.view.terminal();
    // A 24 × 12 Sixel image: one cell row is 16 points, so one strip.
    f.view.feed("\x1bP0;1q\"1;1;24;12#0;2;100;0;0#0!24~-#0!24~\x1b\\");
    auto* first = t.bufferLine(t.buffer().yBase());
    ASSERT_TRUE(first->images().has_value());
    const auto* sixel = dynamic_cast<const AppleImage*>(first->images()->front().get());
    ASSERT_NE(sixel, nullptr);
    EXPECT_EQ(sixel->pixelWidth(), 24);
    EXPECT_FALSE(sixel->kitty().kittyIsKitty);
    EXPECT_EQ(sixel->image.pixelColor(0, 0), QColor(255, 0, 0));
    // A Kitty image of 4 × 2 cells with ids: a placement record and Kitty strips.
    f.view.feed("\r\n\x1b_Gf=32,s=2,v=2,a=T,i=5,p=7,c=4,r=2,z=-1;/wAA/wD/AP8AAP///////w==\x1b\\");
    const auto& placements = t.kittyGraphics().state().placementsByKey;
    // The key is the image's id followed by the placement's, the i=5 and p=7 of the sequence.
    auto it = placements.find({5, 7});
    ASSERT_NE(it, placements.end());
    EXPECT_EQ(it->second.cols, 4);
    EXPECT_EQ(it->second.rows, 2);
    EXPECT_FALSE(it->second.isVirtual);
    int kittyStrips = 0;
    for (int64_t r = 0; r < t.buffer().lines().count(); ++r) {
        auto* line = t.bufferLine(r);
        // A line may be absent or hold no images. Both are skipped, since the loop goes through
        // the whole buffer and does not rely on where the image was placed.
        if (!line || !line->images()) continue;
        for (const auto& image : *line->images())
            if (auto* strip = dynamic_cast<const AppleImage*>(image.get()); strip && strip->kitty().kittyIsKitty) {
                ++kittyStrips;
                EXPECT_EQ(strip->kitty().kittyImageId, 5u);
                EXPECT_EQ(strip->kitty().kittyZIndex, -1);
                EXPECT_EQ(strip->pixelWidth(), 32);
            }
    }
    // Two rows of cells give two strips, each 4 × 8 = 32 pixels wide although the image sent is
    // only two pixels wide.
    EXPECT_EQ(kittyStrips, 2);
}

TEST(TerminalView, RightToLeftTextIsLaidOutInVisualOrder) {
    Fixture f(20, 3);
    // "abc " and the Hebrew word shalom, stored in logical order.
    f.view.feed("abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");
    f.executor.advance(0.02);
    auto& t = f.view.terminal();
    const auto row = t.buffer().yBase();
    auto info = f.view.buildAttributedString(row, *t.bufferLine(row), t.cols());
    std::u16string text;
    // The text is joined over all segments first, so the check does not depend on where the row
    // was divided.
    for (const auto& s : info.segments) text += s.attributedString.text;
    EXPECT_NE(text.find(u"\u05dd\u05d5\u05dc\u05e9"), std::u16string::npos) << "shown right to left";
    for (const auto& s : info.segments)
        for (const auto& run : s.attributedString.runs) EXPECT_TRUE(run.attributes->leftToRightOverride);
    // The legacy policy draws the cells as stored.
    f.view.setBidiHostPolicy(Tessaly::BidiHostPolicy::legacyLeftToRight);
    info = f.view.buildAttributedString(row, *t.bufferLine(row), t.cols());
    text.clear();
    for (const auto& s : info.segments) text += s.attributedString.text;
    EXPECT_NE(text.find(u"\u05e9\u05dc\u05d5\u05dd"), std::u16string::npos);
    // Drawing either way stays inside the view.
    EXPECT_FALSE(f.view.renderImage().isNull());
}

TEST(TerminalView, TheStripBelowTheLastFullRowShowsTheBackground) {
    Fixture f(10, 3, false);
    // Three rows take 48 of the 58 points, which leaves a strip too low for a fourth. The two
    // pixels read below, at y 57 and y 48, are its last and first rows.
    f.view.resize(f.view.width(), 16 * 3 + 10);
    f.view.setNativeBackgroundColor(QColor(10, 20, 30));
    f.executor.advance(0.02);
    const QImage image = f.view.renderImage();
    EXPECT_EQ(image.pixelColor(5, image.height() - 1), QColor(10, 20, 30));
    EXPECT_EQ(image.pixelColor(5, image.height() - 10), QColor(10, 20, 30));
}

TEST(TerminalView, CommandsAreAvailableByTheSelection) {
    Fixture f(20, 3);
    using A = UserInterfaceAction;
    // Without a selection there is nothing to copy, while paste does not depend on one. The same
    // copy and find requests are made again after text is selected and must then be allowed.
    EXPECT_FALSE(f.view.validateUserInterfaceItem(A::copy, 0));
    EXPECT_TRUE(f.view.validateUserInterfaceItem(A::paste, 0));
    EXPECT_FALSE(f.view.validateUserInterfaceItem(A::findPanel, 7));
    EXPECT_TRUE(f.view.validateUserInterfaceItem(A::textFinder, 13));
    EXPECT_FALSE(f.view.validateUserInterfaceItem(A::textFinder, 14));
    f.view.feed("some text");
    f.view.selection().setSelection({0, 0}, {4, 0});
    EXPECT_TRUE(f.view.validateUserInterfaceItem(A::copy, 0));
    EXPECT_TRUE(f.view.validateUserInterfaceItem(A::findPanel, 7));
    EXPECT_FALSE(f.view.validateUserInterfaceItem(A::other, 0, "printDocument"));
}

TEST(TerminalView, SynchronizedOutputEndsOnItsOwnAfterASecond) {
    Fixture f;
    const auto passes = f.view.displayPassCount;
    f.view.feed("\x1b[?2026hstuck");
    // Just short of the second, nothing may be shown. The next step reaches 1.1 s, and the end of
    // the hold gives one pass for all that was waiting.
    f.executor.advance(0.9);
    EXPECT_EQ(f.view.displayPassCount, passes);
    f.executor.advance(0.2);
    EXPECT_FALSE(f.view.terminal().synchronizedOutputActive());
    EXPECT_EQ(f.view.displayPassCount, passes + 1);
}

namespace {
// Counts the paint events of the object it is installed on. It returns false so that the event
// still reaches the widget; with true the widget would not be painted and the test would change
// what it measures.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};
// Moves the virtual clock and Qt's event loop forward together in small steps. Qt joins the
// repaints asked for between two runs of the loop, so one large step would show a single paint
// however many steps of the fade it held.
void settle(Fixture& f, double seconds, int turns) {
    for (int i = 0; i < turns; ++i) {
        f.executor.advance(seconds / turns);
        QCoreApplication::processEvents();
    }
}
}  // namespace

TEST(TerminalViewPixels, ABlinkingCaretRepaintsItsCellAndNotTheTerminal) {
    Fixture f(10, 4, false);
    f.view.setCaretViewTracksFocus(false);
    // Writes two letters and steps back onto the second, so the caret lies over column 1, x 8 to
    // 15, and has underlined text beneath it.
    f.view.feed("\x1b[1 q\x1b[4mab\x1b[0m\x1b[D");
    // The first paints of the view and caret happen here, before the counters are installed, so
    // only the blinking is counted.
    settle(f, 0.1, 5);
    ASSERT_TRUE(f.view.caretView().isBlinking());
    PaintCounter view, caret;
    f.view.installEventFilter(&view);
    f.view.caretView().installEventFilter(&caret);
    // 60 turns over 2 s are about 33 ms each. The bound of 30 paints leaves room for turns in
    // which the opacity did not change.
    settle(f, 2.0, 60);
    EXPECT_EQ(view.paints, 0) << "the fade repainted the terminal under the caret";
    EXPECT_GT(caret.paints, 30);
    // Faded out, the caret shows its cell as the terminal draws it.
    for (int i = 0; i < 60 && f.view.caretView().opacity() > 0.01; ++i) settle(f, 1.0 / 30, 1);
    ASSERT_LE(f.view.caretView().opacity(), 0.01);
    const QImage faded = f.view.renderImage();
    // The same cell without any caret is the reference. The caret is shown again below, because
    // the last part needs it.
    f.view.caretView().hide();
    const QImage without = f.view.renderImage();
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x) ASSERT_EQ(faded.pixel(x, y), without.pixel(x, y)) << x << "," << y;
    f.view.caretView().show();
    // New text in the caret's cell is in its next copy.
    f.view.feed("\x1b[4 q\x1b[41mZ\x1b[0m\x1b[D");  // a steady underline: the cell shows above it
    settle(f, 0.05, 2);
    const QColor red = f.view.mapColor(Attribute::Color::ansi256(1), false, false, true);
    const QImage updated = f.view.renderImage();
    int redPixels = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x) redPixels += updated.pixelColor(x, y) == red;
    // The cell has 128 pixels, and the letter and the caret's line cover some of them. The bound
    // asks only for enough red to show that the new background is there.
    EXPECT_GT(redPixels, 20);
}

TEST(TerminalView, TheOverlayScrollerTakesNoColumnsAndShowsWhileScrolling) {
    Fixture f(20, 6);
    EXPECT_EQ(f.view.scrollerStyle(), ScrollerStyle::overlay);
    EXPECT_EQ(f.view.scrollerWidth(), 0);
    EXPECT_EQ(f.view.width(), 160);
    EXPECT_EQ(f.view.terminal().cols(), 20);
    EXPECT_EQ(f.view.getOptimalFrameSize(), QRectF(0, 0, 160, 96));
    for (int i = 0; i < 30; ++i) f.view.feed(std::to_string(i) + "\r\n");
    settle(f, 0.05, 2);
    // Ink in the last 10 points, where the bar lies over the (empty) text.
    auto barInk = [&] {
        const QImage image = f.view.renderImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() - 10; x < image.width(); ++x) n += image.pixelColor(x, y) != f.view.nativeBackgroundColor();
        return n;
    };
    auto& bar = f.view.scroller();
    EXPECT_EQ(barInk(), 0);
    EXPECT_TRUE(bar.testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks there reach the text";
    // Scrolling shows the bar at once, with no time passing before the check. While it is shown it
    // takes the mouse itself; hidden, it lets clicks through.
    f.view.scrollUp(5);
    EXPECT_GT(barInk(), 20);
    EXPECT_FALSE(bar.testAttribute(Qt::WA_TransparentForMouseEvents));
    settle(f, TerminalScroller::kOverlayHideDelay + 0.1, 4);
    EXPECT_EQ(barInk(), 0);
    // A drag on the shown knob to the top scrolls to the oldest line.
    f.view.scrollUp(1);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 1), bar.mapToGlobal(QPointF(5, 1)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &press);
    EXPECT_EQ(f.view.terminal().buffer().yDisp(), 0);

    // The legacy style is the classic bar, and takes its 15 points.
    f.view.setScrollerStyle(ScrollerStyle::legacy);
    EXPECT_EQ(f.view.scrollerWidth(), 15);
    EXPECT_EQ(f.view.terminal().cols(), 18);
    EXPECT_EQ(f.view.getOptimalFrameSize().width(), 18 * 8 + 15);
    EXPECT_EQ(bar.width(), 15);
    settle(f, 2, 4);
    EXPECT_GT(barInk(), 20) << "always shown";
    // Changing the style lays the columns out again without a resize, and the 15 points go back to
    // the text.
    f.view.setScrollerStyle(ScrollerStyle::overlay);
    EXPECT_EQ(f.view.terminal().cols(), 20);
}
