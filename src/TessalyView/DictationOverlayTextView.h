#pragma once
// Shows the text an input method is composing, over the cells at the caret:
// one cell per character, the first line from the caret to the right edge
// and further lines from the left, each line on a solid band of the
// overlay's background so the cells behind do not show through.
#include <QColor>
#include <QRectF>
#include <QWidget>

#include <vector>

#include "TessalyView/TextRendering.h"

namespace TessalyView {

class DictationOverlayTextView : public QWidget {
public:
    explicit DictationOverlayTextView(QWidget* parent = nullptr);

    QColor overlayBackgroundColor = Qt::transparent;

    // Lays the text out in a container `width` wide whose first line starts
    // at `firstLineStart`.
    void setComposition(const QString& text, const FacePtr& font, const QColor& color, double cellWidth,
                        double cellHeight, double width, double firstLineStart);
    const QString& text() const { return text_; }
    double usedHeight() const { return usedHeight_; }
    // The full rectangle of each laid-out line (Qt coordinates, y down).
    const std::vector<QRectF>& lineFragments() const { return lines_; }
    // Fills the line bands that meet the dirty rectangle.
    void drawPerFragmentBackground(QPainter& painter, const QRectF& dirtyRect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Glyph {
        uint32_t glyph = 0;
        QPointF origin;
    };
    QString text_;
    FacePtr font_;
    QColor color_;
    double cellHeight_ = 0;
    double usedHeight_ = 0;
    std::vector<QRectF> lines_;
    std::vector<Glyph> glyphs_;
};

}  // namespace TessalyView
