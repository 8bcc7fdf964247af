/*
 * Checks the caches between text and atlas: GlyphStore, which rasterizes a glyph on its first
 * request and keeps its atlas region, and ShaperCache, which keeps shaped texts. A counting
 * texture stands in for the GPU, so a repeated rasterization shows as an extra upload. The store
 * tests follow two signals to the caller: atlasInvalidatedDuringBuild, which stays set until the
 * caller clears it, and rowCacheGeneration, which rises when rows built earlier are stale.
 */
#include <gtest/gtest.h>

#include "TessalyView/TextRendering.h"
#include "TessalyView/gpu/GlyphStore.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {
// Drops the pixels and counts calls through a pointer into its Device, so the Device must outlive
// every texture it made.
struct CountingTexture final : AtlasTexture {
    explicit CountingTexture(int* uploads) : uploads(uploads) {}
    void upload(int64_t, int64_t, int64_t, int64_t, const uint8_t*, int64_t) override { ++*uploads; }
    int* uploads;
};
struct Device final : AtlasDevice {
    std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat, int64_t) override {
        return std::make_unique<CountingTexture>(&uploads);
    }
    int64_t maxTextureSize() const override { return 16384; }
    int uploads = 0;
};

// Members are built in the order they are declared, and that order matters. ready runs app()
// before any font is loaded, and device comes before store because both atlases take their
// textures from it; it is also destroyed after them.
struct Store {
    bool ready = (app(), true);
    Device device;
    GlyphStore store;
    FacePtr face;
    Store(int64_t size, int64_t maxSize, double pixels)
        : store(GlyphAtlas::make(device, size, maxSize, GlyphAtlasFormat::grayscale),
                GlyphAtlas::make(device, size, maxSize, GlyphAtlasFormat::bgra)),
          face(FontSet::make(FontSpec{"DejaVu Sans Mono", 13}).normal->withSize(pixels)) {}
    // A character the face lacks becomes glyph 0, the font's missing-glyph shape.
    uint32_t glyph(char32_t c) { return face->glyph(c).value_or(0); }
};
}  // namespace

TEST(GlyphStore, AGlyphIsRasterizedOnceAndBlankOnesNever) {
    Store s(1024, 8192, 26);
    auto a = s.store.glyphEntry(*s.face, s.glyph(U'A'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->atlasKind, GlyphAtlasKind::grayscale);
    EXPECT_EQ(a->region.width, int64_t(a->width));
    int uploads = s.device.uploads;
    auto again = s.store.glyphEntry(*s.face, s.glyph(U'A'));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->region, a->region);
    EXPECT_EQ(s.device.uploads, uploads);

    // A blank glyph yields no entry and is not counted, so the cache still holds only the A.
    EXPECT_FALSE(s.store.glyphEntry(*s.face, s.glyph(U' ')));
    EXPECT_EQ(s.store.cachedGlyphCount(), 1u);

    // The same glyph of the same file at another size is another glyph.
    auto larger = s.face->withSize(40);
    // Glyph numbers belong to the font file, so the number found at 26 pixels is valid at 40. The
    // size therefore has to be part of the cache key.
    auto big = s.store.glyphEntry(*larger, s.glyph(U'A'));
    ASSERT_TRUE(big);
    EXPECT_GT(big->height, a->height);
    EXPECT_FALSE(s.store.atlasInvalidatedDuringBuild);
}

TEST(GlyphStore, AtlasGrowthStalesRowsAndAResetAlsoGlyphs) {
    // Capitals over 200 pixels tall: one fits in 256, four in 512.
    Store s(256, 512, 300);
    ASSERT_TRUE(s.store.glyphEntry(*s.face, s.glyph(U'M')));
    // The M fills the 256 atlas, so the W makes it double. Regions keep their pixel positions, but
    // rows already built are invalid because the atlas size has changed.
    ASSERT_TRUE(s.store.glyphEntry(*s.face, s.glyph(U'W')));
    EXPECT_EQ(s.store.atlas(GlyphAtlasKind::grayscale).size(), 512);
    EXPECT_TRUE(s.store.atlasInvalidatedDuringBuild);
    EXPECT_EQ(s.store.cachedGlyphCount(), 2u);  // growth keeps the regions
    uint64_t generation = s.store.rowCacheGeneration();

    // Cleared here so that the check after the loop sees the reset and not what the growth left
    // behind.
    s.store.atlasInvalidatedDuringBuild = false;
    for (char32_t c : U"HNBDEKXYZ") {
        // The range over a string literal includes its closing zero.
        if (!c) break;
        s.store.glyphEntry(*s.face, s.glyph(c));
        // Stops at once, because the next placement would clear didReset and add a second glyph to
        // the count.
        if (s.store.atlas(GlyphAtlasKind::grayscale).didReset()) break;
    }
    EXPECT_TRUE(s.store.atlas(GlyphAtlasKind::grayscale).didReset());
    EXPECT_EQ(s.store.cachedGlyphCount(), 1u) << "only the glyph placed after the reset";
    EXPECT_TRUE(s.store.atlasInvalidatedDuringBuild);
    EXPECT_GT(s.store.rowCacheGeneration(), generation);
}

TEST(GlyphStore, ToggledFontSmoothingDropsTheOldGlyphs) {
    Store s(1024, 8192, 26);
    ASSERT_TRUE(s.store.glyphEntry(*s.face, s.glyph(U'a')));
    s.store.setFontSmoothing(true);  // unchanged
    EXPECT_EQ(s.store.cachedGlyphCount(), 1u);
    EXPECT_FALSE(s.store.atlasInvalidatedDuringBuild);

    // Bitmaps drawn with the other setting are of no use, so the glyphs are dropped and rows built
    // from them must be built again.
    s.store.setFontSmoothing(false);
    EXPECT_EQ(s.store.cachedGlyphCount(), 0u);
    EXPECT_TRUE(s.store.atlasInvalidatedDuringBuild);
    auto redrawn = s.store.glyphEntry(*s.face, s.glyph(U'a'));
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(s.store.cachedGlyphCount(), 1u);
}

TEST(ShaperCache, KeepsTheNewest2048TextsFirstInFirstOut) {
    app();
    auto face = FontSet::make(FontSpec{"DejaVu Sans Mono", 13}).normal;
    auto attributes = std::make_shared<TextAttributes>();
    attributes->font = face;
    ShaperCache cache;
    EXPECT_FALSE(cache.shape(u"", attributes));
    auto first = cache.shape(u"w0", attributes);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->runs.size(), 1u);
    EXPECT_EQ(first->runs[0].glyphs.size(), 2u);
    // The digit repeats every ten texts, but the last character differs for each i, so these are
    // 2047 new texts. With "w0" they fill the cache exactly.
    for (int i = 1; i < 2048; ++i) cache.shape(u"w" + utf16(std::u32string(1, U'0' + char32_t(i % 10))) +
                                                    utf16(std::u32string(1, char32_t(0x4E00 + i))), attributes);
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_EQ(cache.shape(u"w0", attributes), first);  // a hit does not move it
    cache.shape(u"one more", attributes);
    EXPECT_EQ(cache.size(), 2048u);
    // "w0" was used a moment ago but is still the oldest entry, so it is the one that makes room.
    EXPECT_FALSE(cache.contains(face->serial(), u"w0"));
}
