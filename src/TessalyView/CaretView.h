#pragma once
// The caret: a child widget over the cursor cell that draws one of the six
// cursor styles, the character under a block caret, a hollow frame without
// focus, and blinks by fading its opacity (driven by the view's executor).
// It is opaque: it draws over a copy of its cell, taken again only when the
// cell changes, so that blinking never redraws the terminal under it.
// It never takes the mouse.
#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

#include "Tessaly/screen/CharData.h"
#include "Tessaly/CursorStyle.h"
#include "TessalyView/TextRendering.h"

namespace TessalyView {

class TerminalView;

class CaretView : public QWidget {
public:
    CaretView(TerminalView& terminal, Tessaly::CursorStyle style, QWidget* parent);
    ~CaretView() override;

    // The frame in the terminal view's coordinates (y up).
    QRectF frameYUp() const { return frame_; }
    void setFrameYUp(const QRectF& frame);
    void setFrameSize(QSizeF size) { setFrameYUp(QRectF(frame_.topLeft(), size)); }

    void setText(const Tessaly::CharData& cell);
    void updateCursorStyle();
    void updateAnimation(bool on);
    void stopAnimation();
    bool isBlinking() const { return blinking_; }
    // The terminal drew under the caret: the cell's copy is taken again.
    void invalidateCellCopy() { cellCopy_ = QImage(); }
    double opacity() const;

    std::shared_ptr<const ShapedLine> ctline;
    int64_t glyphColumnWidth = 1;
    std::optional<uint32_t> powerlineCodePoint;
    bool tracksFocus = true;
    Tessaly::CursorStyle style;
    QColor defaultCaretColor;
    QColor caretColor;
    std::optional<QColor> defaultCaretTextColor;
    std::optional<QColor> caretTextColor;
    bool focused = false;

    // Draws the caret into a painter whose user space is the caret's bounds, y up.
    void drawCursor(QPainter& painter, bool hasFocus);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    TerminalView& terminal_;
    QRectF frame_;
    QImage cellCopy_;
    bool blinking_ = false;
    double blinkStart_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace TessalyView
