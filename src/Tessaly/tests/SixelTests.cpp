// Sixel decoding: colour registers, bands, repeats, transparency, streams
// made by img2sixel, the DCS q road to the delegate, and hostile strings.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "Tessaly/graphics/SixelDecoder.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

using RGBA = std::array<int, 4>;

const std::vector<ColorRef>& palette() {
    static const auto colors = Color::generateXtermPalette(Color::defaultInstalledColors());
    return colors;
}

SixelBitmap decode(std::string_view data) {
    return SixelDecoder::decode({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, palette());
}

RGBA pixel(const SixelBitmap& b, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * b.width + x) * 4;
    return {b.pixels[at], b.pixels[at + 1], b.pixels[at + 2], b.pixels[at + 3]};
}

RGBA paletteColor(const std::vector<ColorRef>& colors, size_t index) {
    return {colors[index]->red >> 8, colors[index]->green >> 8, colors[index]->blue >> 8, 255};
}

struct Image {
    std::vector<uint8_t> pixels;
    int width;
    int height;
};

class ImageHost : public RecordingDelegate {
public:
    std::vector<Image> images;
    void createImageFromBitmap(Terminal&, std::vector<uint8_t>& bytes, int width, int height) override {
        images.push_back({std::move(bytes), width, height});
    }
};

struct Fixture : BasicFixture<ImageHost> {
    explicit Fixture(TerminalOptions o = sized(20, 5)) : BasicFixture(std::move(o)) {}
};

constexpr RGBA transparent{0, 0, 0, 0};

}  // namespace

TEST(Sixel, RegistersDefinedInRgbOrHlsOrLeftToThePalette) {
    struct Case {
        std::string data;
        RGBA color;
    } cases[] = {
        {"#1;2;100;0;0#1~", {255, 0, 0, 255}},
        {"#1;2;50;50;50#1~", {127, 127, 127, 255}},
        {"#1;1;120;50;100#1~", {255, 0, 0, 255}},
        {"#1;1;0;50;100#1~", {0, 0, 255, 255}},
        {"#1;1;240;50;100#1~", {0, 255, 0, 255}},
        {"#1;1;0;40;0#1~", {102, 102, 102, 255}},
        {"#1;1;60;50;100#1~", {255, 0, 255, 255}},
        {"#1;1;180;25;50#1~", {94, 94, 30, 255}},  // channels truncated: 37, 37, 12 %
        // Out of range numbers are clamped; numbers after the fifth ignored.
        {"#1;2;99999999999999999999999;0;250#1~", {255, 0, 255, 255}},
        {"#1;1;9999;50;100#1~", {0, 0, 255, 255}},
        {"#1;2;0;100;0;7;7;7#1~", {0, 255, 0, 255}},
        // A later definition replaces the earlier one.
        {"#1;2;100;0;0#1;2;0;0;100#1~", {0, 0, 255, 255}},
        // Selected but never defined: the palette colour, or transparent.
        {"#9~", paletteColor(palette(), 9)},
        {"#1;2;100#1~", paletteColor(palette(), 1)},
        {"#1;3;100;0;0#1~", paletteColor(palette(), 1)},
        {"#255~", paletteColor(palette(), 255)},
        {"#256~", transparent},
        {"#300~", transparent},
        {"#99999999999999999999999999~", transparent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        SixelBitmap b = decode(c.data);
        ASSERT_EQ(b.width, 1);
        ASSERT_EQ(b.height, 6);
        for (int y = 0; y < 6; ++y) EXPECT_EQ(pixel(b, 0, y), c.color) << "row " << y;
    }
}

TEST(Sixel, SizeComesFromTheSixelDataAlone) {
    struct Case {
        std::string data;
        int width, height;
    } cases[] = {
        {"#0;2;100;0;0#0!3~-", 3, 6},
        {"\"1;1;300;200#0~", 1, 6},             // raster attributes never size the image
        {"\"1;1;300;200~~~~", 0, 0},            // nothing without a '#'
        {"", 0, 0},
        {"#0@", 1, 1},                          // bit 0 is the top of the band
        {"#0E", 1, 3},
        {"#0!5?", 5, 0},                        // '?' widens without painting
        {"#0!0~", 0, 0},                        // a repeat of 0 paints and moves nothing
        {"#0!0~~", 1, 6},
        {"#0~-~", 1, 12},
        {"#0~~-~", 2, 12},
        {"#0~$~~", 2, 6},
        {"#0~\r\n ~", 2, 6},                    // line ends and spaces are ignored
        {"#0!3-~", 3, 12},                      // the repeat waits for the next sixel byte
        {"#0!3#1~", 1, 6},                      // but not past a colour introducer
        {"#0! ~~", 2, 6},                       // '!' without digits is ignored
        {"#0~#~~~", 1, 6},                      // '#' without a number ends the image
        {"#0~#;;5~~", 1, 6},
        {"#0~#;5~~", 3, 6},                     // a leading ';' is stepped over
        {"#0~#", 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        SixelBitmap b = decode(c.data);
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.height, c.height);
        EXPECT_EQ(b.pixels.size(), static_cast<size_t>(c.width) * c.height * 4);
    }
}

TEST(Sixel, PaintsBandsBitsAndOverdrawsAfterCarriageReturn) {
    const RGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};

    // Bits 1 and 2 only: the top row of the band stays transparent.
    SixelBitmap bits = decode("#1;2;100;0;0#1E");
    ASSERT_EQ(bits.height, 3);
    EXPECT_EQ(pixel(bits, 0, 0), transparent);
    EXPECT_EQ(pixel(bits, 0, 1), red);
    EXPECT_EQ(pixel(bits, 0, 2), red);

    // '$' returns to column 0; the later colour wins where both paint.
    SixelBitmap over = decode("#1;2;100;0;0#2;2;0;0;100#1~~~$#2~!0~@");
    ASSERT_EQ(over.width, 3);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(pixel(over, 0, y), blue);
    EXPECT_EQ(pixel(over, 1, 0), blue);
    EXPECT_EQ(pixel(over, 1, 1), red);
    EXPECT_EQ(pixel(over, 2, 0), red);

    // '-' starts the next band six rows down; unpainted pixels are clear.
    SixelBitmap bands = decode("#1;2;0;100;0#1?@-!2_");
    ASSERT_EQ(bands.width, 2);
    ASSERT_EQ(bands.height, 12);
    EXPECT_EQ(pixel(bands, 0, 0), transparent);
    EXPECT_EQ(pixel(bands, 1, 0), green);
    EXPECT_EQ(pixel(bands, 1, 1), transparent);
    EXPECT_EQ(pixel(bands, 0, 11), green);
    EXPECT_EQ(pixel(bands, 1, 11), green);
    EXPECT_EQ(pixel(bands, 1, 10), transparent);
}

TEST(Sixel, StreamsFromImg2sixelDecodeToTheirPicture) {
    // The picture of make-fixtures.py: stripes five wide and four high.
    const std::array<RGBA, 6> source = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                         {255, 255, 0, 255}, {255, 255, 255, 255}, {128, 64, 192, 255}}};
    auto expected = [&](int x, int y) { return source[(x / 5 + y / 4) % 6]; };
    struct Case {
        const char* file;
        int tolerance;  // img2sixel writes its palette in rounded percentages
    } cases[] = {{"sixel/stripes.six", 8}, {"sixel/stripes-15bit.six", 8}};
    for (const auto& c : cases) {
        const std::string stream = readFile(fixturePath(c.file));
        ASSERT_FALSE(stream.empty()) << c.file;
        for (Split split : {Split::whole, Split::randomChunks}) {
            SCOPED_TRACE(c.file);
            Fixture f;
            feedSplit(f.t, stream, split);
            ASSERT_EQ(f.host.images.size(), 1u);
            const Image& image = f.host.images[0];
            ASSERT_EQ(image.width, 23);
            ASSERT_EQ(image.height, 13);
            ASSERT_EQ(image.pixels.size(), 23u * 13 * 4);
            int mismatches = 0;
            for (int y = 0; y < 13; ++y)
                for (int x = 0; x < 23; ++x) {
                    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 23 + x) * 4];
                    const RGBA want = expected(x, y);
                    for (int k = 0; k < 4; ++k)
                        if (std::abs(p[k] - want[k]) > c.tolerance) ++mismatches;
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(Sixel, DcsQStringReachesTheDelegateWithAFreshPalette) {
    Fixture f;
    f.t.feed("ab\x1bP0;1;0q\"1;1;3;6#5;2;100;0;0#5!3~-\x1b\\");
    ASSERT_EQ(f.host.images.size(), 1u);
    EXPECT_EQ(f.host.images[0].width, 3);
    EXPECT_EQ(f.host.images[0].height, 6);
    EXPECT_EQ(f.host.images[0].pixels[0], 255);

    // Registers do not carry over; undefined ones take the terminal's palette.
    f.t.feed("\x1bPq#5~\x1b\\");
    ASSERT_EQ(f.host.images.size(), 2u);
    const Image& second = f.host.images[1];
    const RGBA want = paletteColor(f.t.defaultAnsiColors(), 5);
    EXPECT_EQ((RGBA{second.pixels[0], second.pixels[1], second.pixels[2], second.pixels[3]}), want);

    // Other DCS strings, and a Sixel string cancelled before its end, give
    // no image; the text around them still prints.
    f.t.feed("\x1bP+q#0~\x1b\\\x1bPq#0~~\x1a" "cd\x1bPq#0~\x19");
    EXPECT_EQ(f.host.images.size(), 2u);
    EXPECT_EQ(rowText(f.t, 0), "abcd");

    // An empty string still hands over its 0 × 0 image.
    f.t.feed("\x1bPq\x1b\\");
    ASSERT_EQ(f.host.images.size(), 3u);
    EXPECT_EQ(f.host.images[2].width, 0);

    f.t.setDelegate(nullptr);
    f.t.feed("\x1bPq#0~\x1b\\");  // no host: the image is dropped
    EXPECT_EQ(f.host.images.size(), 3u);
}

TEST(Sixel, HostileSizesAreClippedToTheImageCap) {
    constexpr int cap = static_cast<int>(SixelDecoder::maximumSide);
    std::string tall = "#0;2;100;0;0#0";
    for (int i = 0; i < 1700; ++i) tall += "~-";  // 10200 rows
    std::string manyNumbers = "#1;2;0;0;100";
    for (int i = 0; i < 100000; ++i) manyNumbers += ";5";
    manyNumbers += "#1~";
    struct Case {
        std::string data;
        int width, height;
        std::vector<std::pair<int, int>> painted;
    } cases[] = {
        {"\"1;1;4000000000;4000000000#0;2;100;0;0#0~", 1, 6, {{0, 0}}},
        {"#0;2;100;0;0#0!99999999999999999999999999~", cap, 6, {{0, 0}, {cap - 1, 5}}},
        {"#0;2;100;0;0#0!9999~!9999~$!99999~-!40000?", cap, 6, {{cap - 1, 0}}},
        {tall, 1, cap, {{0, 0}, {0, cap - 1}}},
        {manyNumbers, 1, 6, {{0, 5}}},
        // Cut short: an unfinished definition defines nothing, a dangling
        // repeat paints nothing.
        {"#0;2;100", 0, 0, {}},
        {"#0;2;100;0;0#0!", 0, 0, {}},
        {"#0;2;100;0;0#0!12", 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 60));
        SixelBitmap b = decode(c.data);
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.height, c.height);
        EXPECT_EQ(b.pixels.size(), static_cast<size_t>(b.width) * b.height * 4);
        for (auto [x, y] : c.painted) EXPECT_EQ(pixel(b, x, y)[3], 255) << x << "," << y;
    }
}

TEST(Sixel, EndlessOverdrawStopsPaintingButModestOverdrawPaintsThrough) {
    auto overdrawn = [](int width, int passes) {
        std::string data = "#1;2;100;0;0#2;2;0;0;100#1";
        for (int i = 0; i < passes; ++i) data += "!" + std::to_string(width) + "~$";
        return decode(data + "#2~");
    };
    SixelBitmap modest = overdrawn(100, 15);
    EXPECT_EQ(pixel(modest, 0, 0), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(pixel(modest, 99, 5), (RGBA{255, 0, 0, 255}));

    // Each pass repaints 60000 pixels; a few megabytes of this would take
    // minutes. Painting gives up, the bitmap keeps what was painted.
    SixelBitmap endless = overdrawn(10000, 200000);
    ASSERT_EQ(endless.width, 10000);
    ASSERT_EQ(endless.height, 6);
    EXPECT_EQ(pixel(endless, 0, 0), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(pixel(endless, 9999, 5), (RGBA{255, 0, 0, 255}));
}
