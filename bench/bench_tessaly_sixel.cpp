// Decodes an 800 × 600 Sixel image of 64 colours, laid out the way image
// converters write it (one run per colour and band, repeats for runs), by
// itself and through a terminal's DCS q road to its host.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Tessaly/SixelDecoder.h"
#include "Tessaly/Terminal.h"

namespace {

constexpr int width = 800;
constexpr int height = 600;
constexpr int colors = 64;

int colorAt(int x, int y) { return ((x / 7) * 5 + (y / 11) * 3 + (x * y / 97)) % colors; }

std::string makeSixel() {
    std::string out = "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int c = 0; c < colors; ++c)
        out += "#" + std::to_string(c) + ";2;" + std::to_string(c * 100 / colors) + ";" +
               std::to_string(100 - c * 100 / colors) + ";" + std::to_string((c * 37) % 101);
    for (int band = 0; band < height; band += 6) {
        bool first = true;
        for (int c = 0; c < colors; ++c) {
            std::string run;
            bool any = false;
            int x = 0;
            while (x < width) {
                int bits = 0;
                for (int k = 0; k < 6 && band + k < height; ++k)
                    if (colorAt(x, band + k) == c) bits |= 1 << k;
                int n = 1;
                while (x + n < width) {
                    int next = 0;
                    for (int k = 0; k < 6 && band + k < height; ++k)
                        if (colorAt(x + n, band + k) == c) next |= 1 << k;
                    if (next != bits) break;
                    ++n;
                }
                any = any || bits != 0;
                const char sixel = static_cast<char>(63 + bits);
                run += n > 3 ? "!" + std::to_string(n) + sixel : std::string(n, sixel);
                x += n;
            }
            if (!any) continue;
            if (!first) out += "$";
            out += "#" + std::to_string(c) + run;
            first = false;
        }
        out += "-";
    }
    return out;
}

const std::string& sixelData() {
    static const std::string data = makeSixel();
    return data;
}

class CountingHost : public Tessaly::TerminalDelegate {
public:
    size_t pixels = 0;
    void send(Tessaly::Terminal&, std::span<const uint8_t>) override {}
    void createImageFromBitmap(Tessaly::Terminal&, std::vector<uint8_t>&, int w, int h) override {
        pixels += static_cast<size_t>(w) * h;
    }
};

void BM_SixelDecode(benchmark::State& state) {
    const std::string& data = sixelData();
    const auto palette = Tessaly::Color::generateXtermPalette(Tessaly::Color::defaultInstalledColors());
    for (auto _ : state) {
        auto bitmap = Tessaly::SixelDecoder::decode(
            {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, palette);
        if (bitmap.width != width || bitmap.height != height) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(bitmap.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["images/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixelDecode)->Unit(benchmark::kMillisecond);

void BM_SixelThroughTerminal(benchmark::State& state) {
    const std::string stream = "\x1bPq" + sixelData() + "\x1b\\";
    CountingHost host;
    Tessaly::TerminalOptions options;
    options.cols = 120;
    options.rows = 40;
    Tessaly::Terminal terminal(&host, options);
    for (auto _ : state) terminal.feed(stream);
    terminal.setDelegate(nullptr);
    if (host.pixels != static_cast<size_t>(state.iterations()) * width * height)
        state.SkipWithError("image lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_SixelThroughTerminal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
