// Memory and time per scroll-back line of the screen buffer.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "Tessaly/Buffer.h"

using namespace Tessaly;

namespace {

constexpr int64_t kRows = 24;
constexpr int64_t kScrollback = 10000;

// A full-screen scroll as the terminal does it: push while the ring has
// room, recycle the oldest line once it is full.
void installScroll(Buffer& b) {
    b.scroll = [&b](bool isWrapped) {
        if (b.lines().isFull()) {
            b.lines().recycle(Attribute());
            b.linesTop++;
        } else {
            b.lines().push(b.getBlankLine(Attribute(), isWrapped));
            b.setYBase(b.yBase() + 1);
            b.setYDisp(b.yBase());
        }
    };
}

// Prints `lines` full lines of text, each followed by a line feed at the bottom row.
void printLines(Buffer& b, int64_t cols, int64_t lines) {
    std::string text(static_cast<size_t>(cols), 'x');
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('!' + i % 90);
    const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    b.setY(kRows - 1);
    for (int64_t i = 0; i < lines; i++) {
        b.setX(0);
        b.insertAsciiRun(bytes, Attribute(), nullptr);
        b.scroll(false);
    }
}

void BM_ScrollbackBytesPerLine(benchmark::State& state) {
    const int64_t cols = state.range(0);
    double bytesPerLine = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto buffer = std::make_unique<Buffer>(cols, kRows, 8, kScrollback, BidiPresentationState{});
        installScroll(*buffer);
        buffer->fillViewportRows();
        printLines(*buffer, cols, kScrollback);
        const size_t after = mallinfo2().uordblks;
        bytesPerLine = static_cast<double>(after - before) / static_cast<double>(buffer->lines().count());
        benchmark::DoNotOptimize(buffer->lines().count());
    }
    state.counters["bytes_per_line"] = bytesPerLine;
    state.counters["bytes_per_cell"] = bytesPerLine / static_cast<double>(cols);
}
BENCHMARK(BM_ScrollbackBytesPerLine)->Arg(80)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

// Printing and scrolling once the ring is full: every line recycles the oldest.
void BM_PrintAndScrollFullRing(benchmark::State& state) {
    const int64_t cols = state.range(0);
    Buffer buffer(cols, kRows, 8, kScrollback, BidiPresentationState{});
    installScroll(buffer);
    buffer.fillViewportRows();
    printLines(buffer, cols, kScrollback);
    for (auto _ : state) printLines(buffer, cols, 1000);
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * 1000 * cols);
}
BENCHMARK(BM_PrintAndScrollFullRing)->Arg(80)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
