// A terminal view as a top-level window with the GPU path on, in both
// buffering modes and with a visible steady block cursor: what reaches the
// screen (read from the X server's framebuffer file) and the GL view's own
// grab match the CPU window's grab cell by cell, cursor included, and so
// does a selection made, changed and cleared with the pointer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#ifndef VELMAR_TEST_BINARY_DIR
#define VELMAR_TEST_BINARY_DIR "."
#endif
#include "../ViewTesting.h"
#include "CellComparison.h"
#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlGpuSurface.h"

using namespace TessalyView;
using namespace TessalyViewTesting;
using namespace TessalyViewGpuTesting;

namespace {

// The server's screen from its framebuffer file: an XWD image, a header of
// big-endian 32-bit fields, a colour map of 12-byte entries, then 32-bit
// pixels in the server's byte order. None without the file.
QImage screenImage() {
    const char* path = std::getenv("VELMAR_TEST_XVFB_SCREEN");
    if (!path) return {};
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    auto field = [&](int i) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.constData()) + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    if (data.size() < 100) return {};
    const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                   bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14), colours = field(19);
    const qsizetype offset = qsizetype(headerSize) + qsizetype(colours) * 12;
    if (bitsPerPixel != 32 || redMask != 0xff0000 || data.size() < offset + qsizetype(bytesPerLine) * height) return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data.constData()) + offset + qsizetype(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + 4 * x;
            const uint32_t pixel = byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                                  : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            out[x] = 0xff000000u | pixel;
        }
    }
    return image;
}

// The mean colour of a cell, inside a pixel of its border.
QColor cellMean(const QImage& image, QSizeF cell, int col, int row) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = int(row * cell.height()) + 1; y < int((row + 1) * cell.height()) - 1; ++y)
        for (int x = int(col * cell.width()) + 1; x < int((col + 1) * cell.width()) - 1; ++x) {
            const QRgb p = img.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p), ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class GpuLiveWindow : public ::testing::TestWithParam<GpuBufferingMode> {};

// A prompt as bash leaves it, the cursor a steady block after it on a blank cell.
constexpr std::string_view prompt = "\x1b[2 qlast login\r\n\x1b[1;32muser@host\x1b[0m:\x1b[34m~\x1b[0m$ ls\r\n"
                                    "\x1b[41mnotes\x1b[0m  src\r\n$ ";

// A window of 30 by 6 cells at `at` showing the prompt, its cursor drawn
// filled whether or not the window has the focus.
void showPrompt(VelmarPlatform::ManualExecutor& executor, TerminalView& view, QPoint at) {
    view.scroller().hide();
    view.caretView().tracksFocus = false;
    const QSizeF cell = *view.cellDimension();
    view.resize(int(cell.width() * 30), int(cell.height() * 6));
    view.move(at);
    view.show();
    view.feed(prompt);
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20, 0.02));
}

void quiet(VelmarPlatform::ManualExecutor& executor) {
    for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
}

// The pointer over cell (col, row), pressed, moved or released.
void mouse(TerminalView& view, QEvent::Type type, int col, int row, Qt::KeyboardModifiers modifiers = {}) {
    const QSizeF cell = *view.cellDimension();
    const QPointF at((col + 0.5) * cell.width(), (row + 0.5) * cell.height());
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, view.mapToGlobal(at), button, held, modifiers);
    QCoreApplication::sendEvent(&view, &event);
}

}  // namespace

TEST_P(GpuLiveWindow, TheScreenShowsWhatTheCpuWindowDrawsCursorIncluded) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const char* mode = GetParam() == GpuBufferingMode::perRowPersistent ? "perRowPersistent" : "perFrameAggregated";
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    view.gpuBufferingMode = GetParam();
    showPrompt(executor, view, QPoint(0, 0));
    const QSizeF cell = *view.cellDimension();
    auto quiet = [&] { ::quiet(executor); };
    quiet();
    const int cursorCol = int(view.terminal().buffer().x()), cursorRow = int(view.terminal().buffer().y());
    ASSERT_EQ(cursorCol, 2);
    ASSERT_EQ(cursorRow, 3);
    const QColor background = view.nativeBackgroundColor();

    // The CPU window's grab: the cells and the caret view over them.
    const QImage cpu = view.grab().toImage();
    ASSERT_GT(distance(cellMean(cpu, cell, cursorCol, cursorRow), background), 64) << "the CPU window shows its cursor";

    ASSERT_TRUE(view.gpu().setUseGpu(true).has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));
    auto* surface = dynamic_cast<GlGpuSurface*>(view.gpu().surface());
    ASSERT_TRUE(surface && surface->frameView());
    // A few frames, as a window draws them, each one in full.
    for (int frame = 0; frame < 3; ++frame) {
        const uint64_t before = view.gpu().status().presentedFrameCount;
        surface->drawNow();
        ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().presentedFrameCount > before; }, 20, 0.02));
        quiet();
    }

    auto expectSameCells = [&](const QImage& gpu, const char* what) {
        ASSERT_EQ(gpu.size(), cpu.size()) << mode << " " << what;
        const auto report = compareCells(gpu, cpu, cell, background);
        if (report.inkedInOneOnly || report.worstCellMean > 200) {
            gpu.save(QString(VELMAR_TEST_BINARY_DIR "/gpu-live-%1-%2.png").arg(mode, what));
            cpu.save(QString(VELMAR_TEST_BINARY_DIR "/gpu-live-%1-cpu.png").arg(mode));
        }
        EXPECT_EQ(report.inkedInOneOnly, 0) << mode << " " << what << ": " << report.inkedAt;
        EXPECT_LE(report.worstCellMean, 200) << mode << " " << what << " at " << report.worstAt;
        EXPECT_LE(distance(cellMean(gpu, cell, cursorCol, cursorRow), cellMean(cpu, cell, cursorCol, cursorRow)), 24)
            << mode << " " << what << ": the cursor cell, "
            << cellMean(gpu, cell, cursorCol, cursorRow).name().toStdString() << " against "
            << cellMean(cpu, cell, cursorCol, cursorRow).name().toStdString();
    };
    const QImage screen = screenImage();
    if (screen.isNull()) {
        ADD_FAILURE() << "no framebuffer file of the X server";
    } else {
        const QRect onScreen(view.mapToGlobal(QPoint(0, 0)), view.size());
        expectSameCells(screen.copy(onScreen), "screen");
    }
    expectSameCells(surface->frameView()->grabFramebuffer(), "grab");

    ASSERT_TRUE(view.gpu().setUseGpu(false).has_value());
}

TEST_P(GpuLiveWindow, ASelectionMadeChangedAndClearedWithThePointerReachesTheScreen) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const char* mode = GetParam() == GpuBufferingMode::perRowPersistent ? "perRowPersistent" : "perFrameAggregated";
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    view.gpuBufferingMode = GetParam();
    showPrompt(executor, view, QPoint(0, 0));
    // The same screen and gestures on the CPU path, beside it.
    TerminalView cpu(executor);
    showPrompt(executor, cpu, QPoint(0, view.height() + 40));
    quiet(executor);
    const QSizeF cell = *view.cellDimension();
    const QColor background = view.nativeBackgroundColor();

    ASSERT_TRUE(view.gpu().setUseGpu(true).has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));
    auto* surface = dynamic_cast<GlGpuSurface*>(view.gpu().surface());
    ASSERT_TRUE(surface && surface->frameView());
    quiet(executor);

    // Each gesture on both views, then the frames it asks for.
    struct Step {
        const char* what;
        std::function<void(TerminalView&)> gesture;
        bool selected;
        std::string text;
        QPoint probe;  // a blank cell the step selects, or one it leaves
        bool lit;
    };
    const std::vector<Step> steps = {
        {"set",
         [](TerminalView& v) {
             mouse(v, QEvent::MouseButtonPress, 1, 0);
             mouse(v, QEvent::MouseMove, 3, 1);
             mouse(v, QEvent::MouseMove, 4, 2);
             mouse(v, QEvent::MouseButtonRelease, 4, 2);
         },
         true, "ast login\nuser@host:~$ ls\nnote", QPoint(25, 1), true},
        // Row 2 loses its highlight, row 1 keeps only its start.
        {"changed", [](TerminalView& v) { mouse(v, QEvent::MouseButtonPress, 9, 1, Qt::ShiftModifier);
                                          mouse(v, QEvent::MouseButtonRelease, 9, 1, Qt::ShiftModifier); },
         true, "ast login\nuser@host", QPoint(25, 1), false},
        {"cleared", [](TerminalView& v) { mouse(v, QEvent::MouseButtonPress, 10, 4);
                                          mouse(v, QEvent::MouseButtonRelease, 10, 4); },
         false, "", QPoint(25, 0), false},
    };
    for (const auto& step : steps) {
        // Well past the double-click interval: every press is a first click.
        executor.advance(2);
        const uint64_t before = view.gpu().status().presentedFrameCount;
        step.gesture(view);
        step.gesture(cpu);
        ASSERT_EQ(view.selectionActive(), step.selected) << step.what;
        ASSERT_EQ(cpu.selectionActive(), step.selected) << step.what;
        if (step.selected) {
            EXPECT_EQ(view.selection().getSelectedText(), step.text) << step.what;
            EXPECT_EQ(cpu.selection().getSelectedText(), step.text) << step.what;
        }
        EXPECT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().presentedFrameCount > before; }, 20, 0.02))
            << mode << " " << step.what << ": no frame was drawn for the selection";
        quiet(executor);
        ASSERT_EQ(view.gpu().surface(), surface) << mode << " " << step.what << ": the renderer was replaced";

        const QImage reference = cpu.grab().toImage();
        const QColor expected = cellMean(reference, cell, step.probe.x(), step.probe.y());
        // The CPU window shows what the step did to the blank cell.
        ASSERT_EQ(distance(expected, background) > 64, step.lit) << step.what << ": " << expected.name().toStdString();
        auto expectSameCells = [&](const QImage& gpu, const char* where) {
            ASSERT_EQ(gpu.size(), reference.size()) << mode << " " << step.what << " " << where;
            const auto report = compareCells(gpu, reference, cell, background);
            if (report.inkedInOneOnly || report.worstCellMean > 200) {
                gpu.save(QString(VELMAR_TEST_BINARY_DIR "/gpu-selection-%1-%2-%3.png").arg(mode, step.what, where));
                reference.save(QString(VELMAR_TEST_BINARY_DIR "/gpu-selection-%1-%2-cpu.png").arg(mode, step.what));
            }
            EXPECT_EQ(report.inkedInOneOnly, 0) << mode << " " << step.what << " " << where << ": " << report.inkedAt;
            EXPECT_LE(report.worstCellMean, 200) << mode << " " << step.what << " " << where << " at " << report.worstAt;
            const QColor shown = cellMean(gpu, cell, step.probe.x(), step.probe.y());
            EXPECT_LE(distance(shown, expected), 24) << mode << " " << step.what << " " << where << ": cell "
                                                      << step.probe.x() << "," << step.probe.y() << " is "
                                                      << shown.name().toStdString() << ", not "
                                                      << expected.name().toStdString();
        };
        const QImage screen = screenImage();
        if (screen.isNull()) ADD_FAILURE() << "no framebuffer file of the X server";
        else expectSameCells(screen.copy(QRect(view.mapToGlobal(QPoint(0, 0)), view.size())), "screen");
        // A grab draws a frame the window never swaps; it stays in flight until
        // the renderer is replaced, so the GL view is grabbed last.
        if (&step == &steps.back()) expectSameCells(surface->frameView()->grabFramebuffer(), "grab");
    }

    ASSERT_TRUE(view.gpu().setUseGpu(false).has_value());
}

INSTANTIATE_TEST_SUITE_P(BufferingModes, GpuLiveWindow,
                         ::testing::Values(GpuBufferingMode::perRowPersistent, GpuBufferingMode::perFrameAggregated),
                         [](const auto& info) {
                             return std::string(info.param == GpuBufferingMode::perRowPersistent
                                                    ? "perRowPersistent"
                                                    : "perFrameAggregated");
                         });
