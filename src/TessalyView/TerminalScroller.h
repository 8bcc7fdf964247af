#pragma once
// The terminal view's vertical scroller in its two styles. Legacy is the
// classic bar beside the text, which takes its width from the columns.
// Overlay is a thin knob drawn over the text that shows while the view
// scrolls (and while the pointer is on it), fades after a moment, takes no
// columns, and lets clicks through to the text while it is not shown.
#include <QScrollBar>

#include <functional>
#include <memory>

#include "VelmarPlatform/Executor.h"

namespace TessalyView {

// Raw values as the platform's scroller styles: legacy 0, overlay 1.
enum class ScrollerStyle { legacy = 0, overlay = 1 };

class TerminalScroller : public QScrollBar {
public:
    TerminalScroller(VelmarPlatform::Executor& executor, QWidget* parent);
    ~TerminalScroller() override;

    ScrollerStyle scrollerStyle() const { return style_; }
    void setScrollerStyle(ScrollerStyle style);

    // What the scroller takes from the text's width, in points.
    static double widthTakenFromColumns(ScrollerStyle style);
    // The bar's own width: the legacy bar, or the overlay's strip at the edge.
    static double barWidth(ScrollerStyle style);

    // Shows an overlay bar until kOverlayHideDelay after the last call.
    void reveal();
    bool revealed() const { return style_ == ScrollerStyle::legacy || revealed_; }
    static constexpr double kOverlayHideDelay = 1.0;
    // The overlay knob's colour (the text's, so it shows on any background).
    std::function<QColor()> knobColor;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setRevealed(bool on);
    void dragTo(double y);
    void scheduleHide();
    VelmarPlatform::Executor& executor_;
    ScrollerStyle style_ = ScrollerStyle::overlay;
    bool revealed_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    VelmarPlatform::ExecutorHandle hideTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace TessalyView
