/*
 * Places terminal panes in a Qt widget and lets the user resize them by dragging the dividers
 * between them. The layout lives behind the binding shared by ResizableTerminalLayout and its
 * handles: a drag writes a new layout there and calls relayout(), which reads it back and moves
 * panes and handles alike. BalancedTerminalLayout is separate and tiles its items with no
 * dividers. TerminalRailFocusView is a focusable widget that swallows key presses.
 */
#include "VelmarTerminal/widgets/PaneLayoutWidgets.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "VelmarTerminal/TerminalPaneTiling.h"

namespace VelmarTerminal {

namespace {

QRect toQt(const PaneRect& r) {
    // Rounds the edges, not the width, so neighbours still meet. Panes spanning 0 to 100.5 and
    // 100.5 to 201 become 0 to 101 and 101 to 201; rounding each width would give 101 twice and
    // run one pixel over.
    const int x = int(std::lround(r.x)), y = int(std::lround(r.y));
    return QRect(x, y, int(std::lround(r.maxX())) - x, int(std::lround(r.maxY())) - y);
}

Qt::CursorShape shape(PaneDividerHandleState::Cursor cursor) {
    return cursor == PaneDividerHandleState::Cursor::resizeLeftRight ? Qt::SplitHCursor : Qt::SplitVCursor;
}

}  // namespace

// ---- divider handle --------------------------------------------------------------------------

PaneDividerHandle::PaneDividerHandle(ProjectPaneArrangement::Divider divider, PaneLayoutBinding binding, QString label,
                                     std::function<void()> relayout, QWidget* parent)
    : QWidget(parent), state_(std::move(divider)), binding_(std::move(binding)), relayout_(std::move(relayout)) {
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    // Delivers moves without a button held too; mouseMoveEvent passes those on until a press has
    // been seen.
    setMouseTracking(true);
    place();
}

PaneDividerHandle::~PaneDividerHandle() {
    // A handle that goes while hovered takes its cursor with it.
    apply(state_.disappeared());
    // Override cursors form one stack for the whole application, so a push left behind would keep
    // the resize cursor everywhere.
    while (pushedCursors_ > 0) {
        QGuiApplication::restoreOverrideCursor();
        --pushedCursors_;
    }
}

// Reuses a live handle, leaving a press in progress intact. The state must be updated first
// because place() reads the frame from it. The repaint call is qualified since this method hides
// QWidget's own update().
void PaneDividerHandle::update(ProjectPaneArrangement::Divider divider) {
    state_.update(std::move(divider));
    place();
    QWidget::update();
}

void PaneDividerHandle::place() { setGeometry(toQt(state_.divider().frame)); }

// Keeps pushes and restores paired. With nothing pushed by this handle a restore is skipped, so it
// cannot remove a cursor that other code has set.
void PaneDividerHandle::apply(std::optional<PaneDividerHandleState::CursorChange> change) {
    if (!change) return;
    if (change->kind == PaneDividerHandleState::CursorChange::Kind::push) {
        QGuiApplication::setOverrideCursor(QCursor(shape(change->cursor)));
        ++pushedCursors_;
    } else if (pushedCursors_ > 0) {
        QGuiApplication::restoreOverrideCursor();
        --pushedCursors_;
    }
    QWidget::update();
}

void PaneDividerHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor colour = palette().color(QPalette::Highlight);
    colour.setAlphaF(float(state_.opacity()));
    painter.fillRect(rect(), colour);
}

void PaneDividerHandle::enterEvent(QEnterEvent*) { apply(state_.hoverChanged(true)); }

void PaneDividerHandle::leaveEvent(QEvent*) { apply(state_.hoverChanged(false)); }

// A handle can be hidden in the middle of a hover or drag, so both end here. The destructor may
// report the disappearance again; the push count prevents a second restore.
void PaneDividerHandle::hideEvent(QHideEvent*) {
    apply(state_.disappeared());
    pressed_ = false;
}

void PaneDividerHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    moved_ = false;
    // Global coordinates are needed because the handle moves with the drag, which would shift
    // positions measured relative to it.
    pressedAt_ = event->globalPosition();
    event->accept();
}

void PaneDividerHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseMoveEvent(event);
    // Measured from the press, not from the previous event: pressing at 300 and moving to 310,
    // then 325, gives 10, then 25.
    const QPointF translation = event->globalPosition() - pressedAt_;
    // The drag begins once the pointer moved a point.
    if (!moved_ && std::hypot(translation.x(), translation.y()) < 1) return;
    // From here on the threshold no longer applies, so dragging back to the starting point is
    // still followed.
    moved_ = true;
    const auto layout = state_.dragChanged(binding_.get(), translation.x(), translation.y());
    // Must come before the relayout, which reads the layout from the binding.
    binding_.set(layout);
    // This may update the handle itself or schedule it for deletion. Deletion is deferred, so the
    // event can still be accepted afterwards.
    if (relayout_) relayout_();
    event->accept();
}

void PaneDividerHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    state_.dragEnded();
    QWidget::update();
    event->accept();
}

// ---- resizable layout ------------------------------------------------------------------------

ResizableTerminalLayout::ResizableTerminalLayout(std::vector<VelmarCore::UUID> paneIDs, PaneLayoutBinding binding,
                                                 QString widthResizeLabel, QString heightResizeLabel,
                                                 std::vector<QWidget*> panes, QWidget* parent)
    : QWidget(parent),
      paneIDs_(std::move(paneIDs)),
      binding_(std::move(binding)),
      widthLabel_(std::move(widthResizeLabel)),
      heightLabel_(std::move(heightResizeLabel)),
      panes_(std::move(panes)) {
    // Setting the parent hides a widget and gives its ownership to this one; relayout() shows
    // those that get a frame.
    for (auto* pane : panes_) pane->setParent(this);
    relayout();
}

void ResizableTerminalLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ResizableTerminalLayout::relayout() {
    const ProjectPaneArrangement arrangement(paneIDs_, binding_.get(), PaneRect{0, 0, double(width()), double(height())});
    const auto& frames = arrangement.frames();
    // Panes and frames are matched by index, so `panes_` must follow the order of `paneIDs_`.
    // Panes beyond the last frame are hidden.
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        if (i < frames.size()) {
            panes_[i]->setGeometry(toQt(frames[i]));
            panes_[i]->show();
        } else {
            panes_[i]->hide();
        }
    }
    // Handles are matched by divider id so that the one being dragged survives the layout it
    // causes. Each match moves from `handles_` to `kept`, which leaves only the outdated ones
    // behind.
    std::map<std::string, PaneDividerHandle*> kept;
    for (const auto& divider : arrangement.dividers()) {
        const std::string id = divider.id();
        auto found = handles_.find(id);
        PaneDividerHandle* handle;
        if (found != handles_.end()) {
            handle = found->second;
            handles_.erase(found);
            handle->update(divider);
        } else {
            const QString& label =
                divider.axis == ProjectPaneArrangement::Divider::Axis::vertical ? widthLabel_ : heightLabel_;
            handle = new PaneDividerHandle(divider, binding_, label, [this] { relayout(); }, this);
            // A child added to a parent that is already visible stays hidden until shown.
            handle->show();
        }
        // Keeps the handle above the panes, so it gets the mouse where they overlap.
        handle->raise();
        kept.emplace(id, handle);
    }
    // Handles whose divider went: deleted later, one of them may be the
    // one whose drag asked for this layout.
    for (auto& [id, handle] : handles_) {
        // Hiding takes effect at once, and a visible handle gives back its cursor through
        // hideEvent before the deferred deletion.
        handle->hide();
        handle->deleteLater();
    }
    handles_ = std::move(kept);
}

std::vector<PaneDividerHandle*> ResizableTerminalLayout::handles() const {
    std::vector<PaneDividerHandle*> all;
    // The map yields the handles sorted by divider id, not by position on screen.
    for (const auto& [id, handle] : handles_) all.push_back(handle);
    return all;
}

// ---- balanced layout -------------------------------------------------------------------------

BalancedTerminalLayout::~BalancedTerminalLayout() {
    // Deletes the layout items, not the widgets they manage.
    for (auto* item : items_) delete item;
}

QLayoutItem* BalancedTerminalLayout::itemAt(int index) const {
    // Qt walks a layout by raising the index until it gets null, so an index past the end is a
    // normal call.
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

QLayoutItem* BalancedTerminalLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = items_[std::size_t(index)];
    // The item leaves the list undeleted, and the caller then owns it.
    items_.erase(items_.begin() + index);
    return item;
}

void BalancedTerminalLayout::setGeometry(const QRect& rect) {
    // The base class records the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    const auto tiles = TerminalPaneTiling::frames(
        count(), PaneRect{double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())},
        TerminalPaneTiling::preferredMinimumWidth);
    for (std::size_t i = 0; i < items_.size() && i < tiles.size(); ++i) items_[i]->setGeometry(toQt(tiles[i]));
}

// ---- rail focus ------------------------------------------------------------------------------

TerminalRailFocusView::TerminalRailFocusView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

// Accepting stops the key press here; QWidget's default would ignore it and let it travel to the
// parent.
void TerminalRailFocusView::keyPressEvent(QKeyEvent* event) { event->accept(); }

}  // namespace VelmarTerminal
