// The composition overlay: one cell per character, a band per line.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "TessalyView/DictationOverlayTextView.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

TEST(DictationOverlay, LinesWrapFromTheCaretAndEachGetsAFullWidthBand) {
    app();
    const FontSet fonts = FontSet::make(FontSpec{});
    DictationOverlayTextView overlay;
    overlay.overlayBackgroundColor = Qt::blue;
    // A container 10 cells wide whose first line starts 6 cells in: four
    // characters on the first line, the rest from the left edge.
    overlay.setComposition("abcdefgh", fonts.normal, Qt::white, 8, 16, 80, 48);
    ASSERT_EQ(overlay.lineFragments().size(), 2u);
    EXPECT_EQ(overlay.lineFragments()[0], QRectF(48, 0, 32, 16));
    EXPECT_EQ(overlay.lineFragments()[1], QRectF(0, 16, 80, 16));
    EXPECT_DOUBLE_EQ(overlay.usedHeight(), 32);
    QImage image(80, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        overlay.drawPerFragmentBackground(p, QRectF(0, 0, 80, 32));
    }
    // The second band spans the width even where its glyphs end.
    EXPECT_EQ(image.pixelColor(79, 20), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(10, 4).alpha(), 0);
    // A dirty rectangle that misses a band leaves it undrawn.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        overlay.drawPerFragmentBackground(p, QRectF(0, 20, 80, 10));
    }
    EXPECT_EQ(image.pixelColor(60, 4).alpha(), 0);
    EXPECT_EQ(image.pixelColor(60, 20), QColor(Qt::blue));
    // No text, no band.
    overlay.setComposition("", fonts.normal, Qt::white, 8, 16, 80, 0);
    EXPECT_TRUE(overlay.lineFragments().empty());
    EXPECT_DOUBLE_EQ(overlay.usedHeight(), 0);
}
