/*
 * Paints the cursor cell in two layers: a cached picture of the terminal under it, then the cursor
 * shape at the current blink opacity. setText shapes the cell's character ahead of time, and
 * paintEvent hands the result to drawCursor. Moving the widget to another pixel rectangle or
 * changing its text drops the cached picture, while a blink tick just repaints. Drawing uses y-up
 * coordinates, flipped once for the widget and back again for each glyph.
 */
#include "TessalyView/CaretView.h"

#include <QGlyphRun>
#include <QPainter>

#include <cmath>

#include "TessalyView/ProceduralGlyphs.h"
#include "TessalyView/TerminalView.h"

namespace TessalyView {

namespace {
bool isBlock(Tessaly::CursorStyle s) {
    return s == Tessaly::CursorStyle::blinkBlock || s == Tessaly::CursorStyle::steadyBlock;
}
bool isUnderline(Tessaly::CursorStyle s) {
    return s == Tessaly::CursorStyle::blinkUnderline || s == Tessaly::CursorStyle::steadyUnderline;
}
bool blinkingStyle(Tessaly::CursorStyle s) {
    return s == Tessaly::CursorStyle::blinkBlock || s == Tessaly::CursorStyle::blinkUnderline ||
           s == Tessaly::CursorStyle::blinkBar;
}
}  // namespace

CaretView::CaretView(TerminalView& terminal, Tessaly::CursorStyle style, QWidget* parent)
    : QWidget(parent), style(style), terminal_(terminal) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    defaultCaretColor = palette().color(QPalette::Highlight);
    caretColor = defaultCaretColor;
    update();
}

CaretView::~CaretView() { *alive_ = false; }

void CaretView::setFrameYUp(const QRectF& frame) {
    frame_ = frame;
    // frame_ keeps the exact fractions while the widget gets whole pixels. The copy is dropped on
    // a move as well as a resize, because paintEvent compares sizes and would reuse a picture of
    // the old place.
    const QRect geometry = terminal_.toQt(frame).toRect();
    if (geometry != this->geometry()) invalidateCellCopy();
    setGeometry(geometry);
    update();
}

void CaretView::setText(const Tessaly::CharData& cell) {
    glyphColumnWidth = std::max<int64_t>(cell.width, 1);
    const bool visible = terminal_.textBlinkVisible || !cell.attribute.style.contains(Tessaly::CharacterStyle::blink);
    std::u32string text = U" ";
    powerlineCodePoint.reset();
    // In the hidden phase of blinking text the line stays a space and no Powerline shape is set,
    // so a block caret shows just its colour. Code 0 also keeps the space.
    if (visible) {
        if (PowerlineRenderer::glyph(static_cast<uint32_t>(cell.code))) powerlineCodePoint = static_cast<uint32_t>(cell.code);
        if (cell.code != 0) text = terminal_.terminal().character(cell.code);
    }
    AttributedString string;
    auto attrs = std::make_shared<TextAttributes>(
        terminal_.getAttributedValue(cell.attribute, terminal_.effectiveCaretColor(), terminal_.effectiveCaretTextColor()));
    string.append(utf16(text), attrs);
    ctline = cachedShapedLine(string);
    invalidateCellCopy();
    update();
}

void CaretView::updateCursorStyle() {
    const bool focus = tracksFocus ? terminal_.hasFocus() : true;
    if (blinkingStyle(style)) updateAnimation(focus);
    else stopAnimation();
    update();
}

// Clearing the flag is enough: the pending tick finds it false and posts no successor.
void CaretView::stopAnimation() { blinking_ = false; }

void CaretView::updateAnimation(bool on) {
    const bool was = blinking_;
    blinking_ = on;
    // Acts on the change from off to on, so a repeated call while blinking neither restarts the
    // fade nor begins another run of ticks.
    if (on && !was) {
        blinkStart_ = terminal_.executor().now();
        tick();
    }
    update();
}

double CaretView::opacity() const {
    if (!blinking_) return 1;
    // 0.7 s fading out with ease-in, 0.7 s back.
    const double t = std::fmod(terminal_.executor().now() - blinkStart_, 1.4);
    // u rises from 0 to 1 and returns: at 0.35 s it is 0.5 and the opacity 0.75, at 0.7 s the
    // caret is invisible, and at 1.05 s it is back at 0.75.
    const double u = t < 0.7 ? t / 0.7 : (1.4 - t) / 0.7;
    return 1 - u * u;
}

// Repaints about 30 times a second. The fade is computed from the clock, not from a count of
// ticks, so a late tick does not slow it.
void CaretView::tick() {
    if (!blinking_) return;
    update();
    // The callback may run after the widget is gone. The weak pointer stops locking once alive_ is
    // destroyed with it, so `this` is left alone.
    std::weak_ptr<bool> alive = alive_;
    terminal_.executor().postAfter(1.0 / 30, [this, alive] {
        if (alive.lock()) tick();
    });
}

void CaretView::paintEvent(QPaintEvent*) {
    if (cellCopy_.isNull() || cellCopy_.deviceIndependentSize().toSize() != size())
        cellCopy_ = terminal_.renderArea(geometry());
    QPainter painter(this);
    // Drawn before the opacity is set: the copy must cover the whole widget at full strength, as
    // Qt does not clear an opaque widget, and the cell must show through the fading cursor.
    painter.drawImage(QPointF(0, 0), cellCopy_);
    painter.setOpacity(opacity());
    painter.setTransform(QTransform(1, 0, 0, -1, 0, height()));
    drawCursor(painter, tracksFocus ? terminal_.hasFocus() : true);
}

void CaretView::drawCursor(QPainter& painter, bool hasFocus) {
    // Nothing is drawn until setText has supplied a line.
    if (!ctline) return;
    painter.save();
    const QRectF bounds(0, 0, frame_.width(), frame_.height());
    painter.setClipRect(bounds);
    const QColor caret = terminal_.effectiveCaretColor();
    if (!hasFocus) {
        // The pen is centred on the edge and the clip cuts its outer half, so 1.5 of the 3 units
        // remain visible.
        QPen pen(caret, 3);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(bounds);
        painter.restore();
        return;
    }
    if (isBlock(style)) painter.fillRect(bounds, caret);
    else if (isUnderline(style)) painter.fillRect(QRectF(0, 0, bounds.width(), 2), caret);
    else painter.fillRect(QRectF(0, 0, 2, bounds.height()), caret);
    if (isBlock(style)) {
        const QColor text = terminal_.effectiveCaretTextColor();
        const double s = terminal_.backingScale();
        if (powerlineCodePoint && terminal_.customBlockGlyphs()) {
            PowerlineRenderer::drawCell(*powerlineCodePoint, painter, bounds, s, s, text);
        } else {
            const Face& normal = *terminal_.fontSet().normal;
            // Taken from the normal face for every run, so glyphs from fallback faces sit on the
            // same baseline.
            const double baseline = std::ceil(normal.descent() + normal.leading());
            for (const auto& run : ctline->runs) {
                const Face& face = run.font ? *run.font : normal;
                for (const auto& g : run.glyphs) {
                    const GlyphSlotFit fit = glyphColumnWidth >= 2
                                                 ? terminal_.glyphSlotFit(face, g.glyph, glyphColumnWidth)
                                                 : GlyphSlotFit{};
                    QRawFont raw = face.rawFont();
                    if (fit.scale != 1) raw.setPixelSize(face.size() * fit.scale);
                    // Each glyph starts again from the cell's origin; without this pair the shift
                    // and flip would pile up. Glyphs of one character therefore overlay each other
                    // instead of advancing.
                    painter.save();
                    painter.translate(fit.dx, baseline + fit.dy);
                    // Undoes the y-up flip, which would otherwise draw the glyph upside down.
                    painter.scale(1, -1);
                    painter.setPen(text);
                    QGlyphRun glyphRun;
                    glyphRun.setRawFont(raw);
                    glyphRun.setGlyphIndexes({g.glyph});
                    glyphRun.setPositions({QPointF(0, 0)});
                    painter.drawGlyphRun(QPointF(0, 0), glyphRun);
                    painter.restore();
                }
            }
        }
    }
    painter.restore();
}

}  // namespace TessalyView
