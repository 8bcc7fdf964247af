// Screens drawn once by the GPU renderer on llvmpipe and once by the CPU
// drawing: compared cell by cell with each other and with committed goldens
// (tests/golden/gpu-*.png, rewritten with VELMAR_UPDATE_GOLDENS=1 as the CPU
// goldens are). The same cases run again with QT_SCALE_FACTOR=2, so both
// paths draw at two device pixels per point. Beside them, pixel checks of
// what the GPU draws at a given scale.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>
#include <QPainter>
#include <QWindow>

#include <cmath>

#ifndef VELMAR_TEST_BINARY_DIR
#define VELMAR_TEST_BINARY_DIR "."
#endif
#include "../ViewTesting.h"
#include "CellComparison.h"
#include "GlTarget.h"
#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/LocalProcessTerminalView.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlGpuSurface.h"
#include "TessalyView/gpu/GlFrameEncoding.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"

using namespace TessalyView;
using namespace TessalyViewTesting;
using namespace TessalyViewGpuTesting;

namespace {

struct Gpu {
    std::shared_ptr<GlDevice> device;
    std::unique_ptr<GlPipelines> pipelines;
};

// One GPU frame of the view at `scale` pixels per point, in the view's
// buffering mode, by a renderer made for it (so the atlases start empty).
QImage gpuFrame(TerminalView& view, Gpu& gpu, double scale) {
    auto renderer = GlTerminalRenderer::make(view, *gpu.device);
    EXPECT_TRUE(renderer);
    if (!renderer) return {};
    const int width = int(std::ceil(scale * view.width())), height = int(std::ceil(scale * view.height()));
    Target target(*gpu.device, width, height);
    auto pool = std::make_shared<BufferPool>(*gpu.device);
    DrawData data = (*renderer)->buildFrameDrawData(scale);
    target.bind();
    GlEncoder encoder(*gpu.device, *gpu.pipelines);
    encoder.begin(width, height, colorToSIMD(view.nativeBackgroundColor()));
    // Atlas uploads made during the build went through the same context.
    target.bind();
    encodeDrawData(data, encoder, *gpu.pipelines, *pool, (*renderer)->glyphs());
    EXPECT_EQ(gpu.device->gl().glGetError(), GLenum(GL_NO_ERROR));
    return target.image();
}

std::string firstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return "size";
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            if (x.pixel(c, r) != y.pixel(c, r)) return std::to_string(c) + "," + std::to_string(r);
    return "none";
}

// The frame in both buffering modes, which must agree to the pixel.
QImage gpuFrameInBothModes(TerminalView& view, Gpu& gpu, double scale, const std::string& name) {
    view.gpuBufferingMode = GpuBufferingMode::perFrameAggregated;
    const QImage aggregated = gpuFrame(view, gpu, scale);
    view.gpuBufferingMode = GpuBufferingMode::perRowPersistent;
    const QImage perRow = gpuFrame(view, gpu, scale);
    EXPECT_EQ(firstDifference(perRow, aggregated), "none") << name << ": the buffering modes differ";
    return perRow;
}

// Cells that hold no font glyph and no image: blank or procedural.
std::function<bool(int, int)> cellsWithoutText(TerminalView& view) {
    auto codeAt = [&view](int c, int r) -> std::optional<uint32_t> {
        auto* line = view.terminal().bufferLine(view.terminal().buffer().yDisp() + r);
        if (r < 0 || !line || c < 0 || c >= view.terminal().cols()) return std::nullopt;
        return uint32_t(line->operator[](c).code);
    };
    return [&view, codeAt](int c, int r) {
        auto* line = view.terminal().bufferLine(view.terminal().buffer().yDisp() + r);
        if (!line || (line->images() && !line->images()->empty())) return false;
        // A double-width row draws each cell over two; the GPU stretches
        // the cell's procedural bitmap there, the CPU draws it at the size.
        const bool doubled = line->renderMode() != Tessaly::BufferLine::RenderLineMode::single;
        if (doubled) c /= 2;
        if (c >= view.terminal().cols()) return false;
        // The second half of a wide character is its first half's.
        if (line->operator[](c).width == 0) return false;
        // The CPU drawing's diagonals run half a pixel step past their
        // cell's corners into the cells around; the GPU's bitmaps stop at
        // the cell.
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                if (auto near = codeAt(c + dc, r + dr); near && *near >= 0x2571 && *near <= 0x2573) return false;
        const uint32_t code = *codeAt(c, r);
        if (code == 0 || code == ' ') return true;
        return !doubled && ((code >= 0x2500 && code <= 0x259f) || code == 0xe0b0 || code == 0xe0b2 ||
                            code == 0xe0b4 || code == 0xe0b6);
    };
}

void sizeInCells(TerminalView& view, int cols, int rows) {
    view.scroller().hide();
    const auto cell = *view.cellDimension();
    view.resize(int(cell.width() * cols), int(cell.height() * rows));
    view.show();
}

// The device pixels per point of this run: 1, or 2 under QT_SCALE_FACTOR=2.
double ratioOf(TerminalView& view) { return view.devicePixelRatioF(); }

// A golden of the GPU frame, one per screen and ratio; `cols` × `rows` cells
// from the top left keep the large ones small.
void expectMatchesGpuGolden(QImage image, const std::string& name, double ratio, QSizeF cell = {}, int cols = 0,
                            int rows = 0) {
    if (cols > 0 && rows > 0)
        image = image.copy(0, 0, int(std::ceil(cols * cell.width() * ratio)), int(std::ceil(rows * cell.height() * ratio)));
    image.setDevicePixelRatio(1);
    expectMatchesGolden(image, "gpu-" + name + (ratio == 1 ? std::string() : "-" + std::to_string(int(ratio)) + "x"));
}

struct Program {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    int cols, rows;
    std::function<bool(LocalProcessTerminalView&)> ready;
};

std::string row(TerminalView& view, int64_t r) {
    auto* line = view.terminal().bufferLine(view.terminal().buffer().yBase() + r);
    std::string s;
    for (int64_t c = 0; line && c < view.terminal().cols(); ++c)
        s += line->operator[](c).code ? char(line->operator[](c).code & 0x7f) : ' ';
    return s;
}

class GpuPictures : public ::testing::Test {
protected:
    void SetUp() override {
        gl.device = GlDevice::shared();
        if (!gl.device) GTEST_SKIP() << "no OpenGL 3.3 core context on " << QGuiApplication::platformName().toStdString();
        ASSERT_TRUE(gl.device->makeCurrent());
        auto pipelines = GlPipelines::make(gl.device);
        ASSERT_TRUE(pipelines) << pipelines.error().description();
        gl.pipelines = std::move(*pipelines);
    }
    // Both paths, at the run's ratio: the GPU frame against the CPU drawing
    // cell by cell, and against its golden. `cpu` is the CPU drawing.
    void expectSamePicture(TerminalView& view, const QImage& cpu, const std::string& name, int worstMean,
                           int goldenCols = 0, int goldenRows = 0) {
        const double ratio = ratioOf(view);
        const QImage frame = gpuFrameInBothModes(view, gl, ratio, name);
        ASSERT_EQ(frame.size(), cpu.size()) << name;
        frame.save(QString(VELMAR_TEST_BINARY_DIR "/gpu-") + name.c_str() + ".frame.png");
        cpu.save(QString(VELMAR_TEST_BINARY_DIR "/cpu-") + name.c_str() + ".frame.png");
        const auto report = compareCells(frame, cpu, *view.cellDimension() * ratio, view.nativeBackgroundColor(),
                                         cellsWithoutText(view), 1);
        EXPECT_EQ(report.inkedInOneOnly, 0) << name << ":" << report.inkedAt;
        EXPECT_EQ(report.strictCellsDiffering, 0) << name << ":" << report.strictAt;
        EXPECT_LE(report.worstCellMean, worstMean) << name << " worst cell " << report.worstAt;
        expectMatchesGpuGolden(frame, name, ratio, *view.cellDimension(), goldenCols, goldenRows);
    }
    Gpu gl;
};

QColor at(const QImage& image, double x, double y) { return image.pixelColor(int(x), int(y)); }

// The pixels of this colour, as a picture of their own.
QImage mask(const QImage& image, QColor colour, int tolerance = 0) {
    QImage out(image.size(), QImage::Format_Grayscale8);
    out.fill(0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) <= tolerance && std::abs(p.green() - colour.green()) <= tolerance &&
                std::abs(p.blue() - colour.blue()) <= tolerance)
                out.setPixel(x, y, 0xffffffff);
        }
    return out;
}

int differingPixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Shown through placeholder cells, `cols` × `rows` of them (a = T, U = 1).
std::string kittyTransmission(uint32_t id, int format, int w, int h, const QByteArray& data, int cols, int rows) {
    std::string size = format == 100 ? "" : ",s=" + std::to_string(w) + ",v=" + std::to_string(h);
    return "\x1b_Ga=T,U=1,q=2,i=" + std::to_string(id) + ",f=" + std::to_string(format) + size +
           ",c=" + std::to_string(cols) + ",r=" + std::to_string(rows) + ";" + base64(data) + "\x1b\\";
}

// One row of an image's placeholder cells; the foreground colour carries the
// image id, the diacritics the cell's row and column.
std::string placeholderRow(uint32_t id, int row, int cols) {
    static const char* const diacritics[] = {"\u0305", "\u030D", "\u030E", "\u0310"};
    std::string s = "\x1b[38;5;" + std::to_string(id) + "m";
    for (int c = 0; c < cols; ++c) s += std::string("\U0010EEEE") + diacritics[row] + diacritics[c];
    return s + "\x1b[39m";
}

}  // namespace

TEST_F(GpuPictures, RealProgramsLookTheSameOnBothPaths) {
    const std::vector<Program> programs = {
        {"pattern", "/bin/bash", {VELMAR_TEST_SOURCE_DIR "/fixtures/pattern.sh"}, 80, 20, nullptr},
        {"vim",
         "/usr/bin/vim",
         {"-u", "NONE", "-N", "-i", "NONE", "-n", "-c", "syntax on", "-c", "set number", "-c", "set t_u7=", "sample.c"},
         60,
         16,
         [](LocalProcessTerminalView& v) { return row(v, 15).find("sample.c") != std::string::npos; }},
        {"less",
         "/usr/bin/less",
         {"-+F", "-+X", "sample.c"},
         50,
         8,
         [](LocalProcessTerminalView& v) { return row(v, 7).find("sample.c") != std::string::npos; }},
    };
    for (const auto& program : programs) {
        VelmarPlatform::ManualExecutor executor;
        LocalProcessTerminalView view(executor);
        Exits exits;
        view.processDelegate = &exits;
        sizeInCells(view, program.cols, program.rows);
        ASSERT_TRUE(view.startProcess(program.executable, program.arguments,
                                      std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                                                               "TERM=xterm-256color", "HOME=/nonexistent",
                                                               "LESSHISTFILE=-"},
                                      std::nullopt, std::string(VELMAR_TEST_SOURCE_DIR "/fixtures"))
                        .has_value())
            << program.name;
        if (program.ready) {
            ASSERT_TRUE(pumpUntil(executor, [&] { return program.ready(view); }, 20, 0.02)) << program.name;
            for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
        } else {
            ASSERT_TRUE(pumpUntil(executor, [&] { return exits.exit.has_value(); })) << program.name;
        }
        // The caret is the caret view's on the CPU path: leave it out of both.
        view.feed("\x1b[?25l");
        executor.advance(0.05);
        const QImage cpu = view.renderArea(QRect(0, 0, view.width(), view.height()));
        // The worst cell is a colour emoji: Qt places its scaled bitmap on
        // whole pixels, the GPU samples it at the fitted position.
        // At twice the pixels the large ones keep their left 40 columns.
        const bool crop = ratioOf(view) > 1 && program.cols > 40;
        expectSamePicture(view, cpu, program.name, 350, crop ? 40 : 0, crop ? program.rows : 0);
        if (!program.ready) continue;
        view.send(std::string_view(program.name == std::string("vim") ? "\x1b:q!\r" : "q"));
        ASSERT_TRUE(pumpUntil(executor, [&] { return exits.exit.has_value(); }, 20, 0.02)) << program.name;
    }
}
TEST_F(GpuPictures, DoubleSizedLinesSelectionAndReverseVideo) {
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 30, 8);
    // The CPU golden's screen, with box drawing on the double-height rows.
    view.feed("\x1b[?25l\x1b#6wide \x1b[4mline\x1b[0m\r\n"
              "\x1b#3\x1b[41mTall\x1b[0m \u2554\u2550\u2557\r\n"
              "\x1b#4\x1b[41mTall\x1b[0m \u255a\u2550\u255d\r\n"
              "selected text here\r\n"
              "\x1b[7m reversed \x1b[0m \x1b[1;4;38;5;208mbold 208\x1b[0m \x1b[9mstrike\x1b[0m");
    view.selection().setSelection({0, 3}, {8, 3});
    executor.advance(0.05);
    expectSamePicture(view, view.renderArea(QRect(0, 0, view.width(), view.height())), "lines", 350);
}

TEST_F(GpuPictures, TheSixCaretStylesFocusedAndUnfocused) {
    VelmarPlatform::ManualExecutor executor;
    const QColor caret(255, 64, 0);
    std::vector<QImage> carets, cpus;
    double ratio = 1;
    for (bool focused : {true, false})
        for (int style = 1; style <= 6; ++style) {
            const std::string name = "caret style " + std::to_string(style) + (focused ? " focused" : " unfocused");
            TerminalView view(executor);
            sizeInCells(view, 4, 1);
            // Not tracking focus, the caret is drawn as in a focused view;
            // tracking it in a view without focus, it is hollow.
            view.setCaretViewTracksFocus(!focused);
            view.setCaretColor(caret);
            view.cursorColorIsDefault = false;
            view.feed("\x1b[" + std::to_string(style) + " qab\x1b[D");
            executor.advance(0.05);
            ASSERT_FALSE(view.hasFocus());
            ratio = ratioOf(view);
            // The caret view draws the caret on the CPU path: a grab shows it.
            const QImage cpu = view.renderImage().convertToFormat(QImage::Format_ARGB32);
            const QImage gpu = gpuFrameInBothModes(view, gl, ratio, name);
            ASSERT_EQ(gpu.size(), cpu.size()) << name;
            const auto report = compareCells(gpu, cpu, *view.cellDimension() * ratio, view.nativeBackgroundColor());
            EXPECT_EQ(report.inkedInOneOnly, 0) << name << ":" << report.inkedAt;
            // The outline's rounding (below) costs a cell up to about 21.
            EXPECT_LE(report.worstCellMean, 250) << name << " at " << report.worstAt;
            // Bars, underlines and outlines are the caret colour's pixels
            // alone. The CPU caret fades as it blinks, just begun here.
            const QImage gpuCaret = mask(gpu, caret, 4), cpuCaret = mask(cpu, caret, 4);
            QImage none(gpuCaret.size(), gpuCaret.format());
            none.fill(0);
            EXPECT_GT(differingPixels(gpuCaret, none), 0) << name << ": no caret";
            if (focused && style > 2) {
                EXPECT_EQ(firstDifference(gpuCaret, cpuCaret), "none") << name;
            } else if (!focused) {
                // The outline is 1.5 points wide: at a fractional width
                // either path may round each side's pixel column its own way.
                const double t = 1.5 * ratio;
                const auto cell = *view.cellDimension() * ratio;
                const int allowed = t == std::floor(t) ? 0 : 2 * int(cell.height());
                EXPECT_LE(differingPixels(gpuCaret, cpuCaret), allowed) << name << " first at "
                                                                        << firstDifference(gpuCaret, cpuCaret);
            }
            carets.push_back(gpu);
            cpus.push_back(cpu);
        }
    // Focused above, unfocused below, in style order.
    const int w = carets[0].width(), h = carets[0].height();
    QImage strip(w * 6, h * 2, QImage::Format_ARGB32);
    strip.fill(Qt::black);
    {
        QPainter p(&strip);
        for (size_t i = 0; i < carets.size(); ++i) {
            carets[i].setDevicePixelRatio(1);
            p.drawImage(int(i % 6) * w, int(i / 6) * h, carets[i]);
        }
    }
    expectMatchesGpuGolden(strip, "caret-styles", ratio);
    {
        QPainter p(&strip);
        for (size_t i = 0; i < cpus.size(); ++i) {
            cpus[i].setDevicePixelRatio(1);
            p.drawImage(int(i % 6) * w, int(i / 6) * h, cpus[i]);
        }
    }
    strip.save(VELMAR_TEST_BINARY_DIR "/cpu-caret-styles.png");
}

TEST_F(GpuPictures, ASixelImage) {
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 6, 2);
    // 24 × 12 pixels: red then blue above, blue then red below.
    view.feed("\x1b[?25lx\x1bP0;1q\"1;1;24;12#0;2;100;0;0#1;2;0;0;100#0!12~#1!12~-#1!12~#0!12~\x1b\\y");
    executor.advance(0.05);
    ASSERT_TRUE(view.terminal().bufferLine(0)->images());
    const QImage cpu = view.renderArea(QRect(0, 0, view.width(), view.height()));
    expectSamePicture(view, cpu, "sixel", 350);
    // A pixel of a Sixel is a device pixel; the image hangs from the top of its row, upright.
    const double ratio = ratioOf(view), left = view.cellDimension()->width() * ratio;
    const QImage gpu = gpuFrame(view, gl, ratio);
    EXPECT_EQ(at(gpu, left + 6, 3), QColor(Qt::red));
    EXPECT_EQ(at(gpu, left + 18, 3), QColor(Qt::blue));
    EXPECT_EQ(at(gpu, left + 6, 9), QColor(Qt::blue));
    EXPECT_EQ(at(gpu, left + 18, 9), QColor(Qt::red));
}

TEST_F(GpuPictures, KittyImagesInPlaceholderCellsStandUpright) {
    // 16 × 16 pixels, a quarter each: red, green above; blue, yellow below.
    QImage image(16, 16, QImage::Format_RGBA8888);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixelColor(x, y, y < 8 ? (x < 8 ? Qt::red : Qt::green) : (x < 8 ? Qt::blue : Qt::yellow));
    const QByteArray rgba(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    const QImage rgbImage = image.convertToFormat(QImage::Format_RGB888);
    QByteArray rgb;
    for (int y = 0; y < 16; ++y) rgb.append(reinterpret_cast<const char*>(rgbImage.constScanLine(y)), 16 * 3);
    QByteArray png;
    QBuffer io(&png);
    io.open(QIODevice::WriteOnly);
    image.save(&io, "PNG");

    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 14, 2);
    // Raw RGBA, raw RGB and PNG, each 4 × 2 cells, at columns 0, 5 and 10.
    std::string output = "\x1b[?25l" + kittyTransmission(1, 32, 16, 16, rgba, 4, 2) +
                         kittyTransmission(2, 24, 16, 16, rgb, 4, 2) + kittyTransmission(3, 100, 16, 16, png, 4, 2) +
                         "\x1b[H";
    for (int r = 0; r < 2; ++r)
        output += placeholderRow(1, r, 4) + " " + placeholderRow(2, r, 4) + " " + placeholderRow(3, r, 4) +
                  (r == 0 ? "\r\n" : "");
    view.feed(output);
    executor.advance(0.05);
    const QImage cpu = view.renderArea(QRect(0, 0, view.width(), view.height()));
    expectSamePicture(view, cpu, "kitty-placeholders", 350);
    const double ratio = ratioOf(view);
    const QSizeF cell = *view.cellDimension() * ratio;
    const QImage gpu = gpuFrame(view, gl, ratio);
    for (int first : {0, 5, 10}) {
        auto centre = [&](int c, int r) { return at(gpu, (first + c + 0.5) * cell.width(), (r + 0.5) * cell.height()); };
        EXPECT_EQ(centre(0, 0), QColor(Qt::red)) << "column " << first;
        EXPECT_EQ(centre(3, 0), QColor(Qt::green)) << "column " << first;
        EXPECT_EQ(centre(0, 1), QColor(Qt::blue)) << "column " << first;
        EXPECT_EQ(centre(3, 1), QColor(Qt::yellow)) << "column " << first;
    }
}

TEST(GpuLiveView, AHostSwitchesTheGpuPathOnAndOffUnderARunningProgram) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    Exits exits;
    view.processDelegate = &exits;
    sizeInCells(view, 60, 16);
    ASSERT_TRUE(view.startProcess("/usr/bin/vim",
                                  {"-u", "NONE", "-N", "-i", "NONE", "-n", "-c", "syntax on", "-c", "set number", "-c",
                                   "set t_u7=", "sample.c"},
                                  std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                                           "HOME=/nonexistent"},
                                  std::nullopt, std::string(VELMAR_TEST_SOURCE_DIR "/fixtures"))
                    .has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return row(view, 15).find("sample.c") != std::string::npos; }, 20, 0.02));
    for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20, 0.02));

    std::vector<GpuRendererState> states;
    auto connection = view.gpu().statusDidChange.connect([&](const GpuRendererStatus& s) { states.push_back(s.state); });
    ASSERT_TRUE(view.gpu().setUseGpu(true).has_value());
    EXPECT_TRUE(view.useGpuRenderer());
    auto* surface = dynamic_cast<GlGpuSurface*>(view.gpu().surface());
    ASSERT_TRUE(surface && surface->frameView());
    EXPECT_FALSE(view.caretView().isVisible()) << "the GPU view draws the cursor";
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().presentedFrameCount >= 1; }, 20, 0.02));
    EXPECT_EQ(view.gpu().status().state, GpuRendererState::healthy);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], GpuRendererState::waitingForFirstFrame);

    // A keystroke moves vim's cursor and the GPU view draws again.
    const uint64_t frames = view.gpu().status().presentedFrameCount;
    view.send(std::string_view("j"));
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().presentedFrameCount > frames; }, 20, 0.02));

    // The picture is the CPU drawing's, the cursor aside.
    view.feed("\x1b[?25l");
    for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    const uint64_t hidden = view.gpu().status().presentedFrameCount;
    surface->drawNow();
    pumpUntil(executor, [&] { return view.gpu().status().presentedFrameCount > hidden; }, 20, 0.02);
    const QImage gpu = surface->frameView()->grabFramebuffer();
    gpu.save(VELMAR_TEST_BINARY_DIR "/gpu-live-vim.png");
    const QImage cpu = view.renderArea(QRect(0, 0, view.width(), view.height()));
    ASSERT_EQ(gpu.size(), cpu.size());
    const auto report = compareCells(gpu, cpu, *view.cellDimension(), view.nativeBackgroundColor());
    EXPECT_EQ(report.inkedInOneOnly, 0) << report.inkedAt;
    EXPECT_LE(report.worstCellMean, 200) << report.worstAt;

    ASSERT_TRUE(view.gpu().setUseGpu(false).has_value());
    EXPECT_FALSE(view.useGpuRenderer());
    EXPECT_EQ(view.gpu().status().state, GpuRendererState::disabled);
    view.feed("\x1b[?25h");
    for (int i = 0; i < 5; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    EXPECT_TRUE(view.caretView().isVisible()) << "the caret view is back";
    pumpUntil(executor, [&] { return view.findChildren<GlFrameView*>().empty(); }, 5, 0.02);
    EXPECT_TRUE(view.findChildren<GlFrameView*>().empty());

    view.send(std::string_view("\x1b:q!\r"));
    ASSERT_TRUE(pumpUntil(executor, [&] { return exits.exit.has_value(); }, 20, 0.02));
}

TEST(GpuLiveView, ALostContextGetsANewRendererAndASecondLossTheCpuPath) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 30, 6);
    view.feed("recovering\r\n\x1b[41m red \x1b[0m");
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20, 0.02));
    ASSERT_TRUE(view.gpu().setUseGpu(true).has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));

    std::vector<GpuRendererState> states;
    auto connection = view.gpu().statusDidChange.connect([&](const GpuRendererStatus& s) { states.push_back(s.state); });
    auto lose = [&] {
        auto* surface = dynamic_cast<GlGpuSurface*>(view.gpu().surface());
        EXPECT_TRUE(surface);
        surface->frameView()->resetReported = [] { return true; };
        surface->setNeedsDisplay();
        return surface;
    };
    const uint64_t before = view.gpu().status().presentedFrameCount;
    auto* lost = lose();
    // Refused frames retry with back-off until the failure watchdog asks for recovery.
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().surface() != lost; }, 30, 0.05));
    // Frames presented before the loss report healthy; the first other state is recovering.
    auto firstOther = std::find_if(states.begin(), states.end(),
                                   [](GpuRendererState s) { return s != GpuRendererState::healthy; });
    ASSERT_NE(firstOther, states.end());
    EXPECT_EQ(*firstOther, GpuRendererState::recovering);
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));
    EXPECT_GT(view.gpu().status().presentedFrameCount, before) << "the count goes on";
    EXPECT_TRUE(view.useGpuRenderer());

    // Lost again within 30 s: the CPU path takes over.
    lose();
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().state == GpuRendererState::fellBackToCpu; },
                          30, 0.05));
    EXPECT_FALSE(view.useGpuRenderer());
    EXPECT_TRUE(view.caretView().isVisible());
    pumpUntil(executor, [&] { return view.findChildren<GlFrameView*>().empty(); }, 5, 0.02);
    EXPECT_TRUE(view.findChildren<GlFrameView*>().empty());
}

TEST(GpuLiveView, TheScaleOverrideCountsOnlyWhenFiniteAndIsAtLeastOne) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 20, 4);
    view.feed("\x1b[?25l\x1b[42m scaled \x1b[0m");
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20, 0.02));
    ASSERT_EQ(view.devicePixelRatioF(), 1.0);
    ASSERT_TRUE(view.gpu().setUseGpu(true).has_value());
    const QImage cpu = view.renderArea(QRect(0, 0, view.width(), view.height()));
    struct Case {
        std::optional<double> override;
        double scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case>{{std::nullopt, 1}, {nan, 1}, {inf, 1}, {-inf, 1}, {0, 1}, {-3, 1}, {0.5, 1}, {2, 2}}) {
        view.gpu().setScaleFactorOverride(c.override);
        auto* surface = dynamic_cast<GlGpuSurface*>(view.gpu().surface());
        ASSERT_TRUE(surface);
        // One frame at a time: the frame asked for now must be the one drawn.
        ASSERT_TRUE(pumpUntil(executor, [&] { return !surface->hasFrameInFlight(); }, 20, 0.02));
        const uint64_t frames = view.gpu().status().presentedFrameCount;
        surface->drawNow();
        ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().presentedFrameCount > frames; }, 20, 0.02));
        EXPECT_EQ(surface->frameView()->lastFrameScale(), c.scale) << c.override.value_or(-1);
        // Drawn at twice the pixels and scaled down, the picture stays the CPU drawing's.
        const QImage gpu = surface->frameView()->grabFramebuffer();
        const auto report = compareCells(gpu, cpu, *view.cellDimension(), view.nativeBackgroundColor());
        EXPECT_EQ(report.inkedInOneOnly, 0) << c.override.value_or(-1) << report.inkedAt;
        EXPECT_LE(report.worstCellMean, 350) << c.override.value_or(-1) << " at " << report.worstAt;
    }
}

TEST(GpuLiveView, HidingTheWindowDropsEligibilityAndShowingItRedraws) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 20, 4);
    view.feed("shown");
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20, 0.02));
    ASSERT_TRUE(view.gpu().setUseGpu(true).has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));
    EXPECT_TRUE(view.gpu().isGpuRendererEligibleForRetry());

    view.hide();
    pumpUntil(executor, [] { return false; }, 0.2, 0.02);
    EXPECT_FALSE(view.gpu().isGpuRendererEligibleForRetry());

    const uint64_t frames = view.gpu().status().presentedFrameCount;
    view.show();
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().isGpuRendererEligibleForRetry(); }, 20, 0.02));
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().presentedFrameCount > frames; }, 20, 0.02))
        << "exposed again, the GPU view draws";
}

TEST(GpuLiveView, MovingTheViewToAnotherWindowRebindsIt) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    VelmarPlatform::ManualExecutor executor;
    QWidget first, second;
    first.resize(400, 200);
    second.resize(400, 200);
    auto* view = new TerminalView(executor, &first);
    view->resize(300, 120);
    first.show();
    second.show();
    ASSERT_TRUE(pumpUntil(executor, [&] {
        return first.windowHandle() && first.windowHandle()->isExposed() && second.windowHandle() &&
               second.windowHandle()->isExposed();
    }, 20, 0.02));
    ASSERT_TRUE(view->gpu().setUseGpu(true).has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return view->gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));
    const auto* before = view->gpu().surface();

    std::vector<GpuRendererState> states;
    auto connection = view->gpu().statusDidChange.connect([&](const GpuRendererStatus& s) { states.push_back(s.state); });
    view->setParent(&second);
    view->show();
    EXPECT_NE(view->gpu().surface(), before) << "a new GL view for the new window";
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), GpuRendererState::recovering);
    ASSERT_TRUE(pumpUntil(executor, [&] { return view->gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));
    EXPECT_EQ(view->findChildren<GlFrameView*>().size(), 1u);
}

namespace {

class GpuPixels : public GpuPictures {};

// A view of cols × rows cells that has shown `output`.
struct Shown {
    VelmarPlatform::ManualExecutor executor;
    TerminalView view{executor};
    Shown(int cols, int rows, const std::string& output) {
        sizeInCells(view, cols, rows);
        view.feed(output);
        executor.advance(0.05);
    }
};

// The box of the pixels in `area` that differ from `background` by more
// than `threshold` in a channel; empty when there are none.
QRect inkBox(const QImage& image, QRect area, QColor background, int threshold = 64) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::max({std::abs(p.red() - background.red()), std::abs(p.green() - background.green()),
                          std::abs(p.blue() - background.blue())}) > threshold)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

}  // namespace

TEST_F(GpuPixels, AdjacentBoxCellsJoinAndAWideGlyphIsFittedIntoTwoCells) {
    Shown s(20, 4, "\x1b[?25l\x1b[31m\u2500\u2500\u2500\u2500\r\n\u2502\r\n\u2502\x1b[0m\r\n\x1b[44m\u6f22\x1b[0m");
    const QImage image = gpuFrame(s.view, gl, 1);
    const QColor red = s.view.mapColor(Tessaly::Attribute::Color::ansi256(1), true, false, true);
    // The horizontal line runs through all four cells without a gap.
    int lineRow = -1;
    for (int y = 0; y < 16 && lineRow < 0; ++y)
        if (at(image, 1, y) == red) lineRow = y;
    ASSERT_GE(lineRow, 0);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(at(image, x, lineRow), red) << "x " << x;
    // The vertical lines of rows 1 and 2 meet across the row boundary.
    int lineColumn = -1;
    for (int x = 0; x < 8 && lineColumn < 0; ++x)
        if (at(image, x, 20) == red) lineColumn = x;
    ASSERT_GE(lineColumn, 0);
    for (int y = 16; y < 48; ++y) EXPECT_EQ(at(image, lineColumn, y), red) << "y " << y;
    // The wide cell's background covers exactly columns 0 and 1 of row 3,
    // and its glyph spreads over both cells and no further.
    const QColor blue = s.view.mapColor(Tessaly::Attribute::Color::ansi256(4), false, false, true);
    EXPECT_EQ(at(image, 0, 48), blue);
    EXPECT_EQ(at(image, 15, 63), blue);
    EXPECT_EQ(at(image, 16, 56), s.view.nativeBackgroundColor());
    const QRect glyph = inkBox(image, QRect(0, 48, 16, 16), blue, 32);
    ASSERT_FALSE(glyph.isEmpty());
    EXPECT_LE(glyph.left(), 4);
    EXPECT_GE(glyph.right(), 11);
    EXPECT_TRUE(inkBox(image, QRect(16, 48, 8, 16), s.view.nativeBackgroundColor(), 16).isEmpty()) << "ink past the two cells";
}

TEST_F(GpuPixels, ACurlyUnderlineOfOneCellAtScaleTwoIsEightBandsOnTheWave) {
    Shown s(4, 1, "\x1b[?25l\x1b[4:3m \x1b[0m");
    const QImage image = gpuFrame(s.view, gl, 2);
    const QColor background = s.view.nativeBackgroundColor();
    // Nothing beyond the cell's 16 pixels.
    EXPECT_TRUE(inkBox(image, QRect(16, 0, image.width() - 16, image.height()), background).isEmpty());
    // Bands two pixels wide, each the same height, centred on the wave:
    // amplitude 2, wavelength 8, so two periods (y down here).
    std::vector<double> centres;
    int height = -1;
    for (int band = 0; band < 8; ++band) {
        const QRect left = inkBox(image, QRect(2 * band, 0, 1, image.height()), background);
        const QRect right = inkBox(image, QRect(2 * band + 1, 0, 1, image.height()), background);
        ASSERT_FALSE(left.isEmpty()) << "band " << band;
        EXPECT_EQ(left.top(), right.top()) << "band " << band;
        EXPECT_EQ(left.bottom(), right.bottom()) << "band " << band;
        if (height < 0) height = left.height();
        EXPECT_EQ(left.height(), height) << "band " << band;
        centres.push_back((left.top() + left.bottom()) / 2.0);
    }
    // The font's underline thickness at scale 2, at least one pixel.
    EXPECT_EQ(height, std::max(1, int(std::lround(2 * s.view.fontSet().normal->underlineThickness()))));
    const double wave[] = {0, -2, 0, 2, 0, -2, 0, 2};
    for (int band = 0; band < 8; ++band) EXPECT_EQ(centres[size_t(band)] - centres[0], wave[band]) << "band " << band;
}

TEST_F(GpuPixels, ADoubledTopRowIsStretchedAndClippedToItsRow) {
    Shown s(8, 3, "\x1b[?25l\x1b#3T\r\n\r\nT");
    const QImage image = gpuFrame(s.view, gl, 1);
    const QColor background = s.view.nativeBackgroundColor();
    const QRect tall = inkBox(image, QRect(0, 0, 64, 16), background);
    const QRect plain = inkBox(image, QRect(0, 32, 64, 16), background).translated(0, -32);
    ASSERT_FALSE(tall.isEmpty());
    ASSERT_FALSE(plain.isEmpty());
    // The lower half of the stretched glyph is cut off at the row's bottom.
    EXPECT_TRUE(inkBox(image, QRect(0, 16, 64, 16), background).isEmpty()) << "drawn below its row";
    EXPECT_EQ(tall.bottom(), 15) << "the stem reaches the row's bottom";
    // Twice as wide and twice as far down from the row top as the plain T.
    EXPECT_NEAR(tall.width(), 2 * plain.width(), 2);
    EXPECT_NEAR(tall.left(), 2 * plain.left(), 2);
    EXPECT_NEAR(tall.top(), 2 * plain.top(), 2);
}

TEST_F(GpuPixels, AColourEmojiKeepsItsColours) {
    // In a blue foreground, which a colour glyph must not take on.
    Shown s(4, 1, "\x1b[?25l\x1b[34m\U0001F600");
    const QImage image = gpuFrame(s.view, gl, 1);
    int yellow = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 16; ++x) {
            const QColor p = image.pixelColor(x, y);
            yellow += p.red() > 200 && p.green() > 150 && p.blue() < 120;
        }
    EXPECT_GT(yellow, 20) << "the face's own yellow";
}

TEST_F(GpuPixels, AColourGlyphWhosePixelsAreAllGreyIsDrawnInTheForeground) {
    // The emoji font's black and white squares and circles carry no colour
    // of their own: their coverage is drawn in the blue foreground.
    for (const char* text : {"\u2B1B", "\u2B1C", "\u26AB", "\u26AA"}) {
        Shown s(4, 1, std::string("\x1b[?25l\x1b[34m") + text);
        const QImage image = gpuFrame(s.view, gl, 1);
        int blue = 0, grey = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor p = image.pixelColor(x, y);
                blue += p.blue() > p.red() + 40 && p.blue() > p.green() + 40;
                grey += std::abs(p.red() - p.green()) < 3 && std::abs(p.green() - p.blue()) < 3 && p.red() > 60;
            }
        EXPECT_GT(blue, 40) << text;
        EXPECT_EQ(grey, 0) << text;
    }
}

TEST_F(GpuPixels, TheBlockCursorShowsItsCharacterInTheCaretTextColourAndAProceduralSeparator) {
    const QColor caret(255, 0, 0), text(0, 255, 255);
    auto shown = [&](Shown& s) {
        s.view.setCaretViewTracksFocus(false);
        s.view.setCaretColor(caret);
        s.view.cursorColorIsDefault = false;
        s.view.setCaretTextColor(text);
        s.view.cursorTextColorIsDefault = false;
        s.executor.advance(0.05);
    };
    {
        Shown s(4, 1, "\x1b[2 qA\x1b[D");
        shown(s);
        const QImage image = gpuFrame(s.view, gl, 1);
        // The cell is the caret's colour with the letter in the text colour.
        int inText = 0, other = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                const QColor p = image.pixelColor(x, y);
                inText += std::abs(p.red() - text.red()) < 40;
                // Anti-aliased edges lie between the two colours: red falls as green and blue rise.
                other += std::abs(p.green() - p.blue()) > 2 || std::abs(p.red() + p.green() - 255) > 3;
            }
        EXPECT_GT(inText, 4) << "the letter in the caret text colour";
        EXPECT_EQ(other, 0) << "only caret and caret text colours";
        EXPECT_EQ(at(image, 0, 0), caret);
    }
    {
        Shown s(4, 1, "\x1b[2 q\ue0b0\x1b[D");
        shown(s);
        const QImage image = gpuFrame(s.view, gl, 1);
        // The triangle: its flat side fills the left edge, its tip is at
        // half height on the right, the corners beside the tip are the caret's.
        for (int y = 1; y < 15; ++y) EXPECT_EQ(at(image, 0, y), text) << "y " << y;
        EXPECT_EQ(at(image, 7, 0), caret);
        EXPECT_EQ(at(image, 7, 15), caret);
        EXPECT_NE(at(image, 6, 7), caret);
        // Drawn as the CPU caret draws it, by the same procedural drawer.
        const QImage cpu = s.view.renderImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_LE(compareImages(image.copy(0, 0, 8, 16), cpu.copy(0, 0, 8, 16), 32).differingPixels, 2);
    }
}
