// A terminal view as a top-level window with the GPU path on, in both
// buffering modes and with a visible steady block cursor: what reaches the
// screen (read from the X server's framebuffer file) and the GL view's own
// grab match the CPU window's grab cell by cell, cursor included.
#include <gtest/gtest.h>

#include <QFile>
#include <QWindow>

#include <cstdlib>

#ifndef VELMAR_TEST_BINARY_DIR
#define VELMAR_TEST_BINARY_DIR "."
#endif
#include "../ViewTesting.h"
#include "CellComparison.h"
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

}  // namespace

TEST_P(GpuLiveWindow, TheScreenShowsWhatTheCpuWindowDrawsCursorIncluded) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const char* mode = GetParam() == GpuBufferingMode::perRowPersistent ? "perRowPersistent" : "perFrameAggregated";
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    view.gpuBufferingMode = GetParam();
    view.scroller().hide();
    // Drawn filled whether or not the window has the focus.
    view.caretView().tracksFocus = false;
    const QSizeF cell = *view.cellDimension();
    view.resize(int(cell.width() * 30), int(cell.height() * 6));
    view.move(0, 0);
    view.show();
    // A prompt as bash leaves it, the cursor a steady block after it on a blank cell.
    view.feed("\x1b[2 qlast login\r\n\x1b[1;32muser@host\x1b[0m:\x1b[34m~\x1b[0m$ ls\r\n"
              "\x1b[41mnotes\x1b[0m  src\r\n$ ");
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20, 0.02));
    auto quiet = [&] {
        for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    };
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

INSTANTIATE_TEST_SUITE_P(BufferingModes, GpuLiveWindow,
                         ::testing::Values(GpuBufferingMode::perRowPersistent, GpuBufferingMode::perFrameAggregated),
                         [](const auto& info) {
                             return std::string(info.param == GpuBufferingMode::perRowPersistent
                                                    ? "perRowPersistent"
                                                    : "perFrameAggregated");
                         });
