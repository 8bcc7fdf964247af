#pragma once
// Box drawing (U+2500–U+257F), block elements (U+2580–U+259F) and the four
// solid Powerline separators, drawn from geometry so that they fill their
// cells and meet their neighbours without seams. Box drawing is computed in
// whole device pixels. The painter's user space is in points with y growing
// upwards (the view's coordinates).
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace TessalyView {

enum class BlockAlpha { full, dark, medium, light };
double blockAlphaValue(BlockAlpha alpha);

struct BlockElementRect {
    uint8_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // eighths; x from the left, y from the top
    BlockAlpha alpha = BlockAlpha::full;
    // The point rectangle inside a cell whose left edge is cx and top edge
    // cy (y up), snapped outwards to device pixels when asked.
    QRectF rect(double cx, double cy, double width, double height, double scale, bool snapsToPixels) const;
};

struct BlockElementMapping {
    static const std::vector<BlockElementRect>* rects(uint32_t codePoint);
};

struct BoxDrawingRenderItem {
    int64_t column = 0, columnWidth = 1;
    uint32_t codePoint = 0;
    QColor foregroundColor;
};
struct BlockElementRenderItem {
    int64_t column = 0, columnWidth = 1;
    uint32_t codePoint = 0;
    std::vector<BlockElementRect> rects;
    QColor foregroundColor;
};
struct PowerlineRenderItem {
    int64_t column = 0, columnWidth = 1;
    uint32_t codePoint = 0;
    QColor foregroundColor;
};

struct BoxDrawingRenderer {
    // The caller switches antialiasing off; curves switch it on for themselves.
    static void draw(uint32_t codePoint, QPainter& painter, QPointF cellOrigin, QSizeF cellSize, double scale,
                     const QColor& color, int64_t baseThicknessPx);
};

struct PowerlineRenderer {
    struct Glyph {
        bool pointsRight = false;
        bool rounded = false;
    };
    static std::optional<Glyph> glyph(uint32_t codePoint);
    // The filled outline for a cell rectangle (x, y = bottom, y up).
    static QPainterPath outlinePath(uint32_t codePoint, const QRectF& rect, double scaleX, double scaleY);
    static std::optional<QRectF> devicePixelJoinRect(uint32_t codePoint, const QRectF& transformedCellRect);
    // The separator with its join strip, as the Powerline pass and the caret draw it.
    static void drawCell(uint32_t codePoint, QPainter& painter, const QRectF& cell, double scaleX, double scaleY,
                         const QColor& color);
};

}  // namespace TessalyView
