/*
 * Drives the glyph atlas with a fake device whose textures keep every uploaded pixel, and checks
 * its packing, writing, growth and emptying. Tests that put glyphs in go through place, which
 * reserves a region, writes a patterned bitmap and then requires the current texture to equal the
 * atlas's CPU bytes. An upload left out after a growth or a reset therefore shows up at the next
 * placement. Expected coordinates come from packing on shelves with a one-pixel border, so a w × h
 * glyph takes w + 2 by h + 2. Calls on one atlas depend on their order, since each placement moves
 * the cursor for the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TessalyView/gpu/GlyphAtlas.h"
#include "VelmarPlatform/SystemLog.h"

using namespace TessalyView;

namespace {

// A texture that keeps what was uploaded, to compare with the atlas's CPU copy.
struct FakeTexture final : AtlasTexture {
    FakeTexture(int64_t size, int bpp) : size(size), bpp(bpp), pixels(static_cast<size_t>(size * size * bpp), 0) {}
    // Copies the rectangle row by row; src points at its first pixel, and rowLength is the
    // distance between source rows in pixels, not bytes. A failed ASSERT returns from this
    // function before the copy, so a rectangle outside the texture is reported instead of written
    // past the buffer.
    void upload(int64_t x, int64_t y, int64_t w, int64_t h, const uint8_t* src, int64_t rowLength) override {
        ASSERT_GE(x, 0);
        ASSERT_GE(y, 0);
        ASSERT_LE(x + w, size);
        ASSERT_LE(y + h, size);
        for (int64_t r = 0; r < h; ++r)
            std::memcpy(&pixels[static_cast<size_t>(((y + r) * size + x) * bpp)], src + r * rowLength * bpp,
                        static_cast<size_t>(w * bpp));
        uploadedArea += w * h;
    }
    int64_t size;
    int bpp;
    std::vector<uint8_t> pixels;
    int64_t uploadedArea = 0;
};

struct FakeDevice final : AtlasDevice {
    std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat format, int64_t size) override {
        // Fails only from a given size upwards, so an atlas can be made at 256 and then be refused
        // its growth to 512.
        if (failFrom && size >= *failFrom) return nullptr;
        auto t = std::make_unique<FakeTexture>(size, format == GlyphAtlasFormat::bgra ? 4 : 1);
        last = t.get();
        return t;
    }
    int64_t maxTextureSize() const override { return maxTexture; }
    std::optional<int64_t> failFrom;
    int64_t maxTexture = 16384;
    FakeTexture* last = nullptr;
};

// The cast holds only for atlases made with FakeDevice. Ask again after each step that may grow
// the atlas, because growth can replace the texture.
const FakeTexture& textureOf(const GlyphAtlas& a) { return static_cast<const FakeTexture&>(a.texture()); }

// A bitmap of w × h BGRA pixels whose alpha is a distinct value per pixel.
std::vector<uint8_t> bitmap(int64_t w, int64_t h, uint8_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w * h * 4));
    for (int64_t i = 0; i < w * h; ++i) {
        // The value wraps at 256. As 7 is odd, it repeats only after 256 pixels, which keeps the
        // small bitmaps that are checked byte by byte free of duplicates.
        uint8_t v = static_cast<uint8_t>(seed + i * 7);
        p[i * 4 + 0] = v;
        p[i * 4 + 1] = static_cast<uint8_t>(v + 1);
        p[i * 4 + 2] = static_cast<uint8_t>(v + 2);
        p[i * 4 + 3] = static_cast<uint8_t>(v + 3);
    }
    return p;
}

// Indexes one byte per pixel, so it reads grayscale atlases only.
uint8_t at(const GlyphAtlas& a, int64_t x, int64_t y) { return a.data()[static_cast<size_t>(y * a.size() + x)]; }

AtlasRegion place(GlyphAtlas& a, int64_t w, int64_t h, uint8_t seed = 1) {
    auto r = a.ensureRegion(w, h);
    EXPECT_TRUE(r);
    // ASSERT_TRUE needs a function returning void, so a refused region is recorded by EXPECT and
    // answered with an empty region, before *r is read.
    if (!r) return {};
    auto px = bitmap(w, h, seed);
    a.write(*r, px.data(), w, h);
    EXPECT_EQ(textureOf(a).pixels, a.data());
    return *r;
}

}  // namespace

TEST(GlyphAtlas, RecommendedMaxSize) {
    struct Case {
        const char* env;
        GlyphAtlasFormat format;
        int64_t deviceMax;
        int64_t expected;
    };
    // Numbers are clamped between 256 and the smaller of 16384 and the device's limit, so "-5"
    // gives 256. Text that is not a plain number, or too long for one, falls back to the format's
    // default: 8192 for grayscale, 4096 for bgra. A leading plus is accepted, a leading space is
    // not.
    const std::vector<Case> cases{
        {"100", GlyphAtlasFormat::grayscale, 16384, 256},
        {"20000", GlyphAtlasFormat::grayscale, 16384, 16384},
        {"20000", GlyphAtlasFormat::bgra, 8192, 8192},
        {"20000", GlyphAtlasFormat::grayscale, 4096, 4096},  // never above what the device takes
        {"+512", GlyphAtlasFormat::bgra, 16384, 512},
        {"-5", GlyphAtlasFormat::bgra, 16384, 256},
        {"letters", GlyphAtlasFormat::grayscale, 16384, 8192},
        {"", GlyphAtlasFormat::bgra, 16384, 4096},
        {" 512", GlyphAtlasFormat::grayscale, 16384, 8192},
        {"99999999999999999999", GlyphAtlasFormat::bgra, 16384, 4096},
        {nullptr, GlyphAtlasFormat::grayscale, 16384, 8192},
        {nullptr, GlyphAtlasFormat::bgra, 16384, 4096},
    };
    for (const auto& c : cases) {
        FakeDevice d;
        d.maxTexture = c.deviceMax;
        EXPECT_EQ(GlyphAtlas::recommendedMaxSize(d, c.format, c.env), c.expected) << (c.env ? c.env : "unset");
    }
}

TEST(GlyphAtlas, ConstructionClampsItsSize) {
    FakeDevice d;
    auto a = GlyphAtlas::make(d, 1024, 512, GlyphAtlasFormat::grayscale);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 512);
    // A maximum of 100 is raised to 256 first, and the requested 1024 is then cut down to that.
    auto b = GlyphAtlas::make(d, 1024, 100, GlyphAtlasFormat::bgra);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), 256);
    EXPECT_EQ(b->maxSize(), 256);
    EXPECT_EQ(b->data().size(), 256u * 256u * 4u);
    // Now every allocation is refused, and make has to return nothing rather than an atlas without
    // a texture.
    d.failFrom = 1;
    EXPECT_FALSE(GlyphAtlas::make(d, 1024, 8192, GlyphAtlasFormat::grayscale));
}

TEST(GlyphAtlas, WritesUpsideDownWithARepeatedBorder) {
    FakeDevice d;
    auto a = GlyphAtlas::make(d, 256, 256, GlyphAtlasFormat::grayscale);
    // A 1 × 1 glyph fills the 3 × 3 block around it with its one pixel.
    auto one = place(*a, 1, 1, 40);
    EXPECT_EQ(one, (AtlasRegion{1, 1, 1, 1}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(at(*a, x, y), 43) << x << "," << y;

    // Region row 0 holds the bitmap's last row; grayscale takes the alpha byte.
    auto r = place(*a, 3, 2, 10);
    EXPECT_EQ(r, (AtlasRegion{4, 1, 3, 2}));
    auto px = bitmap(3, 2, 10);
    for (int c = 0; c < 3; ++c) {
        // Bitmap row 1 starts at pixel 3, so region row 0 begins with that pixel's alpha, 10 + 3 *
        // 7 + 3 = 34, and region row 1 begins with pixel 0's alpha, 13.
        EXPECT_EQ(at(*a, r.x + c, r.y), px[(3 + c) * 4 + 3]);
        EXPECT_EQ(at(*a, r.x + c, r.y + 1), px[c * 4 + 3]);
    }
    // The border repeats the edges, corners included.
    EXPECT_EQ(at(*a, r.x - 1, r.y - 1), at(*a, r.x, r.y));
    EXPECT_EQ(at(*a, r.x + 3, r.y + 2), at(*a, r.x + 2, r.y + 1));
    EXPECT_EQ(at(*a, r.x + 1, r.y - 1), at(*a, r.x + 1, r.y));
    // Only the padded rectangle went up, never the whole texture.
    EXPECT_EQ(textureOf(*a).uploadedArea, 9 + 5 * 4);

    // The colour atlas copies the four bytes unchanged.
    auto c = GlyphAtlas::make(d, 256, 256, GlyphAtlasFormat::bgra);
    // A single row reads the same upside down, so the two pixels can be compared as one run of 8
    // bytes.
    auto cr = place(*c, 2, 1, 90);
    auto cpx = bitmap(2, 1, 90);
    EXPECT_EQ(0, std::memcmp(&c->data()[static_cast<size_t>((cr.y * 256 + cr.x) * 4)], cpx.data(), 8));
}

TEST(GlyphAtlas, EmptySizeGivesNothingAndClearsTheResetFlag) {
    FakeDevice d;
    auto a = GlyphAtlas::make(d, 256, 256, GlyphAtlasFormat::grayscale);
    // With its border this takes 252 of the 256 columns and rows, so a second one fits neither
    // beside nor below it.
    place(*a, 250, 250);
    place(*a, 250, 250);  // does not fit: empties the atlas
    EXPECT_TRUE(a->didReset());
    // Even a request that reserves nothing clears the flag, so didReset speaks only of the latest
    // ensureRegion call and must be read before the next one.
    EXPECT_FALSE(a->ensureRegion(0, 10));
    EXPECT_FALSE(a->didReset());
    EXPECT_EQ(place(*a, 2, 2), (AtlasRegion{253, 1, 2, 2}));  // the cursor did not move
}

TEST(GlyphAtlas, GrowthKeepsEveryRegion) {
    FakeDevice d;
    VelmarPlatform::LogCapture log;
    auto a = GlyphAtlas::make(d, 1024, 4096, GlyphAtlasFormat::grayscale);
    // Takes 12 × 1000 with its border and leaves the cursor at column 12. The next glyph is 1013
    // wide with its border, and 12 + 1013 = 1025 passes the edge at 1024.
    auto tall = place(*a, 10, 998, 3);
    auto flat = place(*a, 1011, 1, 5);  // opens the shelf at row 1000
    EXPECT_EQ(flat, (AtlasRegion{1, 1001, 1011, 1}));
    std::vector<uint8_t> before = a->data();

    // 30 high does not fit under row 1024: the atlas doubles and the glyph
    // stays on the shelf it started.
    auto r = place(*a, 5, 30, 7);
    // The flat glyph left the cursor at column 1013. Across, 1013 + 7 = 1020 still fits; down,
    // 1000 + 32 = 1032 does not, so height alone forces the growth.
    EXPECT_EQ(a->size(), 2048);
    EXPECT_FALSE(a->didReset());
    EXPECT_EQ(r, (AtlasRegion{1014, 1001, 5, 30}));
    // Compares everything but the part of the second shelf from column 1013 on, where the new
    // glyph's border starts. The old rows are 1024 wide and the new ones 2048, so a copy that kept
    // the old row length would fail here from row 1.
    for (int64_t y = 0; y < 1024; ++y)
        for (int64_t x = 0; x < (y < 1000 ? 1024 : 1013); ++x)
            ASSERT_EQ(at(*a, x, y), before[static_cast<size_t>(y * 1024 + x)]) << x << "," << y;
    EXPECT_EQ(tall, (AtlasRegion{1, 1, 10, 998}));
    EXPECT_TRUE(log.contains("glyph atlas (grayscale) grow: 1024 -> 2048"));
}

TEST(GlyphAtlas, AtItsLargestSizeItEmptiesItselfAndLogsOnce) {
    FakeDevice d;
    VelmarPlatform::LogCapture log;
    auto a = GlyphAtlas::make(d, 256, 256, GlyphAtlasFormat::bgra);
    place(*a, 200, 200);
    auto r = place(*a, 200, 200);
    EXPECT_TRUE(a->didReset());
    EXPECT_EQ(r, (AtlasRegion{1, 1, 200, 200}));
    // Empties the atlas a second time, yet the log still holds one line.
    place(*a, 200, 200);
    auto lines = log.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, "MetalAtlas");
    EXPECT_EQ(lines[0].level, VelmarPlatform::LogLevel::error);
    EXPECT_EQ(lines[0].message, "glyph atlas (bgra) reset at size 256: glyph working set exceeds capacity");
    // A glyph larger than the largest atlas never fits and is not logged.
    EXPECT_FALSE(a->ensureRegion(255, 10));
    // With its border the glyph is 257 wide, so emptying a 256 atlas would not make room for it.
    EXPECT_EQ(log.entries().size(), 1u);
}

TEST(GlyphAtlas, AFailedGrowthEmptiesInstead) {
    FakeDevice d;
    VelmarPlatform::LogCapture log;
    auto a = GlyphAtlas::make(d, 256, 1024, GlyphAtlasFormat::grayscale);
    place(*a, 200, 200);
    // Set only after the atlas exists, so the 256 texture is there and just the doubling is
    // refused. The glyph must still get a place, in the emptied atlas of the old size.
    d.failFrom = 512;
    auto r = place(*a, 200, 200);
    EXPECT_EQ(a->size(), 256);
    EXPECT_TRUE(a->didReset());
    EXPECT_EQ(r, (AtlasRegion{1, 1, 200, 200}));
    EXPECT_TRUE(log.contains("glyph atlas (grayscale) grow to 512 failed: texture allocation"));
}

TEST(GlyphAtlas, AFrozenAtlasSkipsWithOneFaultLine) {
    FakeDevice d;
    VelmarPlatform::LogCapture log;
    auto a = GlyphAtlas::make(d, 256, 1024, GlyphAtlasFormat::grayscale);
    place(*a, 200, 200);
    // While frozen the atlas may neither grow nor empty itself, so regions already handed out stay
    // valid. Glyphs that fit are still placed; others get nothing, and two refusals give one log
    // line.
    a->frozen = true;
    EXPECT_EQ(place(*a, 10, 10), (AtlasRegion{203, 1, 10, 10}));  // still fits on the shelf
    EXPECT_FALSE(a->ensureRegion(200, 200));
    EXPECT_FALSE(a->ensureRegion(200, 200));
    EXPECT_EQ(a->size(), 256);
    EXPECT_FALSE(a->didReset());
    auto lines = log.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, VelmarPlatform::LogLevel::fault);
    EXPECT_EQ(lines[0].message, "glyph atlas (grayscale) frozen and full; glyphs will be skipped this frame");
    a->frozen = false;
    // The same request that was refused twice now doubles the atlas, so freezing leaves no lasting
    // effect.
    place(*a, 200, 200);
    EXPECT_EQ(a->size(), 512);
}
