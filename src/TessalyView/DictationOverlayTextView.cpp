/*
 * Lays composed text out on the cell grid and paints it. setComposition does all the measuring and
 * stores line bands and glyph origins; painting replays them, bands first so that the glyphs stay
 * on top. Both lists are rebuilt together on each call.
 */
#include "TessalyView/DictationOverlayTextView.h"

#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace TessalyView {

DictationOverlayTextView::DictationOverlayTextView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DictationOverlayTextView::setComposition(const QString& text, const FacePtr& font, const QColor& color,
                                              double cw, double ch, double width, double firstLineStart) {
    text_ = text;
    font_ = font;
    color_ = color;
    cellHeight_ = ch;
    lines_.clear();
    glyphs_.clear();
    // Without text or a usable cell size there are no bands and the height is 0.
    if (text.isEmpty() || cw <= 0 || ch <= 0) {
        usedHeight_ = 0;
        return;
    }
    double x = firstLineStart;
    int line = 0;
    // The width is clamped to 0 when the caret lies beyond the right edge.
    lines_.push_back(QRectF(firstLineStart, 0, std::max(width - firstLineStart, 0.0), ch));
    const auto scalars = text.toUcs4();
    for (char32_t c : scalars) {
        if (c == U'\n') {
            ++line;
            x = 0;
            lines_.push_back(QRectF(0, line * ch, width, ch));
            continue;
        }
        std::optional<uint32_t> g = font ? font->glyph(c) : std::nullopt;
        const double advance = g ? font->advance(*g) : cw;
        // With cells 8 wide, an advance of 16 passes the limit of 12 and takes two cells, while 9
        // takes one. Characters without a glyph still occupy one cell.
        const double cells = advance > cw * 1.5 ? 2 : 1;
        // At width 80 and x 72 a two-cell character wraps and a one-cell one just fits; 0.001
        // absorbs rounding. x > 0 stops a character wider than the container from adding empty
        // lines.
        if (x + cells * cw > width + 0.001 && x > 0) {
            ++line;
            x = 0;
            lines_.push_back(QRectF(0, line * ch, width, ch));
        }
        if (g) glyphs_.push_back({*g, QPointF(x, line * ch + (font ? font->ascent() : ch * 0.8))});
        x += cells * cw;
    }
    usedHeight_ = static_cast<double>(lines_.size()) * ch;
}

void DictationOverlayTextView::drawPerFragmentBackground(QPainter& painter, const QRectF& dirtyRect) const {
    for (const QRectF& r : lines_)
        if (r.intersects(dirtyRect)) painter.fillRect(r, overlayBackgroundColor);
}

void DictationOverlayTextView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    drawPerFragmentBackground(painter, QRectF(event->rect()));
    if (!font_ || glyphs_.empty()) return;
    QGlyphRun run;
    run.setRawFont(font_->rawFont());
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (const Glyph& g : glyphs_) {
        indexes.push_back(g.glyph);
        positions.push_back(g.origin);
    }
    // Indexes and positions pair up by place. The positions are already widget coordinates, hence
    // the zero origin when drawing.
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.setPen(color_);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

}  // namespace TessalyView
