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

class ExitRecorder : public LocalProcessTerminalViewDelegate {
public:
    std::optional<std::optional<int32_t>> exit;
    void sizeChanged(LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(LocalProcessTerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(TerminalView&, std::optional<int32_t> code) override { exit = code; }
};

void sizeInCells(TerminalView& view, int cols, int rows) {
    const auto cell = *view.cellDimension();
    view.resize(static_cast<int>(std::ceil(cell.width() * cols + view.scrollerWidth())),
                static_cast<int>(std::ceil(cell.height() * rows)));
    // Hidden widgets get their resize events only when shown.
    view.show();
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
    ASSERT_TRUE(view.startProcess("/bin/bash", {VELMAR_TEST_SOURCE_DIR "/fixtures/pattern.sh"},
                                  std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color"})
                    .has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return recorder.exit.has_value(); }));
    executor.advance(0.05);
    expectMatchesGolden(view.renderImage(), "pattern");
}

TEST(GoldenImages, TheSixCaretStyles) {
    app();
    VelmarPlatform::ManualExecutor executor;
    QImage strip;
    std::vector<QImage> carets;
    for (int style = 1; style <= 6; ++style) {
        TerminalView view(executor);
        view.scroller().hide();
        const auto cell = *view.cellDimension();
        view.resize(static_cast<int>(cell.width() * 4), static_cast<int>(cell.height() * 1));
        view.show();
        view.setCaretViewTracksFocus(false);
        view.feed("\x1b[" + std::to_string(style) + " qab\x1b[D");
        executor.advance(0.05);
        carets.push_back(view.renderImage());
    }
    strip = QImage(carets[0].width() * 6, carets[0].height(), QImage::Format_ARGB32);
    strip.fill(Qt::black);
    {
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
    ASSERT_TRUE(view.startProcess("/usr/bin/vim",
                                  {"-u", "NONE", "-N", "-i", "NONE", "-n", "-c", "syntax on", "-c", "set number",
                                   "-c", "set t_u7=", "sample.c"},
                                  std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                                           "HOME=/nonexistent"},
                                  std::nullopt, std::string(VELMAR_TEST_SOURCE_DIR "/fixtures"))
                    .has_value());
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
    view.send(std::string_view("\x1b:q!\r"));
    ASSERT_TRUE(pumpUntil(executor, [&] { return recorder.exit.has_value(); }, 20, 0.02));
}

TEST(GoldenImages, DoubleSizedLinesSelectionAndReverseVideo) {
    app();
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 30, 8);
    view.feed("\x1b#6wide line\r\n\x1b#3Tall\r\n\x1b#4Tall\r\nselected text here\r\n"
              "\x1b[7m reversed \x1b[0m \x1b[1;4;38;5;208mbold 208\x1b[0m");
    view.selection().setSelection({0, 3}, {8, 3});
    executor.advance(0.05);
    expectMatchesGolden(view.renderImage(), "lines");
}

TEST(GoldenImages, LessPagesAFile) {
    app();
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    ExitRecorder recorder;
    view.processDelegate = &recorder;
    sizeInCells(view, 50, 8);
    ASSERT_TRUE(view.startProcess("/usr/bin/less", {"-+F", "-+X", "sample.c"},
                                  std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                                           "HOME=/nonexistent", "LESSHISTFILE=-"},
                                  std::nullopt, std::string(VELMAR_TEST_SOURCE_DIR "/fixtures"))
                    .has_value());
    auto lastRow = [&] {
        auto* line = view.terminal().bufferLine(view.terminal().buffer().yBase() + 7);
        std::string s;
        for (int64_t c = 0; line && c < view.terminal().cols(); ++c)
            s += line->operator[](c).code ? static_cast<char>(line->operator[](c).code & 0x7f) : ' ';
        return s;
    };
    ASSERT_TRUE(pumpUntil(executor, [&] { return lastRow().find("sample.c") != std::string::npos; }, 20, 0.02))
        << lastRow();
    for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    view.feed("\x1b[2 q");
    expectMatchesGolden(view.renderImage(), "less");
    view.send(std::string_view("q"));
    ASSERT_TRUE(pumpUntil(executor, [&] { return recorder.exit.has_value(); }, 20, 0.02));
}
