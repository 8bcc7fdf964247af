#include "TessalyView/gpu/GlyphRasterizer.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>

#include "TessalyView/TextRendering.h"

namespace TessalyView {

namespace {

// Qt overruns its own buffer loading a colour bitmap glyph at any size but
// its strike's. Such a glyph is drawn at the strike and scaled into the box
// Qt gives it at the wanted size, where the CPU drawing puts its pixels.
std::optional<QImage> colourBitmapViaStrike(const Face& face, uint32_t glyph, double strike, double& x0, double& y0) {
    QRawFont atStrike = face.rawFont();
    atStrike.setPixelSize(strike);
    const QRectF target = face.rawFont().boundingRect(glyph), source = atStrike.boundingRect(glyph);  // y down
    if (!(target.width() > 0) || !(target.height() > 0) || !(source.width() > 0) || !(source.height() > 0))
        return std::nullopt;
    const int sw = int(std::ceil(source.width())), sh = int(std::ceil(source.height()));
    if (sw > 8192 || sh > 8192) return std::nullopt;
    QImage canvas(sw, sh, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        QGlyphRun run;
        run.setRawFont(atStrike);
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(-source.x(), -source.y())});
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    x0 = std::floor(target.left());
    const double top = std::floor(target.top()), bottom = std::ceil(target.bottom());
    y0 = -bottom;
    const int width = int(std::ceil(target.right()) - x0), height = int(bottom - top);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(target.left() - x0, target.top() - top, target.width(), target.height()), canvas,
                      QRectF(0, 0, source.width(), source.height()));
    return image;
}

}  // namespace

std::optional<GlyphBitmap> GlyphRasterizer::rasterize(const Face& face, uint32_t glyph) const {
    const Face::Box box = face.boundingBox(glyph);
    if (!(box.width > 0) || !(box.height > 0)) return std::nullopt;
    double x0 = std::floor(box.minX), y0 = std::floor(box.minY);
    double width = std::ceil(box.minX + box.width) - x0, height = std::ceil(box.minY + box.height) - y0;
    if (!(width > 0) || !(height > 0) || width > 4096 || height > 4096) return std::nullopt;

    QImage image;
    const auto strike = face.bitmapStrikeSize();
    if (face.hasColor() && strike && *strike > 0 && std::abs(*strike - face.size()) > 1e-9) {
        auto drawn = colourBitmapViaStrike(face, glyph, *strike, x0, y0);
        if (!drawn) return std::nullopt;
        image = std::move(*drawn);
        width = image.width();
        height = image.height();
    } else {
        // ARGB32 premultiplied keeps B, G, R, A in memory on little-endian machines.
        image = QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return std::nullopt;
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing);
        painter.setPen(Qt::white);
        // As the CPU drawing does: y up from the baseline, which sits y0 +
        // height below the image's top edge, and the run flipped back.
        painter.translate(-x0, y0 + height);
        QGlyphRun run;
        run.setRawFont(face.rawFont());
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(0, 0)});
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
