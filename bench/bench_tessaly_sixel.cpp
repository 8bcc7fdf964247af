// Decodes an 800 × 600 Sixel image of 64 colours, laid out the way image
// converters write it (one run per colour and band, repeats for runs), by
// itself and through a terminal's DCS q road to its host; beside it, libpng
// decoding the same image as a PNG, the peer the decoder is measured by.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "Tessaly/graphics/SixelDecoder.h"
#include "Tessaly/Terminal.h"

namespace {

constexpr int width = 800;
constexpr int height = 600;
constexpr int colors = 64;

// Colour index of a pixel, 0 to 63 for the coordinates used here. At (100, 50) the terms are 70,
// 12 and 51, and 133 % 64 gives 5. Both image builders call it, so the Sixel and the PNG show the
// same picture.
int colorAt(int x, int y) { return ((x / 7) * 5 + (y / 11) * 3 + (x * y / 97)) % colors; }

// Returns only what follows the q of a Sixel sequence. The decoders take it in this form, and
// BM_SixelThroughTerminal adds the introducer and the terminator.
std::string makeSixel(bool repeats) {
    std::string out = "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    // Defines each register in RGB percentages, so the values must stay within 0 to 100. Register
    // 32 is written "#32;2;50;50;73". makePng uses the same formulas and has to be changed along
    // with them.
    for (int c = 0; c < colors; ++c)
        out += "#" + std::to_string(c) + ";2;" + std::to_string(c * 100 / colors) + ";" +
               std::to_string(100 - c * 100 / colors) + ";" + std::to_string((c * 37) % 101);
    // A sixel character covers six rows, so 600 rows make 100 bands. Within a band each colour
    // goes over the full width in turn.
    for (int band = 0; band < height; band += 6) {
        bool first = true;
        for (int c = 0; c < colors; ++c) {
            std::string run;
            bool any = false;
            int x = 0;
            while (x < width) {
                // Bit k stands for row band + k, the top row being bit 0, and is set where that
                // pixel has colour c. The height test matters only for a height that is not a
                // multiple of six.
                int bits = 0;
                for (int k = 0; k < 6 && band + k < height; ++k)
                    if (colorAt(x, band + k) == c) bits |= 1 << k;
                // Widens the run while the following columns have the same six bits. A column that
                // differs starts the next run.
                int n = 1;
                while (x + n < width) {
                    int next = 0;
                    for (int k = 0; k < 6 && band + k < height; ++k)
                        if (colorAt(x + n, band + k) == c) next |= 1 << k;
                    if (next != bits) break;
                    ++n;
                }
                any = any || bits != 0;
                // The offset of 63 puts the 64 patterns on '?' to '~'. An empty pattern is still
                // written, since '?' moves the position on without painting.
                const char sixel = static_cast<char>(63 + bits);
                // "!4?" is shorter than four characters, while "!3?" would save nothing over
                // three, so repeats begin at four.
                run += repeats && n > 3 ? "!" + std::to_string(n) + sixel : std::string(static_cast<size_t>(n), sixel);
                x += n;
            }
            // A colour with no pixel in this band is left out whole, which is why the text is
            // gathered in run before any of it reaches out.
            if (!any) continue;
            // Returns to the left edge, so the next colour is laid over the same band. The first
            // colour already starts there.
            if (!first) out += "$";
            out += "#" + std::to_string(c) + run;
            first = false;
        }
        // Written after the last band too. The decoder below takes the height from painted bits,
        // so this closing step adds no rows.
        out += "-";
    }
    return out;
}

const std::string& sixelData() {
    // Built on first use and then shared by the benchmarks, which fetch it before their timed
    // loops.
    static const std::string data = makeSixel(true);
    return data;
}

// The same image from a converter that writes every sixel out.
const std::string& sixelDataWithoutRepeats() {
    static const std::string data = makeSixel(false);
    return data;
}

// The decoder the engine had before the kept one (SixelDcsHandler at
// 9c1414a), reduced to its decoding, as the speed the kept one must reach.
namespace legacy {

// Applied after every digit, so v * 10 plus a digit stays far inside 64 bits however many digits
// come in.
constexpr int64_t numberCap = 1'000'000'000;
constexpr int64_t maximumSide = 10000;

// Works in two passes over the same bytes: the first finds the size, the second paints into a
// buffer of that size. data only refers to the bytes, which must outlive the decoder. The position
// and the maxima build up in the members, so one object serves for one decode.
struct Decoder {
    std::span<const uint8_t> data;
    std::map<int64_t, uint32_t> palette;
    std::vector<uint8_t> pixels;
    int64_t x = 0, y = 0, maxX = 0, maxY = 0;

    static bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }
    int64_t readNumber(size_t& pos) const {
        int64_t v = 0;
        while (pos < data.size() && isDigit(data[pos])) v = std::min<int64_t>(v * 10 + (data[pos++] - '0'), numberCap);
        return v;
    }
    // Leaves pos on the first byte that doesn't belong to the list. "32;2;50;50;73" gives five
    // values. An omitted value ends the list, because after one separator the next byte has to be
    // a digit.
    std::vector<int64_t> readParameters(size_t& pos) const {
        std::vector<int64_t> list;
        while (true) {
            // A separator is skipped only when another byte follows, so one at the very end of the
            // data stays unread.
            if (pos < data.size() && data[pos] == ';' && pos + 1 < data.size()) pos++;
            if (pos >= data.size() || !isDigit(data[pos])) break;
            list.push_back(readNumber(pos));
        }
        return list;
    }
    // Handles the bytes up to the next '#' or the end and returns where it stopped. With paint
    // false it only raises maxX and maxY, with paint true it writes color. x and y carry over from
    // call to call, as a colour change doesn't move the position, but a pending repeat is dropped.
    size_t scan(size_t pos, bool paint, uint32_t color) {
        int64_t repeat = 1;
        const size_t n = data.size();
        while (pos < n) {
            const uint8_t b = data[pos];
            if (b == '#') break;
            pos++;
            if (b == '-') {
                // The width so far has to be noted before x goes back to 0. The second pass leaves
                // it alone, since the buffer is already laid out by it.
                if (!paint) maxX = std::max(maxX, x);
                y = std::min<int64_t>(y + 6, numberCap);
                x = 0;
            } else if (b == '$') {
                if (!paint) maxX = std::max(maxX, x);
                x = 0;
            } else if (b == '!') {
                // A '!' without digits keeps the current count. "!0" makes the next sixel neither
                // paint nor advance.
                if (pos < n && isDigit(data[pos])) repeat = readNumber(pos);
            } else if (b >= 63 && b <= 126) {
                const int bits = b - 63;
                if (!paint) {
                    if (repeat > 0) {
                        // The height follows the lowest painted row, so empty sixels don't raise
                        // it. With y at 594, bit 5 gives 600.
                        for (int k = 0; k < 6; ++k)
                            if (bits & (1 << k)) maxY = std::max(maxY, std::min<int64_t>(y + k + 1, maximumSide));
                        x = std::min<int64_t>(x + repeat, maximumSide);
                    }
                } else if (repeat > 0) {
                    // Clips the run at the right edge, so that it can't run on into the next row:
                    // 5 columns at x = 798 of 800 become 2.
                    const int64_t count = std::min(repeat, std::max<int64_t>(0, maxX - x));
                    for (int64_t i = 0; i < count; ++i) {
                        for (int k = 0; k < 6; ++k) {
                            // Clear bits leave the pixel as it was, which lets the colours of a
                            // band overlay each other. The row test keeps the offset inside the
                            // buffer.
                            if (!(bits & (1 << k)) || y + k >= maxY) continue;
                            // Four bytes per pixel in rows of maxX: row 8, column 10 at a width of
                            // 800 starts at byte 25,640.
                            const size_t o = static_cast<size_t>(((y + k) * maxX + x + i) * 4);
                            pixels[o] = static_cast<uint8_t>(color >> 24);
                            pixels[o + 1] = static_cast<uint8_t>(color >> 16);
                            pixels[o + 2] = static_cast<uint8_t>(color >> 8);
                            pixels[o + 3] = static_cast<uint8_t>(color);
                        }
                    }
                    x = std::min<int64_t>(x + repeat, maximumSide);
                }
                // A count applies to a single sixel character.
                repeat = 1;
            }
        }
        return pos;
    }
    void decode() {
        const size_t n = data.size();
        // Everything before the first '#' is passed over, including the size given in the raster
        // attributes. Without a '#' both passes are skipped and the image is empty.
        size_t start = 0;
        while (start < n && data[start] != '#') start++;
        size_t pos = start;
        while (pos < n) {
            if (data[pos] == '#') {
                pos++;
                // The first pass reads the parameters just to get past them. A '#' without a
                // number ends it here, and the second pass stops at the same place, so both cover
                // the same bytes.
                if (readParameters(pos).empty()) break;
            } else {
                const size_t next = scan(pos, false, 0);
                if (next == pos) break;
                pos = next;
            }
        }
        // Takes in a last line that no '$' or '-' has closed. The limits must be in force before
        // the allocation, which they hold to 400,000,000 bytes.
        maxX = std::min(std::max(maxX, x), maximumSide);
        maxY = std::min(maxY, maximumSide);
        // Pixels that no sixel reaches stay zero in all four channels.
        pixels.assign(static_cast<size_t>(maxX * maxY * 4), 0);
        // The second pass starts from the same position and byte as the first, or its pixels
        // wouldn't fit the measured size.
        x = y = 0;
        pos = start;
        int64_t reg = 0;
        while (pos < n) {
            if (data[pos] == '#') {
                pos++;
                const auto list = readParameters(pos);
                if (list.empty()) break;
                reg = list[0];
                // "#5" merely selects a register, whereas five values with 2 in second place
                // define it as well. Definitions take effect in reading order, so a redefined
                // register changes only what is painted later.
                if (list.size() >= 5 && list[1] == 2) palette[reg] = Tessaly::SixelDecoder::sixelRgb(list[2], list[3], list[4]);
            } else {
                uint32_t color = 0;
                if (auto it = palette.find(reg); it != palette.end()) color = it->second;
                const size_t next = scan(pos, true, color);
                if (next == pos) break;
                pos = next;
            }
        }
    }
};

}  // namespace legacy

void BM_SixelDecodeLegacy(benchmark::State& state) {
    const std::string& data = sixelData();
    for (auto _ : state) {
        // A new decoder for each iteration, as the maxima and the palette would otherwise carry
        // over. Its allocations are part of the measured time.
        legacy::Decoder d;
        d.data = {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
        d.decode();
        if (d.maxX != width || d.maxY != height) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(d.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_SixelDecodeLegacy)->Unit(benchmark::kMillisecond);

// The same pixels, opaque, as an RGBA PNG written at libpng's default level.
std::vector<uint8_t> makePng() {
    std::vector<uint32_t> rgb;
    for (int c = 0; c < colors; ++c)
        rgb.push_back(Tessaly::SixelDecoder::sixelRgb(c * 100 / colors, 100 - c * 100 / colors, (c * 37) % 101));
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = rgb[static_cast<size_t>(colorAt(x, y))];
            uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = static_cast<uint8_t>(v >> 24);
            p[1] = static_cast<uint8_t>(v >> 16);
            p[2] = static_cast<uint8_t>(v >> 8);
            p[3] = static_cast<uint8_t>(v);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only stores the needed size, which the second call then gets as
    // its capacity.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    // A failed write gives an empty vector, which BM_PngDecodeLibpng then reports as a bad PNG.
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

const std::vector<uint8_t>& pngData() {
    static const std::vector<uint8_t> data = makePng();
    return data;
}

void BM_PngDecodeLibpng(benchmark::State& state) {
    const std::vector<uint8_t>& data = pngData();
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) state.SkipWithError("bad PNG");
        // The first read call has set the format found in the file. It is replaced before the
        // pixels are read, so that libpng converts to four bytes per pixel, which is what the
        // buffer is sized for.
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("bad PNG");
        if (image.width != width || image.height != height) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(pixels.data());
    }
    // These are compressed PNG bytes, so the byte rate can't be compared with the Sixel ones. The
    // images per second below can.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["images/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngDecodeLibpng)->Unit(benchmark::kMillisecond);

class CountingHost : public Tessaly::TerminalDelegate {
public:
    // Sums the area of every bitmap handed over, across all iterations.
    size_t pixels = 0;
    void send(Tessaly::Terminal&, std::span<const uint8_t>) override {}
    void createImageFromBitmap(Tessaly::Terminal&, std::vector<uint8_t>&, int w, int h) override {
        pixels += static_cast<size_t>(w) * h;
    }
};

void BM_SixelDecode(benchmark::State& state) {
    const std::string& data = sixelData();
    // Made before the loop, so building the palette isn't timed.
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

// The same pixels as BM_SixelDecode from a longer input, so compare the times rather than the byte
// rates.
void BM_SixelDecodeWithoutRepeats(benchmark::State& state) {
    const std::string& data = sixelDataWithoutRepeats();
    const auto palette = Tessaly::Color::generateXtermPalette(Tessaly::Color::defaultInstalledColors());
    for (auto _ : state) {
        auto bitmap = Tessaly::SixelDecoder::decode(
            {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, palette);
        if (bitmap.width != width || bitmap.height != height) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(bitmap.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_SixelDecodeWithoutRepeats)->Unit(benchmark::kMillisecond);

void BM_SixelThroughTerminal(benchmark::State& state) {
    // Wraps the data as ESC P q and ESC \. The hex escape ends at the P, which is no hex digit.
    const std::string stream = "\x1bPq" + sixelData() + "\x1b\\";
    // Declared before the terminal that holds a pointer to it, so it is destroyed later.
    CountingHost host;
    Tessaly::TerminalOptions options;
    options.cols = 120;
    options.rows = 40;
    Tessaly::Terminal terminal(&host, options);
    for (auto _ : state) terminal.feed(stream);
    terminal.setDelegate(nullptr);
    // Each image should add 480,000 pixels. The check is made once on the total, after the loop,
    // which keeps it out of the timing.
    if (host.pixels != static_cast<size_t>(state.iterations()) * width * height)
        state.SkipWithError("image lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_SixelThroughTerminal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
