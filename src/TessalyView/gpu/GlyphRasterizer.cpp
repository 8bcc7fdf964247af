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
    // Qt overruns its own buffer loading a colour bitmap glyph at any size
    // but its strike's: draw those at the strike and scale the picture down.
    const auto strike = face.bitmapStrikeSize();
    const bool viaStrike = face.hasColor() && strike && *strike > 0 && std::abs(*strike - face.size()) > 1e-9;
    const double k = viaStrike ? *strike / face.size() : 1.0;
    QImage strikeCanvas;
    if (viaStrike) {
        strikeCanvas = QImage(int(std::ceil(width * k)), int(std::ceil(height * k)), QImage::Format_ARGB32_Premultiplied);
        if (strikeCanvas.isNull()) return std::nullopt;
        strikeCanvas.fill(Qt::transparent);
    }
    {
        QPainter painter(viaStrike ? &strikeCanvas : &image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing);
        painter.setPen(Qt::white);
        // As the CPU drawing does: y up from the baseline, which sits y0 +
        // height below the image's top edge, and the run flipped back.
        painter.translate(-x0 * k, (y0 + height) * k);
        QGlyphRun run;
        QRawFont raw = face.rawFont();
        if (viaStrike) raw.setPixelSize(*strike);
        run.setRawFont(raw);
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(0, 0)});
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    if (viaStrike) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, width, height), strikeCanvas, QRectF(0, 0, width * k, height * k));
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
