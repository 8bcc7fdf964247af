#include <gtest/gtest.h>

#include "TessalyView/TextRendering.h"
#include "TessalyView/gpu/GlyphRasterizer.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {
// Sum of alpha in each bitmap row, top row first.
std::vector<int> rowInk(const GlyphBitmap& b) {
    std::vector<int> ink(size_t(b.height), 0);
    for (int64_t y = 0; y < b.height; ++y)
        for (int64_t x = 0; x < b.width; ++x) ink[size_t(y)] += b.pixels[size_t((y * b.width + x) * 4 + 3)];
    return ink;
}
}  // namespace

TEST(GlyphRasterizer, DrawsTheGlyphBoxUprightInWhite) {
    app();
    const FontSet fonts = FontSet::make(FontSpec{"DejaVu Sans Mono", 13});
    ASSERT_TRUE(fonts.normal);
    auto face = fonts.normal->withSize(13 * 2);
    GlyphRasterizer rasterizer;

    auto t = face->glyph(U'T');
    ASSERT_TRUE(t);
    auto bitmap = rasterizer.rasterize(*face, *t);
    ASSERT_TRUE(bitmap);
    EXPECT_FALSE(bitmap->isColor);
    EXPECT_EQ(bitmap->pixels.size(), size_t(bitmap->width * bitmap->height * 4));
    EXPECT_EQ(bitmap->bearingY, 0);  // T stands on the baseline
    auto ink = rowInk(*bitmap);
    EXPECT_GT(ink.front(), 3 * ink.back()) << "the bar of the T is in the first row";
    for (int v : ink) EXPECT_GT(v, 0);  // the box is tight: no blank rows

    // "g" reaches below the baseline.
    auto g = rasterizer.rasterize(*face, *face->glyph(U'g'));
    ASSERT_TRUE(g);
    EXPECT_LT(g->bearingY, 0);

    // A space has no ink and gets no bitmap.
    EXPECT_FALSE(rasterizer.rasterize(*face, *face->glyph(U' ')));
}
