// The geometry of box drawing, block elements and Powerline separators,
// checked pixel by pixel on a cell-sized image.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "TessalyView/ProceduralGlyphs.h"
#include "ViewTesting.h"

using namespace TessalyView;

namespace {

// Draws one box character into a W × H image at scale 1 and lists which
// pixels are inked, as rows of '#' and '.'.
QImage drawBox(uint32_t cp, int W, int H, int64_t base) {
    QImage image(W, H, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setTransform(QTransform(1, 0, 0, -1, 0, H));
    p.setRenderHint(QPainter::Antialiasing, false);
    BoxDrawingRenderer::draw(cp, p, QPointF(0, 0), QSizeF(W, H), 1, Qt::black, base);
    return image;
}

bool inked(const QImage& image, int x, int y) { return qRed(image.pixel(x, y)) < 128; }

// Whether exactly the pixels of the listed rectangles (x0, y0, x1, y1; y down) are inked.
void expectRects(const QImage& image, const std::vector<std::array<int, 4>>& rects) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            bool in = false;
            for (const auto& r : rects) in = in || (x >= r[0] && x < r[2] && y >= r[1] && y < r[3]);
            ASSERT_EQ(inked(image, x, y), in) << "pixel " << x << "," << y;
        }
}

}  // namespace

TEST(ProceduralGlyphs, BoxLinesFillTheirPixelBands) {
    TessalyViewTesting::app();
    // ┼ in a 20 × 40 cell with L = 1.
    expectRects(drawBox(0x253C, 20, 40, 1), {{9, 0, 10, 20}, {9, 19, 20, 20}, {9, 19, 10, 40}, {0, 19, 10, 20}});
    // ═ in a 31 × 57 cell with L = 3.
    expectRects(drawBox(0x2550, 31, 57, 3), {{14, 24, 31, 27}, {14, 30, 31, 33}, {0, 24, 17, 27}, {0, 30, 17, 33}});
    // ╗: inner strokes stop at the gap, outer ones run on.
    expectRects(drawBox(0x2557, 31, 57, 3), {{11, 30, 14, 57}, {0, 30, 14, 33}, {17, 24, 20, 57}, {0, 24, 20, 27}});
}

TEST(ProceduralGlyphs, DashesSplitTheCellEvenly) {
    TessalyViewTesting::app();
    // ┄ in a 20-pixel-wide cell with L = 2: gap 3, dashes [1,5), [8,12), [15,18).
    expectRects(drawBox(0x2504, 20, 40, 2), {{1, 19, 5, 21}, {8, 19, 12, 21}, {15, 19, 18, 21}});
    // Too narrow for dashes: one solid line.
    expectRects(drawBox(0x2504, 4, 40, 2), {{0, 19, 4, 21}});
    // ┆ in an 80-pixel-high cell: dashes at rows [0,23), [27,50), [54,76).
    expectRects(drawBox(0x2506, 20, 80, 2), {{9, 0, 11, 23}, {9, 27, 11, 50}, {9, 54, 11, 76}});
}

TEST(ProceduralGlyphs, ATinyCellStaysInside) {
    TessalyViewTesting::app();
    for (uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        QImage image(3, 3, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setTransform(QTransform(1, 0, 0, -1, 0, 3));
        BoxDrawingRenderer::draw(cp, p, QPointF(1, 1), QSizeF(1, 1), 1, Qt::black, 1);
        p.end();
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                if (x != 1 || y != 1) {
                    EXPECT_FALSE(inked(image, x, y)) << std::hex << cp << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(ProceduralGlyphs, BlockRectanglesSnapOutwardsToDevicePixels) {
    const BlockElementRect lowerHalf{0, 8, 4, 8, BlockAlpha::full};
    const QRectF r = lowerHalf.rect(0, 17.3, 8.5, 17.3, 2, true);
    for (double v : {r.left(), r.top(), r.right(), r.bottom()}) EXPECT_DOUBLE_EQ(v * 2, std::round(v * 2)) << v;
    EXPECT_LE(r.top(), 0.0);
    EXPECT_GE(r.bottom(), 17.3 / 2);
    ASSERT_NE(BlockElementMapping::rects(0x2591), nullptr);
    EXPECT_EQ(BlockElementMapping::rects(0x2591)->front().alpha, BlockAlpha::light);
    EXPECT_EQ(BlockElementMapping::rects(0x25A0), nullptr);
    EXPECT_DOUBLE_EQ(blockAlphaValue(BlockAlpha::medium), 0.5);
}

TEST(ProceduralGlyphs, PowerlineKnowsExactlyTheFourSolidSeparators) {
    for (uint32_t cp : {0xE0B0u, 0xE0B2u, 0xE0B4u, 0xE0B6u}) EXPECT_TRUE(PowerlineRenderer::glyph(cp).has_value());
    for (uint32_t cp : {0xE0B1u, 0xE0B3u, 0xE0B5u, 0x41u}) EXPECT_FALSE(PowerlineRenderer::glyph(cp).has_value());
    EXPECT_TRUE(PowerlineRenderer::glyph(0xE0B4)->rounded);
    EXPECT_FALSE(PowerlineRenderer::glyph(0xE0B2)->pointsRight);
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B0, QRectF(10, 0, 8, 16)), QRectF(9, 0, 1, 16));
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B6, QRectF(10, 0, 8, 16)), QRectF(18, 0, 1, 16));
}
