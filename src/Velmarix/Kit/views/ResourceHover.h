#pragma once
// The hover highlight of a resource row: a faint rounded fill and border in
// the row's colour that fade in while the pointer is over the row and out
// again when it leaves.
#include <QColor>
#include <QWidget>

#include "VelmarPlatform/Executor.h"

class QPainter;

namespace Velmarix {

class ResourceHover : public QWidget {
public:
    static constexpr double fadeSeconds = 0.13;
    static constexpr double radius = 11;

    // Wraps `content` (taken over as a child) with 6 points above and below,
    // centred in the full width offered.
    ResourceHover(QWidget* content, QColor color, VelmarPlatform::Executor& main, QWidget* parent = nullptr);
    ~ResourceHover() override;

    QWidget* content() const { return content_; }
    QColor color() const { return color_; }
    bool hovering() const { return hovering_; }
    // How far the highlight stands: 0 hidden, 1 full.
    double highlight() const;
    bool animating() const { return tick_ != 0; }

    // The highlight at `amount` of its full strength in `shape`; the
    // overview's tiles draw theirs with it too.
    static void paint(QPainter& painter, const QRectF& shape, QColor color, double amount);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void setHovering(bool hovering);
    void step();

    QWidget* content_;
    QColor color_;
    VelmarPlatform::Executor& main_;
    bool hovering_ = false;
    double from_ = 0, to_ = 0, start_ = 0;
    VelmarPlatform::ExecutorHandle tick_ = 0;
};

}  // namespace Velmarix
