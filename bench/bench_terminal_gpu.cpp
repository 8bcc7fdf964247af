// The terminal's GPU renderer on llvmpipe against the CPU drawing of the
// same frames in the same run: a 200 × 50 view fed a scrolling stream of
// coloured text (256-colour and true-colour runs, bold, underlined and wide
// cells). Per frame: a scrolled frame (one line fed, every row rebuilt), the
// same with a full scroll-back (every line moves to another absolute row),
// and a steady frame (one row changed). The GPU frame is built, encoded into
// an offscreen target and finished (glFinish); the CPU frame is the whole
// view drawn into an image. The renderer's own main-thread work (the
// draw-data pass and the encoding) is measured over a device and an encoder
// that record and discard. Then the atlas: the first frame with an empty
// atlas, and growth from 1024 to 4096. Times are wall-clock.
// Needs an X server: the session's, or an Xvfb of its own when DISPLAY is
// not set (the offscreen platform hosts no GL context here);
// VELMAR_BENCH_RATIO=2 for ratio 2.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLFunctions_3_3_Core>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/FrameEncoding.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlFrameEncoding.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/VirtualDisplay.h"

using namespace TessalyView;

namespace {

QApplication& app() {
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "xcb", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        if (const char* ratio = std::getenv("VELMAR_BENCH_RATIO")) setenv("QT_SCALE_FACTOR", ratio, 1);
        QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "bench_terminal_gpu";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

std::string line(int n) {
    std::string s;
    for (int c = 0; c < 200;) {
        const int kind = (n + c) % 5;
        if (kind == 0) s += "\x1b[38;5;" + std::to_string((n * 7 + c) % 256) + "m";
        if (kind == 1) s += "\x1b[38;2;" + std::to_string((n * 5) % 256) + ";" + std::to_string((c * 3) % 256) + ";120m";
        if (kind == 2) s += "\x1b[1m";
        if (kind == 3) s += "\x1b[4m";
        if (kind == 4 && c + 2 <= 200) {
            s += "\xe6\xbc\xa2\x1b[0m";
            c += 2;
            continue;
        }
        s.push_back(char('a' + (n + c) % 26));
        s += "\x1b[0m";
        ++c;
    }
    return s;
}

// A steady frame changes one row; a scrolled one feeds a line.
enum class Feed { steady, scrolled, scrolledFull };

struct RecordingBuffer final : GpuBuffer {
    explicit RecordingBuffer(size_t n) : n(n) {}
    size_t length() const override { return n; }
    void write(std::span<const std::byte> b) override { written += b.size(); }
    size_t n, written = 0;
};
struct NullAtlasTexture final : AtlasTexture {
    void upload(int64_t, int64_t, int64_t, int64_t, const uint8_t*, int64_t) override {}
};
struct RecordingDevice final : RendererDevice {
    std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat, int64_t) override {
        return std::make_unique<NullAtlasTexture>();
    }
    int64_t maxTextureSize() const override { return 16384; }
    std::shared_ptr<GpuBuffer> makeBuffer(size_t length) override { return std::make_shared<RecordingBuffer>(length); }
    std::shared_ptr<GpuTexture> makeImageTexture(int64_t, int64_t, const uint8_t*) override { return nullptr; }
};

struct Screen {
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<TerminalView> view;
    int fed = 0;
    // A full scroll-back drops its first line at every line fed, so every
    // row's line moves to another absolute row.
    explicit Screen(bool fullScrollback = false) {
        app();
        view = std::make_unique<TerminalView>(executor, nullptr, FontSpec{"DejaVu Sans Mono", 13});
        view->scroller().hide();
        const auto cell = *view->cellDimension();
        view->resize(int(cell.width() * 200), int(cell.height() * 50));
        view->show();
        view->changeScrollback(fullScrollback ? 100 : 1000);
        for (int i = 0; i < (fullScrollback ? 200 : 60); ++i) feedLine();
    }
    void feedLine() {
        view->feed(line(fed++) + "\r\n");
        executor.advance(0.05);
    }
    void changeOneRow() {
        view->feed("\x1b[11;1H" + line(fed++).substr(0, 40) + "\x1b[50;1H");
        executor.advance(0.05);
    }
    double scale() const { return view->backingScale(); }
};

// Frames per second of wall-clock time (the GPU's threads work while the
// main one waits), and the cells the frame covered.
void report(benchmark::State& state, const Screen& s) {
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cells"] = double(s.view->terminal().cols() * s.view->terminal().rows());
    // The CPU drawing keeps rows as images only where a row is whole device pixels high.
    state.counters["rowPx"] = s.view->cellDimension()->height() * s.scale();
}

// An offscreen colour target in the device's context.
struct Target {
    GlDevice& device;
    GLuint framebuffer = 0, colour = 0;
    int width, height;
    Target(GlDevice& d, int w, int h) : device(d), width(w), height(h) {
        auto& f = d.gl();
        f.glGenFramebuffers(1, &framebuffer);
        f.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        f.glGenRenderbuffers(1, &colour);
        f.glBindRenderbuffer(GL_RENDERBUFFER, colour);
        f.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    }
    ~Target() {
        device.makeCurrent();
        device.gl().glDeleteRenderbuffers(1, &colour);
        device.gl().glDeleteFramebuffers(1, &framebuffer);
    }
};

void cpuFrame(benchmark::State& state, Feed feed) {
    Screen s(feed == Feed::scrolledFull);
    const bool scrolled = feed != Feed::steady;
    for (auto _ : state) {
        state.PauseTiming();
        scrolled ? s.feedLine() : s.changeOneRow();
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.view->renderArea(QRect(0, 0, s.view->width(), s.view->height())));
    }
    report(state, s);
}

void gpuFrame(benchmark::State& state, Feed feed, GpuBufferingMode mode) {
    Screen s(feed == Feed::scrolledFull);
    const bool scrolled = feed != Feed::steady;
    auto device = GlDevice::shared();
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    device->makeCurrent();
    auto pipelines = GlPipelines::make(device);
    auto renderer = GlTerminalRenderer::make(*s.view, *device);
    if (!pipelines || !renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    s.view->gpuBufferingMode = mode;
    const double scale = s.scale();
    const int w = int(std::ceil(scale * s.view->width())), h = int(std::ceil(scale * s.view->height()));
    Target target(*device, w, h);
    auto pool = std::make_shared<BufferPool>(*device);
    GlEncoder encoder(*device, **pipelines);
    auto frame = [&] {
        DrawData data = (*renderer)->buildFrameDrawData(scale);
        device->makeCurrent();
        device->gl().glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        pool->beginFrame();
        encoder.begin(w, h, colorToSIMD(s.view->nativeBackgroundColor()));
        encodeDrawData(data, encoder, **pipelines, *pool, (*renderer)->glyphs());
        device->gl().glFinish();
        pool->recycle(pool->frameBuffers());
    };
    frame();
    for (auto _ : state) {
        state.PauseTiming();
        scrolled ? s.feedLine() : s.changeOneRow();
        state.ResumeTiming();
        frame();
    }
    report(state, s);
}

// Encoding that records the draws and discards them, as a real GPU's driver
// would take them off the main thread.
struct RecordingEncoder final : FrameEncoder {
    size_t draws = 0, records = 0;
    void drawCells(FramePipeline, const GpuBuffer&, size_t count, FrameTexture) override {
        ++draws;
        records += count;
    }
    void drawVertices(FramePipeline, const GpuBuffer&, size_t count, FrameTexture) override {
        ++draws;
        records += count;
    }
};

void rendererWork(benchmark::State& state, Feed feed, GpuBufferingMode mode) {
    Screen s(feed == Feed::scrolledFull);
    const bool scrolled = feed != Feed::steady;
    RecordingDevice device;
    auto renderer = GlTerminalRenderer::make(*s.view, device);
    s.view->gpuBufferingMode = mode;
    const double scale = s.scale();
    auto pool = std::make_shared<BufferPool>(device);
    RecordingEncoder encoder;
    auto frame = [&] {
        DrawData data = (*renderer)->buildFrameDrawData(scale);
        pool->beginFrame();
        encodeDrawData(data, encoder, *pool);
        pool->recycle(pool->frameBuffers());
    };
    frame();
    for (auto _ : state) {
        state.PauseTiming();
        scrolled ? s.feedLine() : s.changeOneRow();
        state.ResumeTiming();
        frame();
    }
    report(state, s);
    state.counters["draws"] = double(encoder.draws) / double(state.iterations() + 1);
    // Cell records and vertices a frame hands the GPU: six vertices a cell.
    state.counters["records"] = double(encoder.records) / double(state.iterations() + 1);
}

void coldAtlas(benchmark::State& state) {
    Screen s;
    auto device = GlDevice::shared();
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        resetTextCachesForTesting();
        auto renderer = GlTerminalRenderer::make(*s.view, *device);
        state.ResumeTiming();
        benchmark::DoNotOptimize((*renderer)->buildFrameDrawData(s.scale()));
        device->gl().glFinish();
    }
}

void atlasGrowth(benchmark::State& state) {
    app();
    auto device = GlDevice::shared();
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    std::vector<uint8_t> glyph(32 * 32 * 4, 255);
    for (auto _ : state) {
        auto atlas = GlyphAtlas::make(*device, 1024, 4096, GlyphAtlasFormat::grayscale);
        while (atlas->size() < 4096) {
            auto region = atlas->ensureRegion(32, 32);
            if (!region) break;
            atlas->write(*region, glyph.data(), 32, 32);
        }
        device->gl().glFinish();
    }
}

}  // namespace

BENCHMARK_CAPTURE(cpuFrame, scrolled, Feed::scrolled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuFrame, scrolledFullScrollback, Feed::scrolledFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuFrame, steady, Feed::steady)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(gpuFrame, scrolled_perRow, Feed::scrolled, GpuBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(gpuFrame, scrolled_aggregated, Feed::scrolled, GpuBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(gpuFrame, scrolledFullScrollback_perRow, Feed::scrolledFull, GpuBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(gpuFrame, scrolledFullScrollback_aggregated, Feed::scrolledFull, GpuBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(gpuFrame, steady_perRow, Feed::steady, GpuBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(gpuFrame, steady_aggregated, Feed::steady, GpuBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rendererWork, scrolled_perRow, Feed::scrolled, GpuBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rendererWork, scrolled_aggregated, Feed::scrolled, GpuBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rendererWork, scrolledFullScrollback_perRow, Feed::scrolledFull, GpuBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rendererWork, scrolledFullScrollback_aggregated, Feed::scrolledFull, GpuBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rendererWork, steady_perRow, Feed::steady, GpuBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rendererWork, steady_aggregated, Feed::steady, GpuBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(coldAtlas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(atlasGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    std::optional<VelmarTesting::VirtualDisplay> display;
    if (const char* session = std::getenv("DISPLAY"); !session || !*session) {
        display.emplace();
        if (display->name().empty()) {
            std::fprintf(stderr, "bench_terminal_gpu: no DISPLAY, and Xvfb did not start\n");
            return 1;
        }
        ::setenv("DISPLAY", display->name().c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
