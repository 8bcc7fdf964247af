// A real program prints the test pattern into the view, offscreen with the
// pinned fonts; the drawing is compared with committed golden images.
#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollBar>

#include "Tessaly/SelectionService.h"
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
