#include "TessalyView/gpu/GlyphRasterizer.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>

#include "TessalyView/TextRendering.h"

namespace TessalyView {

std::optional<GlyphBitmap> GlyphRasterizer::rasterize(const Face& face, uint32_t glyph) const {
    const Face::Box box = face.boundingBox(glyph);
    if (!(box.width > 0) || !(box.height > 0)) return std::nullopt;
    const double x0 = std::floor(box.minX), y0 = std::floor(box.minY);
    const double width = std::ceil(box.minX + box.width) - x0, height = std::ceil(box.minY + box.height) - y0;
    if (!(width > 0) || !(height > 0) || width > 4096 || height > 4096) return std::nullopt;

    // ARGB32 premultiplied keeps B, G, R, A in memory on little-endian machines.
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing);
        painter.setPen(Qt::white);
        // As the CPU drawing does: y up from the baseline, which sits y0 +
        // height below the image's top edge, and the run flipped back.
        painter.translate(-x0, y0 + height);
        painter.scale(1, -1);
        QGlyphRun run;
        run.setRawFont(face.rawFont());
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(0, 0)});
        painter.scale(1, -1);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }

    GlyphBitmap bitmap;
    bitmap.width = int64_t(width);
    bitmap.height = int64_t(height);
    bitmap.bearingX = x0;
    bitmap.bearingY = y0;
    const size_t rowBytes = size_t(bitmap.width) * 4;
    bitmap.pixels.resize(rowBytes * size_t(bitmap.height));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bitmap.pixels.data() + size_t(y) * rowBytes, image.constScanLine(y), rowBytes);
    // A glyph drawn in white without colours of its own has equal colour bytes.
    for (size_t i = 0; i + 3 < bitmap.pixels.size() && !bitmap.isColor; i += 4)
        bitmap.isColor = bitmap.pixels[i] != bitmap.pixels[i + 1] || bitmap.pixels[i + 1] != bitmap.pixels[i + 2];
    return bitmap;
}

}  // namespace TessalyView
