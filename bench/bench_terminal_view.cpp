// The terminal view on the CPU path: a full redraw of a 200 × 60 view at
// device-pixel ratio 2, plain ASCII and a worst case (true colour per cell,
// wide, box-drawing and underlined cells), warm (unchanged rows) as a ratio
// to cold (every cache emptied) in the same run; the screen scrolled by one
// line a frame; every row's text changing every frame; frames per second
// for each. Each is measured two ways: a grab of the whole widget into a new
// image (what the goldens compare), and a repaint into the window's backing
// store, the way the view paints on screen. Then a 200 MB flood from a child
// through the view as a ratio to the engine fed the same bytes directly,
// with the lateness of a 10 ms main-thread timer during the flood.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

enum class Frame { grab, repaint };

struct RedrawView {
    bool appReady = (app(), true);
    VelmarPlatform::ManualExecutor executor;
    TerminalView view{executor};
    Frame frame;
    RedrawView(const std::string& screen, Frame frame) : frame(frame) {
        view.scroller().hide();
        const auto cell = *view.cellDimension();
        view.resize(static_cast<int>(cell.width() * 200), static_cast<int>(cell.height() * 60));
        view.show();
        // repaint() paints only a window the platform has exposed.
        for (int i = 0; i < 100 && !(view.windowHandle() && view.windowHandle()->isExposed()); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        view.feed(screen);
        executor.advance(0.05);
        (void)view.renderImage();
    }
    void draw() {
        if (frame == Frame::grab) benchmark::DoNotOptimize(view.renderImage());
        else view.repaint();
    }
    double frameSeconds(const std::function<void()>& before = {}) {
        if (before) before();
        QElapsedTimer t;
        t.start();
        draw();
        return static_cast<double>(t.nsecsElapsed()) / 1e9;
    }
    // The kept rows must draw what the rows drawn afresh draw, at this ratio too.
    bool drawsAsFresh() {
        const QImage kept = view.renderImage();
        view.setCachesRowImages(false);
        const QImage fresh = view.renderImage();
        view.setCachesRowImages(true);
        return kept == fresh;
    }
};

void coldCaches(TerminalView& view) {
    resetTextCachesForTesting();
    view.resetCaches();
}

// Warm (the same screen drawn again) and cold (every cache emptied first)
// frames alternate within one run, so their ratio compares like with like.
void redraw(benchmark::State& state, const std::string& screen, Frame frame) {
    RedrawView v(screen, frame);
    if (!v.drawsAsFresh()) {
        state.SkipWithError("the kept rows differ from the rows drawn afresh");
        return;
    }
    double warm = 0, cold = 0;
    for (auto _ : state) {
        cold += v.frameSeconds([&] { coldCaches(v.view); });
        v.draw();  // the cold frame filled the caches again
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
    state.counters["kept_rows"] = static_cast<double>(v.view.rowImageCache().count());
}

void BM_RedrawPlain(benchmark::State& s) { redraw(s, plainScreen(), Frame::grab); }
void BM_RedrawWorst(benchmark::State& s) { redraw(s, worstScreen(), Frame::grab); }
void BM_RepaintPlain(benchmark::State& s) { redraw(s, plainScreen(), Frame::repaint); }
void BM_RepaintWorst(benchmark::State& s) { redraw(s, worstScreen(), Frame::repaint); }
BENCHMARK(BM_RedrawPlain)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawWorst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintPlain)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintWorst)->UseManualTime()->Unit(benchmark::kMillisecond);

// A row of text no earlier frame has shown: the number leads it.
std::string freshRow(int64_t number, int64_t salt) {
    std::string row = std::to_string(number) + " ";
    for (int c = static_cast<int>(row.size()); c < 200; ++c)
        row.push_back(static_cast<char>('!' + (number * 11 + salt * 7 + c) % 90));
    return row;
}

// A full screen scrolled by one line each frame: 59 rows only moved, one is new.
void scrolledByOneLine(benchmark::State& state, Frame frame) {
    RedrawView v(plainScreen(), frame);
    int64_t line = 0;
    double total = 0;
    for (auto _ : state) {
        const std::string next = "\r\n" + freshRow(line++, 0);
        const double s = v.frameSeconds([&] {
            v.view.feed(next);
            v.executor.advance(0.02);
        });
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["fps"] = static_cast<double>(state.iterations()) / total;
}
void BM_RedrawScrolledByOneLine(benchmark::State& s) { scrolledByOneLine(s, Frame::grab); }
void BM_RepaintScrolledByOneLine(benchmark::State& s) { scrolledByOneLine(s, Frame::repaint); }
BENCHMARK(BM_RedrawScrolledByOneLine)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintScrolledByOneLine)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every row's text changes every frame, never to one shown before: each row
// pays its shaping and its drawing. Frames drawn without kept rows alternate
// with them, for what keeping a new row costs over drawing it afresh.
void everyRowChanging(benchmark::State& state, Frame frame) {
    RedrawView v(plainScreen(), frame);
    int64_t number = 0;
    double kept = 0, fresh = 0;
    auto changedFrame = [&] {
        std::string screen = "\x1b[H";
        for (int r = 0; r < 60; ++r) {
            screen += freshRow(number++, r);
            if (r < 59) screen += "\r\n";
        }
        return v.frameSeconds([&] {
            v.view.feed(screen);
            v.executor.advance(0.02);
        });
    };
    for (auto _ : state) {
        v.view.setCachesRowImages(false);
        fresh += changedFrame();
        v.view.setCachesRowImages(true);
        const double s = changedFrame();
        kept += s;
        state.SetIterationTime(s);
    }
    state.counters["fps"] = static_cast<double>(state.iterations()) / kept;
    state.counters["kept_over_fresh"] = kept / fresh;
}
void BM_RedrawEveryRowChanging(benchmark::State& s) { everyRowChanging(s, Frame::grab); }
void BM_RepaintEveryRowChanging(benchmark::State& s) { everyRowChanging(s, Frame::repaint); }
BENCHMARK(BM_RedrawEveryRowChanging)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintEveryRowChanging)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    std::string name = (std::filesystem::temp_directory_path() / "bench-terminal-view-XXXXXX").string();
    char* path = name.data();
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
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
