/*
 * Fades a rounded highlight in and out as the pointer enters and leaves a row. The strength is not
 * stored but worked out from the clock at each paint; the executor's ticks only ask for repaints
 * until the time is up.
 */
#include "Velmarix/Kit/views/ResourceHover.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmarix/Kit/views/ColorText.h"

namespace Velmarix {

namespace {

constexpr double kTick = 1.0 / 60;

double easeOut(double t) { return 1 - (1 - t) * (1 - t) * (1 - t); }

}  // namespace

HoverFade::HoverFade(VelmarPlatform::Executor& main, std::function<void()> repaint)
    : main_(main), repaint_(std::move(repaint)) {}

HoverFade::~HoverFade() {
    // The pending callback holds `this`, so it must not outlive the object.
    if (tick_) main_.cancel(tick_);
}

double HoverFade::amount() const {
    // Halfway through, at 0.065 s, t is 0.5 and the eased share 0.875: the fade starts fast and
    // settles slowly.
    const double t = std::clamp((main_.now() - start_) / seconds, 0.0, 1.0);
    return from_ + (to_ - from_) * easeOut(t);
}

void HoverFade::set(bool hovering) {
    if (hovering == hovering_) return;
    // Read before the target and start time change, as `amount` depends on both.
    from_ = amount();
    hovering_ = hovering;
    to_ = hovering ? 1 : 0;
    start_ = main_.now();
    // A tick already under way is kept, so turning midway does not start a second chain.
    if (!tick_) tick_ = main_.postAfter(kTick, [this] { step(); });
    if (repaint_) repaint_();
}

void HoverFade::step() {
    tick_ = 0;
    // Repaints before testing the time, so the last tick shows the end state.
    if (repaint_) repaint_();
    if (main_.now() - start_ < seconds) tick_ = main_.postAfter(kTick, [this] { step(); });
}

ResourceHover::ResourceHover(QWidget* content, QColor color, VelmarPlatform::Executor& main, QWidget* parent)
    : QWidget(parent), content_(content), color_(color), fade_(main, [this] { update(); }) {
    setObjectName(QStringLiteral("resource-hover"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
    if (content_) layout->addWidget(content_, 0, Qt::AlignHCenter);
}

void ResourceHover::paint(QPainter& painter, const QRectF& shape, QColor color, double amount) {
    if (amount <= 0 || !color.isValid()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.fillPath(path, withOpacity(color, 0.12 * amount));
    // Stroked inside the edge: half a point in from the shape.
    const QRectF inner = shape.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(color, 0.45 * amount), 1));
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks with the inset, keeping border and fill concentric.
    painter.drawRoundedRect(inner, radius - 0.5, radius - 0.5);
    painter.restore();
}

void ResourceHover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), color_, highlight());
}

void ResourceHover::enterEvent(QEnterEvent*) { fade_.set(true); }
void ResourceHover::leaveEvent(QEvent*) { fade_.set(false); }

}  // namespace Velmarix
