/*
 * Draws a program's progress as a bar that either grows to a percentage or slides to and fro.
 * apply() picks the colour and one of the two modes; barX() and barWidth() then work out the
 * geometry from the executor's clock whenever they are asked, so no position is stored per frame.
 * tick() only asks for repaints, about 60 a second, and stops by itself once neither animation
 * runs. Both modes share animationStart_, so a change of mode sets it anew.
 */
#include "TessalyView/TerminalProgressBarView.h"

#include <QPainter>

#include <cmath>

namespace TessalyView {

namespace {
// Quadratic easing, slow at both ends: 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875.
double easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }
}  // namespace

TerminalProgressBarView::TerminalProgressBarView(VelmarPlatform::Executor& executor, QWidget* parent)
    : QWidget(parent), executor_(executor) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TerminalProgressBarView::~TerminalProgressBarView() { *alive_ = false; }

void TerminalProgressBarView::apply(Tessaly::ProgressReportState state, std::optional<uint8_t> progress) {
    state_ = state;
    progress_ = progress;
    if (state == Tessaly::ProgressReportState::remove) {
        hide();
        sliding_ = false;
        return;
    }
    show();
    raise();
    if (state == Tessaly::ProgressReportState::pause) colour_ = QColor(255, 149, 0);
    else if (state == Tessaly::ProgressReportState::error) colour_ = QColor(255, 59, 48);
    else colour_ = palette().color(QPalette::Highlight);
    if (!progress) updateIndeterminate();
    else updateDeterminate(*progress, true);
}

void TerminalProgressBarView::updateDeterminate(uint8_t progress, bool animated) {
    trackVisible_ = false;
    sliding_ = false;
    const double target = width() * progress / 100.0;
    // A report that comes in mid-animation starts from the width shown at that moment, so the bar
    // does not jump. This has to be read before widthTo_ and animationStart_ change, since
    // barWidth() depends on both.
    widthFrom_ = widthAnimating_ ? barWidth() : widthTo_;
    widthTo_ = target;
    widthAnimating_ = animated && widthFrom_ != widthTo_;
    animationStart_ = executor_.now();
    if (widthAnimating_) tick();
    update();
}

void TerminalProgressBarView::updateIndeterminate() {
    trackVisible_ = true;
    widthAnimating_ = false;
    const double b = width() * barWidthRatio;
    widthTo_ = b;
    const bool slide = b > 0 && b < width();
    // The start time is set only when sliding begins, so repeated indeterminate reports or a
    // resize do not throw the bar back to the left edge.
    if (slide && !sliding_) {
        animationStart_ = executor_.now();
        sliding_ = true;
        tick();
    }
    sliding_ = slide;
    update();
}

double TerminalProgressBarView::barWidth() const {
    if (!widthAnimating_) return widthTo_;
    const double t = std::clamp((executor_.now() - animationStart_) / determinateDuration, 0.0, 1.0);
    return widthFrom_ + (widthTo_ - widthFrom_) * easeInOut(t);
}

double TerminalProgressBarView::barX() const {
    if (!sliding_) return 0;
    const double b = barWidth();
    // The centre goes from b/2 to width − b/2 and back, 1.2 s each way.
    const double phase = std::fmod(executor_.now() - animationStart_, 2 * indeterminateDuration);
    const double u = phase < indeterminateDuration ? phase / indeterminateDuration
                                                   : (2 * indeterminateDuration - phase) / indeterminateDuration;
    // In a view 400 wide the bar is 100, so the centre runs from 50 to 350 and the left edge from
    // 0 to 300.
    const double centre = b / 2 + (width() - b) * easeInOut(u);
    return centre - b / 2;
}

void TerminalProgressBarView::tick() {
    // At most one step is pending at a time; without this, each report during an animation would
    // start another chain of repaints.
    if (ticking_) return;
    if (!sliding_ && !widthAnimating_) return;
    ticking_ = true;
    std::weak_ptr<bool> alive = alive_;
    executor_.postAfter(1.0 / 60, [this, alive] {
        if (!alive.lock()) return;
        ticking_ = false;
        if (widthAnimating_ && executor_.now() - animationStart_ >= determinateDuration) widthAnimating_ = false;
        update();
        tick();
    });
}

void TerminalProgressBarView::resizeEvent(QResizeEvent*) {
    if (isHidden() || state_ == Tessaly::ProgressReportState::remove) return;
    // Re-laid out without animating the width.
    if (!progress_) updateIndeterminate();
    else {
        widthAnimating_ = false;
        updateDeterminate(*progress_, false);
    }
}

void TerminalProgressBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (trackVisible_) {
        QColor track = colour_;
        track.setAlphaF(0.3f);
        p.fillRect(rect(), track);
    }
    p.fillRect(QRectF(barX(), 0, barWidth(), height()), colour_);
}

}  // namespace TessalyView
