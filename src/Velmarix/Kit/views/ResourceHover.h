#pragma once
// The hover highlight of a resource row: a faint rounded fill and border in
// the row's colour that fade in while the pointer is over the row and out
// again when it leaves.
#include <QColor>
#include <QWidget>
#include <functional>

#include "VelmarPlatform/Executor.h"

class QPainter;

namespace Velmarix {

// The hover flag's eased fade on the main executor's ticks; `repaint` runs
// on every tick. A fade that turns midway starts from where it stands.
class HoverFade {
public:
    static constexpr double seconds = 0.13;
    HoverFade(VelmarPlatform::Executor& main, std::function<void()> repaint);
    ~HoverFade();
    HoverFade(const HoverFade&) = delete;
    HoverFade& operator=(const HoverFade&) = delete;

    bool hovering() const { return hovering_; }
    // How far the highlight stands: 0 hidden, 1 full.
    double amount() const;
    bool animating() const { return tick_ != 0; }
    void set(bool hovering);

private:
    void step();

    VelmarPlatform::Executor& main_;
    std::function<void()> repaint_;
    bool hovering_ = false;
    double from_ = 0, to_ = 0, start_ = 0;
    VelmarPlatform::ExecutorHandle tick_ = 0;
};

class ResourceHover : public QWidget {
public:
    static constexpr double fadeSeconds = HoverFade::seconds;
    static constexpr double radius = 11;

    // Wraps `content` (taken over as a child) with 6 points above and below,
    // centred in the full width offered.
    ResourceHover(QWidget* content, QColor color, VelmarPlatform::Executor& main, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    QColor color() const { return color_; }
    bool hovering() const { return fade_.hovering(); }
    // How far the highlight stands: 0 hidden, 1 full.
    double highlight() const { return fade_.amount(); }
    bool animating() const { return fade_.animating(); }

    // The highlight at `amount` of its full strength in `shape`; the
    // overview's tiles draw theirs with it too.
    static void paint(QPainter& painter, const QRectF& shape, QColor color, double amount);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QWidget* content_;
    QColor color_;
    HoverFade fade_;
};

}  // namespace Velmarix
