// The terminal view on the CPU path: a full redraw of a 200 × 60 view at
// device-pixel ratio 2, plain ASCII and a worst case (true colour per cell,
// wide, box-drawing and underlined cells), warm as a ratio to cold; the
// screen scrolled by one line a frame; every row changing every frame,
// frames per second for each; and a 200 MB flood
// from a child through the view as a ratio to the engine fed the same bytes
// directly, with the lateness of a 10 ms main-thread timer during the flood.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "TessalyView/LocalProcessTerminalView.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarQtPlatform/QtExecutor.h"

using namespace TessalyView;

namespace {

QApplication& app() {
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_SCALE_FACTOR", "2", 1);
        static int argc = 1;
        static char name[] = "bench_terminal_view";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

std::string plainScreen() {
    std::string s;
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 200; ++c) s.push_back(static_cast<char>('!' + (r * 7 + c) % 90));
        if (r < 59) s += "\r\n";
    }
    return s;
}

std::string worstScreen() {
    std::string s;
    const char* box[] = {"\xe2\x94\x80", "\xe2\x94\x82", "\xe2\x94\xbc", "\xe2\x95\x90"};
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 200;) {
            const int kind = (r + c) % 4;
            s += "\x1b[38;2;" + std::to_string((r * 4) % 256) + ";" + std::to_string((c * 3) % 256) + ";90;48;2;" +
                 std::to_string((c * 5) % 256) + ";40;" + std::to_string((r * 9) % 256) + "m";
            if (kind == 0 && c + 1 < 200) {
                s += "\xe6\xbc\xa2";  // wide
                c += 2;
            } else if (kind == 1) {
                s += box[(r + c) % 4];
                ++c;
            } else {
                s += "\x1b[4:3m";
                s.push_back(static_cast<char>('a' + c % 26));
                s += "\x1b[24m";
                ++c;
            }
        }
        if (r < 59) s += "\r\n";
    }
    return s + "\x1b[0m";
}

struct RedrawView {
    bool appReady = (app(), true);
    VelmarPlatform::ManualExecutor executor;
    TerminalView view{executor};
    explicit RedrawView(const std::string& screen) {
        view.scroller().hide();
        const auto cell = *view.cellDimension();
        view.resize(static_cast<int>(cell.width() * 200), static_cast<int>(cell.height() * 60));
        view.show();
        view.feed(screen);
        executor.advance(0.05);
        (void)view.renderImage();
    }
    double frameSeconds(const std::function<void()>& before = {}) {
        if (before) before();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(view.renderImage());
        return static_cast<double>(t.nsecsElapsed()) / 1e9;
    }
};

void coldCaches(TerminalView& view) {
    resetTextCachesForTesting();
    view.resetCaches();
}

// Warm (the same screen drawn again) and cold (every cache emptied first)
// frames alternate within one run, so their ratio compares like with like.
void redraw(benchmark::State& state, const std::string& screen) {
    RedrawView v(screen);
    double warm = 0, cold = 0;
    for (auto _ : state) {
        cold += v.frameSeconds([&] { coldCaches(v.view); });
        (void)v.view.renderImage();  // the cold frame filled the caches again
        const double w = v.frameSeconds();
        warm += w;
        state.SetIterationTime(w);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["warm_ms"] = warm / n * 1000;
    state.counters["cold_ms"] = cold / n * 1000;
    state.counters["warm_over_cold"] = warm / cold;
    state.counters["warm_fps"] = n / warm;
    state.counters["cold_fps"] = n / cold;
    state.counters["cols"] = static_cast<double>(v.view.terminal().cols());
    state.counters["dpr"] = v.view.devicePixelRatioF();
}

void BM_RedrawPlain(benchmark::State& s) { redraw(s, plainScreen()); }
void BM_RedrawWorst(benchmark::State& s) { redraw(s, worstScreen()); }
BENCHMARK(BM_RedrawPlain)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawWorst)->UseManualTime()->Unit(benchmark::kMillisecond);

// A full screen scrolled by one line each frame: 59 rows only moved, one is new.
void BM_RedrawScrolledByOneLine(benchmark::State& state) {
    RedrawView v(plainScreen());
    int64_t line = 0;
    double total = 0;
    for (auto _ : state) {
        std::string next = "\r\n";
        for (int c = 0; c < 200; ++c) next.push_back(static_cast<char>('!' + (line * 11 + c) % 90));
        ++line;
        const double s = v.frameSeconds([&] {
            v.view.feed(next);
            v.executor.advance(0.02);
        });
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["fps"] = static_cast<double>(state.iterations()) / total;
}
BENCHMARK(BM_RedrawScrolledByOneLine)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every row's text changes every frame: each row pays its shaping.
void BM_RedrawEveryRowChanging(benchmark::State& state) {
    RedrawView v(plainScreen());
    int64_t frame = 0;
    double total = 0;
    for (auto _ : state) {
        std::string screen = "\x1b[H";
        for (int r = 0; r < 60; ++r) {
            for (int c = 0; c < 200; ++c) screen.push_back(static_cast<char>('!' + (frame * 13 + r * 7 + c) % 90));
            if (r < 59) screen += "\r\n";
        }
        ++frame;
        const double s = v.frameSeconds([&] {
            v.view.feed(screen);
            v.executor.advance(0.02);
        });
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["fps"] = static_cast<double>(state.iterations()) / total;
}
BENCHMARK(BM_RedrawEveryRowChanging)->UseManualTime()->Unit(benchmark::kMillisecond);

class Exit : public LocalProcessTerminalViewDelegate {
public:
    bool done = false;
    void sizeChanged(LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(LocalProcessTerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(TerminalView&, std::optional<int32_t>) override { done = true; }
};

class NullHost : public Tessaly::TerminalDelegate {
public:
    void send(Tessaly::Terminal&, std::span<const uint8_t>) override {}
};

// 200 MB of numbered lines, as the child writes them through the terminal.
std::vector<uint8_t> floodBytes() {
    std::vector<uint8_t> bytes;
    bytes.reserve(201u << 20);
    for (uint64_t i = 1; bytes.size() < 200'000'000; ++i) {
        const std::string line = std::to_string(i) + "\r\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    return bytes;
}

void BM_FloodThroughTheView(benchmark::State& state) {
    app();
    auto& executor = VelmarQtPlatform::QtExecutor::main();
    static const std::vector<uint8_t> bytes = floodBytes();
    // The child writes the same bytes from a file, unchanged by the terminal's output processing.
    char path[] = "/tmp/bench-terminal-view-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("cannot write the flood file");
        return;
    }
    close(fd);
    for (auto _ : state) {
        // The engine alone, same bytes.
        Tessaly::TerminalOptions options;
        options.cols = 120;
        options.rows = 40;
        NullHost host;
        Tessaly::Terminal direct(&host, options);
        QElapsedTimer t;
        t.start();
        for (size_t at = 0; at < bytes.size(); at += 131072)
            direct.feed(Tessaly::ByteSlice(std::span<const uint8_t>(bytes.data() + at, std::min<size_t>(131072, bytes.size() - at))));
        const double directSeconds = static_cast<double>(t.nsecsElapsed()) / 1e9;

        // The view with a child writing the flood; a 10 ms timer measures lateness.
        LocalProcessTerminalView view(executor, nullptr, std::nullopt, options);
        Exit exit;
        view.processDelegate = &exit;
        std::vector<double> lateness;
        std::function<void()> arm = [&] {
            const double due = executor.now() + 0.01;
            executor.postAfter(0.01, [&, due] {
                lateness.push_back(executor.now() - due);
                if (!exit.done) arm();
            });
        };
        t.restart();
        if (!view.startProcess("/bin/sh", {"-c", "stty -opost; exec cat \"$0\"", path},
                               std::vector<std::string>{"PATH=/usr/bin:/bin"})
                 .has_value()) {
            state.SkipWithError("cannot start the child");
            return;
        }
        arm();
        while (!exit.done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double viewSeconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        std::sort(lateness.begin(), lateness.end());
        auto pct = [&](double p) {
            return lateness.empty() ? 0.0 : lateness[std::min(lateness.size() - 1, static_cast<size_t>(p * lateness.size()))];
        };
        state.counters["view_over_engine"] = viewSeconds / directSeconds;
        state.counters["timer_late_p50_ms"] = pct(0.5) * 1000;
        state.counters["timer_late_p99_ms"] = pct(0.99) * 1000;
        state.counters["view_MBps"] = 200.0 / viewSeconds;
        state.counters["engine_MBps"] = static_cast<double>(bytes.size()) / 1e6 / directSeconds;
    }
    unlink(path);
}
BENCHMARK(BM_FloodThroughTheView)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
