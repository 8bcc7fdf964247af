// A real program prints the test pattern into the view, offscreen with the
// pinned fonts; the drawing is compared with committed golden images.
#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollBar>

#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/LocalProcessTerminalView.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {

// Records the end of the child process. The outer optional is empty while it runs; the inner one
// holds the exit code, or nothing if none was reported. Waiting on exit.has_value() thus ends in
// both cases.
class ExitRecorder : public LocalProcessTerminalViewDelegate {
public:
    std::optional<std::optional<int32_t>> exit;
    void sizeChanged(LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(LocalProcessTerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(TerminalView&, std::optional<int32_t> code) override { exit = code; }
};

// Rounds up, since a fraction of a pixel cut off could cost the last column or row. The scroller's
// width is added because it takes its room beside the cells.
void sizeInCells(TerminalView& view, int cols, int rows) {
    const auto cell = *view.cellDimension();
    view.resize(static_cast<int>(std::ceil(cell.width() * cols + view.scrollerWidth())),
                static_cast<int>(std::ceil(cell.height() * rows)));
    // Hidden widgets get their resize events only when shown.
    view.show();
}

// The rows kept as images draw every pixel as the rows drawn afresh do:
// when they are new (cold) and when they are blitted again (warm).
void expectSameWithoutRowImages(TerminalView& view) {
    view.setCachesRowImages(true);
    const QImage cold = view.renderImage();
    EXPECT_GT(view.rowImageCache().count(), 0u);
    // Nothing changes between the two renderings, so the second can reuse the row images made by
    // the first.
    const QImage warm = view.renderImage();
    view.setCachesRowImages(false);
    const QImage direct = view.renderImage();
    // Leaves the view keeping row images again, as the callers go on using it.
    view.setCachesRowImages(true);
    // Has to stop the check on a mismatch, because the comparison below reads both images at the
    // same coordinates.
    ASSERT_EQ(cold.size(), direct.size());
    // Gives the first differing pixel in reading order as "x,y", or "none", so a failure names a
    // place to look at.
    auto firstDifference = [&](const QImage& image) -> std::string {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != direct.pixel(x, y)) return std::to_string(x) + "," + std::to_string(y);
        return "none";
    };
    EXPECT_EQ(firstDifference(cold), "none") << "cold";
    EXPECT_EQ(firstDifference(warm), "none") << "warm";
}

}  // namespace

TEST(GoldenImages, ATestPatternPrintedByARealProgram) {
    app();
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    ExitRecorder recorder;
    view.processDelegate = &recorder;
    sizeInCells(view, 80, 20);
    ASSERT_EQ(view.terminal().cols(), 80);
    ASSERT_EQ(view.terminal().rows(), 20);
    // The environment is given in full, so that locale and terminal type do not vary with the
    // machine running the test.
    ASSERT_TRUE(view.startProcess("/bin/bash", {VELMAR_TEST_SOURCE_DIR "/fixtures/pattern.sh"},
                                  std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color"})
                    .has_value());
    // Output arrives in pieces, so the picture waits until the program has ended.
    ASSERT_TRUE(pumpUntil(executor, [&] { return recorder.exit.has_value(); }));
    executor.advance(0.05);
    expectMatchesGolden(view.renderImage(), "pattern");
    expectSameWithoutRowImages(view);
}

TEST(GoldenImages, TheSixCaretStyles) {
    app();
    VelmarPlatform::ManualExecutor executor;
    QImage strip;
    std::vector<QImage> carets;
    for (int style = 1; style <= 6; ++style) {
        TerminalView view(executor);
        // Hidden before sizing, so the width is four cells and nothing else.
        view.scroller().hide();
        const auto cell = *view.cellDimension();
        view.resize(static_cast<int>(cell.width() * 4), static_cast<int>(cell.height() * 1));
        view.show();
        // Keeps the caret's look independent of whether this offscreen view has the focus.
        view.setCaretViewTracksFocus(false);
        // CSI n SP q selects the caret: 1 and 2 block, 3 and 4 underline, 5 and 6 bar, the odd
        // ones blinking. After "ab" the cursor moves back one cell, so each caret is drawn over
        // the b.
        view.feed("\x1b[" + std::to_string(style) + " qab\x1b[D");
        // The same short time for each style, so the blinking carets are all caught in the same
        // phase.
        executor.advance(0.05);
        carets.push_back(view.renderImage());
    }
    strip = QImage(carets[0].width() * 6, carets[0].height(), QImage::Format_ARGB32);
    strip.fill(Qt::black);
    {
        // The inner block ends the painter before the strip is read for the comparison.
        QPainter p(&strip);
        for (int i = 0; i < 6; ++i) p.drawImage(i * carets[0].width(), 0, carets[static_cast<size_t>(i)]);
    }
    expectMatchesGolden(strip, "caret-styles");
}

TEST(GoldenImages, VimShowsAFileWithSyntaxColours) {
    app();
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    ExitRecorder recorder;
    view.processDelegate = &recorder;
    sizeInCells(view, 60, 16);
    // Everything that could vary is switched off: no vimrc, no viminfo, no swap file and no home
    // directory. Emptying t_u7 keeps vim from asking the terminal for its cursor position.
    ASSERT_TRUE(view.startProcess("/usr/bin/vim",
                                  {"-u", "NONE", "-N", "-i", "NONE", "-n", "-c", "syntax on", "-c", "set number",
                                   "-c", "set t_u7=", "sample.c"},
                                  std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                                           "HOME=/nonexistent"},
                                  std::nullopt, std::string(VELMAR_TEST_SOURCE_DIR "/fixtures"))
                    .has_value());
    // Reads row r of the live screen, counted from 0 below the scrollback. Empty cells become
    // spaces, and a missing line gives an empty string. Codes are cut to 7 bits, so only ASCII
    // text can be searched for.
    auto row = [&](int64_t r) {
        auto* line = view.terminal().bufferLine(view.terminal().buffer().yBase() + r);
        std::string s;
        for (int64_t c = 0; line && c < view.terminal().cols(); ++c)
            s += line->operator[](c).code ? static_cast<char>(line->operator[](c).code & 0x7f) : ' ';
        return s;
    };
    // vim has drawn the file and its status line.
    ASSERT_TRUE(pumpUntil(executor, [&] { return row(15).find("sample.c") != std::string::npos &&
                                                 row(10).find("}") != std::string::npos; },
                          20, 0.02));
    // Quiet for a moment, so the screen is final.
    for (int i = 0; i < 20; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    // A steady caret, so the image does not depend on the blink phase.
    view.feed("\x1b[2 q");
    expectMatchesGolden(view.renderImage(), "vim");
    expectSameWithoutRowImages(view);
    // send goes to the program as typed input, while feed goes to the terminal as output. Escape
    // first leaves any mode or pending command, so that the colon opens the command line.
    view.send(std::string_view("\x1b:q!\r"));
    ASSERT_TRUE(pumpUntil(executor, [&] { return recorder.exit.has_value(); }, 20, 0.02));
}

TEST(GoldenImages, DoubleSizedLinesSelectionAndReverseVideo) {
    app();
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 30, 8);
    // ESC # 6 makes a line double width; ESC # 3 and ESC # 4 show the top and bottom halves of a
    // double-height line, which is why "Tall" is printed twice. The last row adds reverse video
    // and bold, underlined text in palette colour 208.
    view.feed("\x1b#6wide line\r\n\x1b#3Tall\r\n\x1b#4Tall\r\nselected text here\r\n"
              "\x1b[7m reversed \x1b[0m \x1b[1;4;38;5;208mbold 208\x1b[0m");
    // Positions are column, then row; row 3 is the fourth line fed, and its first word fills
    // columns 0 to 7.
    view.selection().setSelection({0, 3}, {8, 3});
    executor.advance(0.05);
    expectMatchesGolden(view.renderImage(), "lines");
    expectSameWithoutRowImages(view);
}

TEST(GoldenImages, LessPagesAFile) {
    app();
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    ExitRecorder recorder;
    view.processDelegate = &recorder;
    sizeInCells(view, 50, 8);
    // The -+ forms put F and X back to their defaults, so less neither quits when the file fits on
    // one screen nor skips the terminal's set-up strings. LESSHISTFILE=- keeps it from using a
    // history file.
    ASSERT_TRUE(view.startProcess("/usr/bin/less", {"-+F", "-+X", "sample.c"},
                                  std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                                           "HOME=/nonexistent", "LESSHISTFILE=-"},
                                  std::nullopt, std::string(VELMAR_TEST_SOURCE_DIR "/fixtures"))
                    .has_value());
    // Row 7 is the last of the eight, where less writes its prompt. The file's name there tells
    // that the first page has been drawn.
    auto lastRow = [&] {
        auto* line = view.terminal().bufferLine(view.terminal().buffer().yBase() + 7);
        std::string s;
        for (int64_t c = 0; line && c < view.terminal().cols(); ++c)
            s += line->operator[](c).code ? static_cast<char>(line->operator[](c).code & 0x7f) : ' ';
        return s;
    };
    ASSERT_TRUE(pumpUntil(executor, [&] { return lastRow().find("sample.c") != std::string::npos; }, 20, 0.02))
        << lastRow();
    // The condition is never met, so each call runs to its time limit and takes in late output.
    for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    // Selects the steady block caret, so the blink phase cannot change the picture.
    view.feed("\x1b[2 q");
    expectMatchesGolden(view.renderImage(), "less");
    expectSameWithoutRowImages(view);
    view.send(std::string_view("q"));
    ASSERT_TRUE(pumpUntil(executor, [&] { return recorder.exit.has_value(); }, 20, 0.02));
}

namespace {

// A view of cols × rows cells without a scroll bar, showing the given output.
QImage drawn(VelmarPlatform::ManualExecutor& executor, int cols, int rows, const std::string& output) {
    TerminalView view(executor);
    view.scroller().hide();
    const auto cell = *view.cellDimension();
    view.resize(static_cast<int>(cell.width() * cols), static_cast<int>(cell.height() * rows));
    view.show();
    // Hides the cursor first, so that comparing two drawings pixel by pixel finds differences in
    // the text alone.
    view.feed("\x1b[?25l" + output);
    executor.advance(0.05);
    return view.renderImage();
}

}  // namespace

TEST(GoldenImages, CombiningMarksStayInTheCellOfTheirBase) {
    app();
    VelmarPlatform::ManualExecutor executor;
    // HarfBuzz composes o + diaeresis and leaves the acute at the end of the
    // composed glyph; DejaVu Sans Mono has no titlo, another face has.
    const QImage marks = drawn(executor, 4, 2, "o\u0308\u0301x\r\n\u0430\u0483b");
    expectMatchesGolden(marks, "combining");
    // The letters after them are drawn as if the marks were not there.
    const QImage letters = drawn(executor, 4, 2, "\u00f6x\r\n\u0430b");
    // Cells are 8 × 16 pixels here, so x from 8 on covers every column after the first, in both
    // rows.
    for (int y = 0; y < marks.height(); ++y)
        for (int x = 8; x < marks.width(); ++x)
            ASSERT_EQ(marks.pixel(x, y), letters.pixel(x, y)) << "a mark reached into the next cell at " << x << "," << y;
    // And the marks are drawn, over their bases.
    int acute = 0, titlo = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            // Each differing pixel adds one. Row 0 of the text has the acute and row 1, 16 pixels
            // lower, the titlo. The plain drawing already has the ö with its diaeresis, so only
            // the acute is counted there.
            acute += marks.pixel(x, y) != letters.pixel(x, y);
            titlo += marks.pixel(x, y + 16) != letters.pixel(x, y + 16);
        }
    EXPECT_GT(acute, 4);
    EXPECT_GT(titlo, 4);
}

TEST(GoldenImages, EmojiWithAPresentationSelector) {
    app();
    VelmarPlatform::ManualExecutor executor;
    expectMatchesGolden(drawn(executor, 12, 1, "\u2764\uFE0F \u2714\uFE0F \u2764\uFE0E \u2714"), "emoji-presentation");
    // Counts strongly coloured pixels. Saturation runs from 0 to 255 and is 0 for white, grey and
    // black, so glyphs drawn in a neutral text colour add nothing, smoothed edges included.
    auto colourful = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).hsvSaturation() > 128;
        return n;
    };
    EXPECT_GT(colourful(drawn(executor, 4, 1, "\u2764\uFE0F")), 20) << "VS16 asks for the colour emoji";
    EXPECT_EQ(colourful(drawn(executor, 4, 1, "\u2764\uFE0E")), 0) << "VS15 asks for the text face";
}
