// Bidirectional layout of a full screen and a large Kitty PNG sent in chunks
// until it is placed (Sixel decoding is measured in bench_tessaly_sixel).
#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/bidi/TerminalBidi.h"

using namespace Tessaly;

namespace {

constexpr int64_t kCols = 80;
constexpr int64_t kRows = 24;

// --- Bidirectional layout -------------------------------------------------------

// Words of Hebrew or Arabic with Latin words and digits between them.
void fillScreen(Buffer& b, bool arabic) {
    // The Hebrew phrase is 10 code points and the Arabic and Latin ones are 14 each, spaces
    // included, so phrases start at different columns as they are strung together.
    const std::u32string hebrew = U"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ";
    const std::u32string arabicText = U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ";
    const std::u32string latin = U"make -j4 (42) ";
    const std::u32string& rtl = arabic ? arabicText : hebrew;
    for (int64_t r = 0; r < kRows; ++r) {
        // The remainder picks one Latin phrase for every two right-to-left ones or so, and adding
        // r shifts the pattern from row to row. In Hebrew, row 0 starts Latin, then takes Hebrew
        // at lengths 14 and 24 and Latin again at 34, while row 1 starts with Hebrew.
        std::u32string text;
        while (text.size() < static_cast<size_t>(kCols)) text += (text.size() / 10 + static_cast<size_t>(r)) % 3 ? rtl : latin;
        auto& line = *b.lines()[r];
        // The text may overshoot, as row 0 in Hebrew does with 82 code points, so only the first
        // 80 are copied and the last phrase can be cut in the middle.
        for (int64_t c = 0; c < kCols; ++c) {
            CharData d;
            d.code = static_cast<int32_t>(text[static_cast<size_t>(c)]);
            line.setCell(c, d);
        }
    }
}

// The cold case empties the cache before each pass over the 24 rows, so the time includes the
// clearing and every layout anew. The warm case asks again for rows already laid out.
void layoutScreen(benchmark::State& state, bool cold) {
    const bool arabic = state.range(0) == 1;
    Buffer b(kCols, kRows, 8, std::nullopt, {});
    // fillScreen dereferences the line of each of the 24 rows, so the rows must exist before it
    // runs.
    b.fillViewportRows();
    fillScreen(b, arabic);
    // The layouts are kept where a terminal keeps them: a cache of its own.
    TerminalBidi::LayoutCache cache;
    TerminalBidi::TextSource source{500, nullptr, &cache};
    // Lays out each row once outside the timing, so that even the first warm iteration finds a
    // filled cache.
    for (int64_t r = 0; r < kRows; ++r) TerminalBidi::rowLayout(r, b, kCols, source, 1);
    for (auto _ : state) {
        if (cold) cache.clear();
        for (int64_t r = 0; r < kRows; ++r) benchmark::DoNotOptimize(TerminalBidi::rowLayout(r, b, kCols, source, 1));
    }
    state.SetLabel(arabic ? "arabic" : "hebrew");
    // One item is one row, so the reported rate is rows per second.
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BidiScreenCold(benchmark::State& state) { layoutScreen(state, true); }
void BM_BidiScreenWarm(benchmark::State& state) { layoutScreen(state, false); }
BENCHMARK(BM_BidiScreenCold)->Arg(0)->Arg(1);
BENCHMARK(BM_BidiScreenWarm)->Arg(0)->Arg(1);

// --- Kitty PNG in chunks --------------------------------------------------------

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    // Built on the first call and kept. Each entry is the remainder of one byte value after eight
    // shifts, low bit first, which lets the loop below take a whole byte per step.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting on entry undoes the inversion on exit, so an earlier result passed as crc
    // continues the same checksum over the next piece of data.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG wants it: 1920 becomes 00 00 07 80.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the data alone, while the checksum covers the type and the data, so both are
// joined in body first. type must point to at least four characters.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, crc32(body.data(), body.size()));
}

// An RGBA gradient as a PNG with stored (uncompressed) deflate blocks.
std::vector<uint8_t> makePng(uint32_t w, uint32_t h) {
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(h) * (w * 4 + 1));
    for (uint32_t y = 0; y < h; ++y) {
        // Every PNG row begins with a filter byte, and 0 leaves the row's bytes as they are. At
        // 1920 pixels a row takes 7,681 bytes.
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) {
            raw.push_back(static_cast<uint8_t>(x));
            raw.push_back(static_cast<uint8_t>(y));
            raw.push_back(static_cast<uint8_t>(x ^ y));
            raw.push_back(255);
        }
    }
    std::vector<uint8_t> z{0x78, 0x01};
    for (size_t pos = 0; pos < raw.size();) {
        // A stored block keeps its length in 16 bits, hence the limit. The 8,295,480 raw bytes of
        // a 1920 × 1080 image need 127 blocks, the last of 38,070 bytes.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        // Bit 0 marks the final block and the zero type bits above it mean stored. Without the
        // mark a decoder would look for another block where the checksum is.
        z.push_back(pos + n == raw.size() ? 1 : 0);
        // The length goes low byte first and is followed by its complement, which decoders check:
        // 38,070 is written B6 94 49 6B.
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    }
    // Adler-32 over the raw bytes, not over the blocks that wrap them. Reducing at each step keeps
    // both sums within 16 bits, so they can be packed into one word.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // Eight bits per channel, colour type 6 (RGBA), then the standard compression and filter
    // methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

std::string base64(const std::vector<uint8_t>& data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    // One byte left gives two characters and two pads, two bytes give three and one. The single
    // byte 0x4D becomes "TQ==". Empty input matches neither branch and yields an empty string.
    if (i + 1 == data.size()) {
        out += a[data[i] >> 2];
        out += a[(data[i] & 3) << 4];
        out += "==";
    } else if (i + 2 == data.size()) {
        out += a[data[i] >> 2];
        out += a[((data[i] & 3) << 4) | (data[i + 1] >> 4)];
        out += a[(data[i + 1] & 15) << 2];
        out += "=";
    }
    return out;
}

// A terminal whose view places nothing: the engine's share only.
struct Host : KittyGraphicsHost {
    Buffer normal{kCols, kRows, 8, std::optional<int64_t>(1000), {}};
    Buffer alt{kCols, kRows, 8, std::nullopt, {}};
    size_t replies = 0;
    Host() {
        normal.fillViewportRows();
        alt.fillViewportRows();
    }
    Buffer& currentBuffer() override { return normal; }
    Buffer& normalBuffer() override { return normal; }
    Buffer& altBuffer() override { return alt; }
    int64_t rows() const override { return kRows; }
    int64_t cols() const override { return kCols; }
    void sendResponse(std::string_view) override { replies++; }
    void cmdIndex() override {}
    void restrictCursor() override {}
    bool hasDelegate() const override { return true; }
    // With cells of 10 × 20 pixels the 1920 × 1080 image measures 192 columns by 54 rows, more
    // than the 80 × 24 screen.
    std::optional<std::pair<int, int>> cellSizeInPixels() override { return std::pair{10, 20}; }
    void createImageFromBitmap(std::vector<uint8_t>&, int, int) override {}
    void createImage(const std::vector<uint8_t>&, KittySizeRequest, KittySizeRequest, bool) override {}
};

void BM_KittyPngChunked(benchmark::State& state) {
    const std::string text = base64(makePng(1920, 1080));
    // A multiple of four, so no group of four base64 characters is split between two commands. The
    // image comes to 11,061,572 characters and 2,701 commands.
    const size_t chunkSize = 4096;
    std::vector<std::string> commands;
    for (size_t pos = 0; pos < text.size(); pos += chunkSize) {
        // The comparison includes equality, so a text that fills its last chunk exactly still ends
        // with m=0 and the transfer is closed.
        const bool last = pos + chunkSize >= text.size();
        // Only the first command says what is sent: transmit and display, PNG data, image and
        // placement ids, no replies. The later ones carry just the m key.
        std::string keys = pos == 0 ? "a=T,f=100,i=1,p=1,q=2," : "";
        commands.push_back(keys + (last ? "m=0;" : "m=1;") + text.substr(pos, chunkSize));
    }
    // Declared before kitty, which is built on it, and so destroyed after it. Both live through
    // all iterations, and the same ids are sent again each time.
    Host host;
    KittyGraphics kitty(host);
    for (auto _ : state) {
        for (const auto& c : commands)
            kitty.handleKittyGraphics(std::span(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
        benchmark::DoNotOptimize(kitty.state().imagesById.size());
    }
    // Counts the base64 text without the keys in front of each chunk.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["chunks"] = static_cast<double>(commands.size());
}
BENCHMARK(BM_KittyPngChunked)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
