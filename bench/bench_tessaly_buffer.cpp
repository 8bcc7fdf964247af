// Memory and time per scroll-back line of the screen buffer; reflow of a
// long scroll-back and search over it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/SearchService.h"
#include "Tessaly/screen/TextSurface.h"

using namespace Tessaly;

namespace {

constexpr int64_t kRows = 24;
constexpr int64_t kScrollback = 10000;

// A full-screen scroll as the terminal does it: push while the ring has
// room, recycle the oldest line once it is full.
void installScroll(Buffer& b) {
    b.scroll = [&b](bool isWrapped) {
        const bool full = b.lines().isFull();
        if (full) {
            b.lines().recycle(Attribute());
            b.linesTop++;
        } else {
            // A copy of an unstored blank line, as the terminal makes it:
            // without storage, it takes that of the line leaving the screen.
            static const auto blank = [] {
                auto line = std::make_shared<BufferLine>(80);
                line->fill(CharData::Null);
                return line;
            }();
            auto line = std::make_shared<BufferLine>(*blank);
            line->resize(b.cols(), CharData::Null);
            line->setIsWrapped(isWrapped);
            b.lines().push(std::move(line));
            b.setYBase(b.yBase() + 1);
            b.setYDisp(b.yBase());
        }
        b.compactLineLeavingScreen(b.lines().peek(b.lines().count() - 1), full);
    };
}

// Prints `lines` lines of text (full lines unless `length` is given), each
// followed by a line feed at the bottom row.
void printLines(Buffer& b, int64_t cols, int64_t lines, int64_t length = 0) {
    std::string text(static_cast<size_t>(length > 0 ? length : cols), 'x');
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

// A scroll-back line of 40 characters costs its cells and a small fixed
// part, whatever the width (at most 1.25 KB).
void BM_ScrollbackBytesPerFortyCharacterLine(benchmark::State& state) {
    const int64_t cols = state.range(0);
    double bytesPerLine = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto buffer = std::make_unique<Buffer>(cols, kRows, 8, kScrollback, BidiPresentationState{});
        installScroll(*buffer);
        buffer->fillViewportRows();
        printLines(*buffer, cols, kScrollback + kRows, 40);
        const size_t after = mallinfo2().uordblks;
        bytesPerLine = static_cast<double>(after - before) / static_cast<double>(buffer->lines().count());
        benchmark::DoNotOptimize(buffer->lines().count());
    }
    state.counters["bytes_per_line"] = bytesPerLine;
}
BENCHMARK(BM_ScrollbackBytesPerFortyCharacterLine)->Arg(80)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// The same with lines of mixed lengths, as real output has them (a fifth
// full, the rest of any length), in a pattern whose period the ring's
// length is no multiple of: the line leaving the screen is rarely as long
// as the oldest line it replaces. heap_growth_per_line shows what the
// scroll allocates beyond what it gives back.
void BM_PrintAndScrollMixedLengths(benchmark::State& state) {
    const int64_t cols = state.range(0);
    std::vector<std::string> pattern;
    uint32_t seed = 12345;
    for (int i = 0; i < 3331; i++) {
        seed = seed * 1103515245 + 12345;
        const uint32_t r = seed >> 8;
        const int64_t length = r % 5 == 0 ? cols : static_cast<int64_t>((r / 5) % static_cast<uint32_t>(cols));
        std::string text(static_cast<size_t>(length), 'x');
        for (size_t k = 0; k < text.size(); k++) text[k] = static_cast<char>('!' + (k + static_cast<size_t>(i)) % 90);
        pattern.push_back(std::move(text));
    }
    Buffer buffer(cols, kRows, 8, kScrollback, BidiPresentationState{});
    installScroll(buffer);
    buffer.fillViewportRows();
    buffer.setY(kRows - 1);
    size_t next = 0;
    int64_t bytes = 0;
    auto printMixed = [&](int64_t lines) {
        for (int64_t i = 0; i < lines; i++) {
            const std::string& text = pattern[next];
            next = (next + 1) % pattern.size();
            buffer.setX(0);
            buffer.insertAsciiRun(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), Attribute(),
                                  nullptr);
            buffer.scroll(false);
            bytes += static_cast<int64_t>(text.size()) + 1;
        }
    };
    // Twice round the ring: the pool has seen the lengths come and go.
    printMixed(2 * kScrollback);
    bytes = 0;
    const size_t before = mallinfo2().uordblks;
    for (auto _ : state) printMixed(1000);
    const size_t after = mallinfo2().uordblks;
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(bytes);
    state.counters["heap_growth_per_line"] =
        (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(state.iterations() * 1000);
}
BENCHMARK(BM_PrintAndScrollMixedLengths)->Arg(80)->Arg(200);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A buffer whose scroll-back holds `lines` full lines of `cols` characters,
// room to spare for the rows that narrowing adds, the cursor on the last row.
std::unique_ptr<Buffer> filledBuffer(int64_t cols, int64_t lines, int64_t scrollback) {
    auto buffer = std::make_unique<Buffer>(cols, kRows, 8, scrollback, BidiPresentationState{});
    installScroll(*buffer);
    buffer->fillViewportRows();
    printLines(*buffer, cols, lines);
    return buffer;
}

// Narrowing 200 -> 80 makes three rows of every line; widening joins them again.
void BM_ReflowScrollback(benchmark::State& state) {
    const int64_t lines = state.range(0);
    double narrowSeconds = 0;
    double widenSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto buffer = filledBuffer(200, lines, lines * 3 + kRows);
        state.ResumeTiming();
        auto start = Clock::now();
        buffer->resize(80, kRows);
        narrowSeconds += secondsSince(start);
        start = Clock::now();
        buffer->resize(200, kRows);
        widenSeconds += secondsSince(start);
        benchmark::DoNotOptimize(buffer->lines().count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["narrow_ms"] = narrowSeconds / n * 1000;
    state.counters["widen_ms"] = widenSeconds / n * 1000;
    state.counters["narrow_lines_per_s"] = static_cast<double>(lines) * n / narrowSeconds;
    state.counters["widen_lines_per_s"] = static_cast<double>(lines) * n / widenSeconds;
}
BENCHMARK(BM_ReflowScrollback)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

struct BenchSurface : TextSurface {
    std::unique_ptr<Buffer> owned;
    explicit BenchSurface(std::unique_ptr<Buffer> b) : owned(std::move(b)) {}
    Buffer& buffer() const override { return *owned; }
    int64_t cols() const override { return owned->cols(); }
    std::u32string character(int32_t code) const override {
        if (code == 0) return std::u32string(1, U'\0');
        return std::u32string(1, isUnicodeScalar(code) ? static_cast<char32_t>(code) : U' ');
    }
    void notifySelectionChanged() override {}
};

constexpr int64_t kSearchLines = 100000;

// 100,000 lines of words, one in a hundred holding the term.
std::unique_ptr<BenchSurface> searchSurface() {
    auto buffer = std::make_unique<Buffer>(80, kRows, 8, kSearchLines, BidiPresentationState{});
    installScroll(*buffer);
    buffer->fillViewportRows();
    buffer->setY(kRows - 1);
    const std::string plain = "the quick brown fox jumps over the lazy dog while compiling objects";
    const std::string marked = "the quick brown fox found a needle_42 in the haystack of objects";
    for (int64_t i = 0; i < kSearchLines; i++) {
        const std::string& text = i % 100 == 0 ? marked : plain;
        buffer->setX(0);
        buffer->insertAsciiRun(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), Attribute(),
                               nullptr);
        buffer->scroll(false);
    }
    return std::make_unique<BenchSurface>(std::move(buffer));
}

void BM_FindAll(benchmark::State& state) {
    const bool regex = state.range(0) != 0;
    const bool warm = state.range(1) != 0;
    auto surface = searchSurface();
    SearchService search(*surface);
    const std::string term = regex ? "needle_[0-9]+" : "NEEDLE";
    const SearchOptions options{false, regex, false};
    size_t found = 0;
    if (warm) found = search.findAll(term, options, 1000000).size();
    for (auto _ : state) {
        if (!warm) search.invalidate();
        found = search.findAll(term, options, 1000000).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(found);
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(surface->buffer().lines().count()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindAll)
    ->ArgNames({"regex", "warm"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
