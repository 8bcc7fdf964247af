// The terminal's GPU renderer on llvmpipe against the CPU drawing of the
// same frames in the same run: a 200 × 50 view fed a scrolling stream of
// coloured text (256-colour and true-colour runs, bold, underlined and wide
// cells). Per frame: a scrolled frame (one line fed, every row rebuilt) and
// a steady frame (one row changed). The GPU frame is built, encoded into an
// offscreen target and finished (glFinish); the CPU frame is the whole view
// drawn into an image. The renderer's own main-thread work (the draw-data
// pass) is measured over a device that records and discards. Then the
// atlas: the first frame with an empty atlas, and growth from 1024 to 4096.
// Needs an X server (run under xvfb-run); VELMAR_BENCH_RATIO=2 for ratio 2.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLFunctions_3_3_Core>

#include <cstdlib>
#include <memory>
#include <string>

#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlFrameEncoding.h"
#include "TessalyView/gpu/MetalTerminalRenderer.h"
#include "VelmarPlatform/ManualExecutor.h"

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
    Screen() {
        app();
        view = std::make_unique<TerminalView>(executor, nullptr, FontSpec{"DejaVu Sans Mono", 13});
        view->scroller().hide();
        const auto cell = *view->cellDimension();
        view->resize(int(cell.width() * 200), int(cell.height() * 50));
        view->show();
        view->changeScrollback(1000);
        for (int i = 0; i < 60; ++i) feedLine();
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

void cpuFrame(benchmark::State& state, bool scrolled) {
    Screen s;
    for (auto _ : state) {
        state.PauseTiming();
        scrolled ? s.feedLine() : s.changeOneRow();
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.view->renderArea(QRect(0, 0, s.view->width(), s.view->height())));
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void gpuFrame(benchmark::State& state, bool scrolled, MetalBufferingMode mode) {
    Screen s;
    auto device = GlDevice::shared();
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    device->makeCurrent();
    auto pipelines = GlPipelines::make(device);
    auto renderer = MetalTerminalRenderer::make(*s.view, *device);
    if (!pipelines || !renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    s.view->metalBufferingMode = mode;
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
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void rendererWork(benchmark::State& state, bool scrolled, MetalBufferingMode mode) {
    Screen s;
    RecordingDevice device;
    auto renderer = MetalTerminalRenderer::make(*s.view, device);
    s.view->metalBufferingMode = mode;
    const double scale = s.scale();
    (*renderer)->buildFrameDrawData(scale);
    for (auto _ : state) {
        state.PauseTiming();
        scrolled ? s.feedLine() : s.changeOneRow();
        state.ResumeTiming();
        benchmark::DoNotOptimize((*renderer)->buildFrameDrawData(scale));
    }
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
        auto renderer = MetalTerminalRenderer::make(*s.view, *device);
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

BENCHMARK_CAPTURE(cpuFrame, scrolled, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpuFrame, steady, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gpuFrame, scrolled_perRow, true, MetalBufferingMode::perRowPersistent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gpuFrame, steady_perRow, false, MetalBufferingMode::perRowPersistent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gpuFrame, scrolled_aggregated, true, MetalBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gpuFrame, steady_aggregated, false, MetalBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rendererWork, scrolled_perRow, true, MetalBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rendererWork, steady_perRow, false, MetalBufferingMode::perRowPersistent)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rendererWork, scrolled_aggregated, true, MetalBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rendererWork, steady_aggregated, false, MetalBufferingMode::perFrameAggregated)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(coldAtlas)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(atlasGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
