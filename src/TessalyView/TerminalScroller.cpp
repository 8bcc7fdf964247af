/*
 * Draws and drives the overlay knob by itself and leaves the legacy style to QScrollBar. The
 * overlay moves between shown and hidden: reveal() shows it and starts a timer, and the timer
 * hides it unless the pointer hovers over it or holds it, in which case it waits once more.
 * Painting and dragging use the same knob formula, so a change to one has to be made to the other.
 * A drag reaches the owner through the slider's actionTriggered signal.
 */
#include "TessalyView/TerminalScroller.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace TessalyView {

namespace {
constexpr double kLegacyWidth = 15;
constexpr double kOverlayStrip = 10;  // the strip that takes the pointer once shown
constexpr double kOverlayKnob = 6;
constexpr double kOverlayInset = 2;
constexpr double kMinimumKnob = 16;
}  // namespace

TerminalScroller::TerminalScroller(VelmarPlatform::Executor& executor, QWidget* parent)
    : QScrollBar(Qt::Vertical, parent), executor_(executor) {
    setScrollerStyle(ScrollerStyle::overlay);
}

TerminalScroller::~TerminalScroller() {
    *alive_ = false;
    if (hideTimer_) executor_.cancel(hideTimer_);
}

double TerminalScroller::widthTakenFromColumns(ScrollerStyle style) {
    return style == ScrollerStyle::legacy ? kLegacyWidth : 0;
}

double TerminalScroller::barWidth(ScrollerStyle style) {
    return style == ScrollerStyle::legacy ? kLegacyWidth : kOverlayStrip;
}

void TerminalScroller::setScrollerStyle(ScrollerStyle style) {
    style_ = style;
    // A hide still due from the earlier style must not run against the new one, so the timer goes
    // before the state is reset.
    if (hideTimer_) executor_.cancel(hideTimer_);
    hideTimer_ = 0;
    revealed_ = false;
    // The legacy bar is drawn by the widget style and takes the pointer;
    // the overlay draws itself over the text.
    setAttribute(Qt::WA_NoSystemBackground, style == ScrollerStyle::overlay);
    setAttribute(Qt::WA_TransparentForMouseEvents, style == ScrollerStyle::overlay);
    update();
}

void TerminalScroller::reveal() {
    if (style_ != ScrollerStyle::overlay) return;
    setRevealed(true);
    scheduleHide();
}

void TerminalScroller::setRevealed(bool on) {
    if (revealed_ == on) return;
    revealed_ = on;
    // The pointer passes through exactly as long as the overlay is hidden, so this attribute has
    // to change together with revealed_.
    setAttribute(Qt::WA_TransparentForMouseEvents, style_ == ScrollerStyle::overlay && !on);
    update();
}

void TerminalScroller::scheduleHide() {
    if (hideTimer_) executor_.cancel(hideTimer_);
    // Each call replaces the running timer, so the delay counts from the latest reveal, leave or
    // release. The weak pointer makes a late callback return before it touches a scroller that is
    // gone.
    hideTimer_ = executor_.postAfter(kOverlayHideDelay, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        hideTimer_ = 0;
        // Kept while the pointer holds or hovers it.
        if (pressed_ || hovered_) scheduleHide();
        else setRevealed(false);
    });
}

void TerminalScroller::paintEvent(QPaintEvent* event) {
    if (style_ == ScrollerStyle::legacy) {
        QScrollBar::paintEvent(event);
        return;
    }
    if (!revealed_ || !isEnabled()) return;
    const int span = maximum() - minimum() + pageStep();
    if (span <= 0) return;
    const double h = height();
    // The knob takes the page's share of the height: 200 high with a page of 2500 in a span of
    // 10000 gives 50. The lower bound is cut to h because std::clamp needs its low limit not to
    // exceed the high one in a very short bar.
    const double knob = std::clamp(h * pageStep() / span, std::min(kMinimumKnob, h), h);
    const int range = maximum() - minimum();
    // The knob travels over the height it leaves free: with 150 free, position 3750 of 7500 puts
    // its top at 75. A range of 0 would divide by zero, so it stays at the top.
    const double top = range > 0 ? (h - knob) * (sliderPosition() - minimum()) / range : 0;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = knobColor ? knobColor() : palette().color(QPalette::Text);
    colour.setAlphaF(pressed_ || hovered_ ? 0.7f : 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QRectF knobRect(width() - kOverlayInset - kOverlayKnob, top + kOverlayInset, kOverlayKnob,
                          std::max(knob - 2 * kOverlayInset, 1.0));
    painter.drawRoundedRect(knobRect, kOverlayKnob / 2, kOverlayKnob / 2);
}

void TerminalScroller::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    QScrollBar::enterEvent(event);
    update();
}

void TerminalScroller::leaveEvent(QEvent* event) {
    hovered_ = false;
    QScrollBar::leaveEvent(event);
    if (revealed_) scheduleHide();
    update();
}

// The overlay's knob is its own drawing: a press or drag puts the knob's
// middle under the pointer.
void TerminalScroller::dragTo(double y) {
    const int range = maximum() - minimum();
    const int span = range + pageStep();
    if (range <= 0 || span <= 0) return;
    const double h = height();
    const double knob = std::clamp(h * pageStep() / span, std::min(kMinimumKnob, h), h);
    const double travel = h - knob;
    // Half the knob is taken off so that its middle follows the pointer: in a bar 200 high with a
    // knob of 50, y = 100 gives 75 / 150 = 0.5. Beyond the ends the fraction stays at 0 or 1.
    const double fraction = travel > 0 ? std::clamp((y - knob / 2) / travel, 0.0, 1.0) : 0;
    setSliderPosition(minimum() + static_cast<int>(std::lround(fraction * range)));
    // Makes the slider emit actionTriggered, whose handler reads sliderPosition, so the position
    // is set first.
    triggerAction(QAbstractSlider::SliderMove);
}

void TerminalScroller::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    if (style_ == ScrollerStyle::legacy) return QScrollBar::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && isEnabled()) dragTo(event->position().y());
    event->accept();
}

void TerminalScroller::mouseMoveEvent(QMouseEvent* event) {
    if (style_ == ScrollerStyle::legacy) return QScrollBar::mouseMoveEvent(event);
    if (pressed_ && (event->buttons() & Qt::LeftButton) && isEnabled()) dragTo(event->position().y());
    event->accept();
}

void TerminalScroller::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    if (style_ == ScrollerStyle::legacy) QScrollBar::mouseReleaseEvent(event);
    else event->accept();
    if (revealed_) scheduleHide();
}

}  // namespace TessalyView
