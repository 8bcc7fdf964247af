// The six programs drawing real records on llvmpipe, read back pixel by pixel.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>

#include <array>

#include "GlTarget.h"
#include "TessalyView/gpu/GlDevice.h"

using namespace TessalyView;
using TessalyViewGpuTesting::Target;

namespace {

// Makes a GL buffer holding the records' raw bytes, so a record's memory layout must be the one
// the pipeline reads. The buffer is requested at the pool's bucket length for that byte count, and
// only the records are written into it.
template <typename Record>
std::shared_ptr<GlBuffer> upload(GlDevice& d, const std::vector<Record>& records) {
    auto buffer = std::static_pointer_cast<GlBuffer>(d.makeBuffer(BufferPool::bucketLength(records.size() * sizeof(Record))));
    buffer->write(std::as_bytes(std::span(records)));
    return buffer;
}

using Pixel = std::array<uint8_t, 4>;
const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255}, green{0, 255, 0, 255};

}  // namespace

// Draws in three layers, each over the last: two backgrounds, a glyph, then cursor triangles.
// Positions count upwards from the bottom row, as the pixels read back do.
TEST(GlEncoder, CellsGlyphsAndVerticesLandWhereTheirRecordsSay) {
    auto device = GlDevice::shared();
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 core context on " << QGuiApplication::platformName().toStdString();
    ASSERT_TRUE(device->makeCurrent());
    auto pipelines = GlPipelines::make(device);
    ASSERT_TRUE(pipelines) << pipelines.error().description();

    // A 4 × 4 glyph inked in its top two rows only: drawn upright, the ink is
    // in the quad's upper half.
    auto atlas = GlyphAtlas::make(*device, 256, 256, GlyphAtlasFormat::grayscale);
    ASSERT_TRUE(atlas);
    std::vector<uint8_t> glyph(4 * 4 * 4, 0);
    // The first eight pixels are rows 0 and 1 of the glyph, with every channel at 255 for full
    // coverage.
    for (int i = 0; i < 8; ++i) glyph[i * 4 + 0] = glyph[i * 4 + 1] = glyph[i * 4 + 2] = glyph[i * 4 + 3] = 255;
    auto region = atlas->ensureRegion(4, 4);
    ASSERT_TRUE(region);
    atlas->write(*region, glyph.data(), 4, 4);
    const float s = float(atlas->size());

    Target target(*device, 40, 20);
    ASSERT_TRUE(target.complete());
    GlEncoder encoder(*device, **pipelines);
    ASSERT_TRUE(encoder.valid());
    // The clear colour is black, which no expected pixel is, so a gap between the two backgrounds
    // would fail.
    encoder.begin(40, 20, {0, 0, 0, 1});

    auto backgrounds = upload(*device, std::vector<ColorCell>{{{0, 0}, {20, 20}, {1, 0, 0, 1}},
                                                              {{20, 0}, {20, 20}, {0, 0, 1, 1}}});
    encoder.drawCells((*pipelines)->cellColor, *backgrounds, 2);
    // Texture positions are fractions of the atlas side: 4 pixels of 256 are 0.015625.
    auto text = upload(*device, std::vector<TextCell>{{{8, 4},
                                                       {4, 4},
                                                       {float(region->x) / s, float(region->y) / s},
                                                       {4 / s, 4 / s},
                                                       {1, 1, 1, 1}}});
    encoder.drawCells((*pipelines)->cellTextGray, *text,
                      1, static_cast<const GlAtlasTexture&>(atlas->texture()).id());
    // Two triangles of a block cursor, one vertex per record.
    std::vector<ColorVertex> cursor;
    // The triangles share the diagonal from (34, 10) to (30, 14) and together fill a 4 × 4 square.
    for (auto [x, y] : std::vector<std::pair<float, float>>{{30, 10}, {34, 10}, {30, 14}, {34, 10}, {34, 14}, {30, 14}})
        cursor.push_back({{x, y}, {}, {0, 1, 0, 1}});
    auto cursorBuffer = upload(*device, cursor);
    encoder.drawVertices((*pipelines)->color, *cursorBuffer, cursor.size());
    EXPECT_EQ(device->gl().glGetError(), GLenum(GL_NO_ERROR));

    // Reads the framebuffer that is bound, which is still the target from its construction.
    auto px = target.pixels();
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y * 40 + x)]; };  // y up
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            Pixel expected = x < 20 ? red : blue;
            // The glyph's quad covers y 4 to 7 and its inked top half is y 6 and 7; below that the
            // red background must show through.
            if (x >= 8 && x < 12 && y >= 6 && y < 8) expected = white;
            if (x >= 30 && x < 34 && y >= 10 && y < 14) expected = green;
            ASSERT_EQ(at(x, y), expected) << "at " << x << "," << y;
        }
}
