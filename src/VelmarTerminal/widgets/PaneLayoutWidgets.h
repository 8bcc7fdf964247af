#pragma once
// The widgets that lay panes out: rows with draggable dividers, balanced
// tiles, and the invisible focus holder of the overflow rail.
#include <QLayout>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VelmarCore/ProjectPaneLayout.h"
#include "VelmarTerminal/PaneDividerHandleState.h"
#include "VelmarTerminal/ProjectPaneArrangement.h"

namespace VelmarTerminal {

// Where the project's weights live: read on every layout, written on every
// step of a divider drag. The owner stores and persists them.
struct PaneLayoutBinding {
    std::function<VelmarCore::ProjectPaneLayout()> get;
    std::function<void(VelmarCore::ProjectPaneLayout)> set;
};

// One divider: invisible until hovered or dragged, still hit-tested.
class PaneDividerHandle : public QWidget {
public:
    PaneDividerHandle(ProjectPaneArrangement::Divider divider, PaneLayoutBinding binding, QString label,
                      std::function<void()> relayout, QWidget* parent);
    ~PaneDividerHandle() override;
    void update(ProjectPaneArrangement::Divider divider);
    const PaneDividerHandleState& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void apply(std::optional<PaneDividerHandleState::CursorChange> change);
    void place();

    PaneDividerHandleState state_;
    PaneLayoutBinding binding_;
    std::function<void()> relayout_;
    QPointF pressedAt_;
    bool pressed_ = false;
    bool moved_ = false;
    int pushedCursors_ = 0;
};

// The panes of a project tab in rows by their weights, one handle over each
// divider. The pane widgets come in the order of the ids.
class ResizableTerminalLayout : public QWidget {
public:
    ResizableTerminalLayout(std::vector<VelmarCore::UUID> paneIDs, PaneLayoutBinding binding, QString widthResizeLabel,
                            QString heightResizeLabel, std::vector<QWidget*> panes, QWidget* parent = nullptr);
    // Places panes and handles again (after the binding changed elsewhere).
    void relayout();
    std::vector<PaneDividerHandle*> handles() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<VelmarCore::UUID> paneIDs_;
    PaneLayoutBinding binding_;
    QString widthLabel_;
    QString heightLabel_;
    std::vector<QWidget*> panes_;
    std::map<std::string, PaneDividerHandle*> handles_;
};

// Places every item in the balanced tiles of its rectangle (480 points
// minimum tile width), in order.
class BalancedTerminalLayout : public QLayout {
public:
    explicit BalancedTerminalLayout(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~BalancedTerminalLayout() override;
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    QSize sizeHint() const override { return {}; }
    QSize minimumSize() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QLayoutItem*> items_;
};

// Holds the keyboard focus while the overflow rail is navigated; swallows
// every key that reaches it.
class TerminalRailFocusView : public QWidget {
public:
    explicit TerminalRailFocusView(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace VelmarTerminal
