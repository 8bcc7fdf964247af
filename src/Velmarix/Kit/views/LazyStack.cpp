/*
 * Keeps one slot per key with a height and a position, and creates widgets only for the slots near
 * the view. Changes run through place(), which turns heights into positions, and then refresh(),
 * which makes the missing rows and places again while that shifts things. Scrolling needs
 * refresh() alone. The stack either is the scroll area's own widget or sits inside a larger page,
 * and inside_ decides where its width, height and view come from.
 */
#include "Velmarix/Kit/views/LazyStack.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <unordered_set>

#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

LazyStack::LazyStack(QScrollArea* scroll, Make make, Estimate estimate)
    : make_(std::move(make)), estimate_(std::move(estimate)) {
    // Not WA_NoSystemBackground: the stack paints nothing of its own, and
    // that attribute would mark it opaque, leaving the area behind unpainted.
    scroll->setWidgetResizable(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(this);
    // The viewport has to be known before place(), which takes the stack's width from it.
    watch(scroll);
    place();
}

LazyStack::LazyStack(QWidget* parent, QAbstractScrollArea* scroll, Make make, Estimate estimate)
    : QWidget(parent), make_(std::move(make)), estimate_(std::move(estimate)) {
    // Set before place(), which in this mode keeps the width the layout gives and fixes only the
    // height.
    inside_ = true;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (scroll) watch(scroll);
    place();
}

void LazyStack::watch(QAbstractScrollArea* scroll) {
    viewport_ = scroll->viewport();
    bar_ = scroll->verticalScrollBar();
    viewport_->installEventFilter(this);
    connect(bar_, &QScrollBar::valueChanged, this, [this] { refresh(); });
}

LazyStack::~LazyStack() {
    // The rows go with the widget, after these members: they must not call back.
    for (auto& [key, slot] : slots_)
        if (slot.row) {
            slot.row->removeEventFilter(this);
            disconnect(slot.row, nullptr, this, nullptr);
        }
    if (viewport_) viewport_->removeEventFilter(this);
    for (const auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeEventFilter(this);
}

void LazyStack::setMargins(int left, int top, int right, int bottom) {
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    // Zero matches no inner width, which is at least 1, so place() measures every made row again.
    for (auto& [key, slot] : slots_) slot.measuredWidth = 0;
    place();
    refresh();
}

void LazyStack::setSpacing(int spacing) {
    spacing_ = spacing;
    place();
    refresh();
}

void LazyStack::setKeys(const std::vector<std::string>& keys, const std::vector<std::string>& remade) {
    std::unordered_set<std::string> wanted;
    std::vector<std::string> order;
    order.reserve(keys.size());
    // A repeated key keeps its first place: a, b, a becomes a, b. One slot can hold only one row
    // and one position.
    for (const auto& key : keys)
        if (wanted.insert(key).second) order.push_back(key);
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        // The row has to go before its slot is erased, since the slot holds the pointer to it.
        drop(it->second);
        it = slots_.erase(it);
    }
    // Only the widget goes here; the slot stays with its last height, so the rows below do not
    // jump before the new one is measured.
    for (const auto& key : remade)
        if (const auto it = slots_.find(key); it != slots_.end()) drop(it->second);
    // Keys already known keep their height, measured or estimated; only new ones are estimated,
    // and a negative estimate counts as 0.
    for (const auto& key : order)
        if (!slots_.contains(key)) slots_.emplace(key, Slot{std::max(estimate_ ? estimate_(key) : 0, 0), 0, nullptr, 0});
    order_ = std::move(order);
    place();
    refresh();
}

QWidget* LazyStack::row(const std::string& key) const {
    const auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : it->second.row;
}

std::vector<QWidget*> LazyStack::madeRows() const {
    std::vector<QWidget*> out;
    for (const auto& key : order_)
        if (auto* r = row(key)) out.push_back(r);
    return out;
}

std::size_t LazyStack::madeCount() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& entry) { return entry.second.row != nullptr; }));
}

void LazyStack::remake(const std::string& key) {
    const auto it = slots_.find(key);
    if (it == slots_.end() || !it->second.row) return;
    // No place() is needed first, because the slot keeps its height and position. A row away from
    // the view stays unmade until a scroll brings it near.
    drop(it->second);
    refresh();
}

void LazyStack::remakeAll() {
    for (auto& [key, slot] : slots_) drop(slot);
    refresh();
}

QWidget* LazyStack::reveal(const std::string& key, int margin) {
    const auto it = slots_.find(key);
    if (it == slots_.end()) return nullptr;
    if (!it->second.row) {
        // The measured height may differ from the estimate, so the rows are placed again before
        // any distance is worked out.
        make(key, it->second);
        place();
    }
    const Slot& slot = it->second;
    if (!bar_) return slot.row;
    // Inside a page, the area's range takes in the stack's new height once
    // the layouts above it have run, a level each turn of posted events.
    for (int turn = 0; inside_ && turn < 8 &&
                       slot.y + slot.height + margin - viewport().second > bar_->maximum() - bar_->value();
         ++turn)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Read again, because the layouts run above may have moved the stack. With a view from 300 to
    // 900, a row at 1000 of height 40 and a margin of 10, the bar moves on by 1000 + 40 + 10 - 900
    // = 150.
    const auto [top, bottom] = viewport();
    // By the distance from the view: inside a page the bar's value is not the stack's own offset.
    if (slot.y - margin < top) bar_->setValue(bar_->value() + slot.y - margin - top);
    else if (slot.y + slot.height + margin > bottom) bar_->setValue(bar_->value() + slot.y + slot.height + margin - bottom);
    refresh();
    return slot.row;
}

bool LazyStack::inViewport(const std::string& key) const {
    const auto it = slots_.find(key);
    if (it == slots_.end() || !isVisible()) return false;
    const auto [top, bottom] = viewport();
    // Touching an edge is not enough: a row ending exactly at the view's top is outside, and so is
    // a place of height 0 on that edge.
    return it->second.y < bottom && it->second.y + it->second.height > top;
}

// Only watches: every path returns false, so the widgets still get their events. Layout requests
// that arrive while place() is setting geometry are skipped, or placing would start itself again.
bool LazyStack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_.data()) {
        if (event->type() == QEvent::Resize) {
            place();
            refresh();
        }
        return false;
    }
    if (event->type() == QEvent::Move && inside_ &&
        std::find(ancestors_.begin(), ancestors_.end(), watched) != ancestors_.end()) {
        refresh();
        return false;
    }
    // A made row whose size hint changed: measured again, the rows after it move.
    if (event->type() == QEvent::LayoutRequest && !placing_) {
        if (const auto found = keyOf_.find(watched); found != keyOf_.end()) {
            slots_[found->second].measuredWidth = 0;
            place();
            refresh();
        }
    }
    return false;
}

void LazyStack::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Also searches again when the earlier area has been destroyed, since viewport_ is then null.
    // This comes before watchAncestors(), which stops its walk at the viewport.
    if (inside_ && !viewport_)
        for (QWidget* up = parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
                watch(area);
                break;
            }
    if (inside_) watchAncestors();
    refresh();
}

void LazyStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Inside a page the layout gives the width; the height is the stack's own.
    if (inside_ && event->size().width() != event->oldSize().width()) {
        place();
        refresh();
    }
}

void LazyStack::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (inside_) refresh();
}

void LazyStack::watchAncestors() {
    for (const auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeEventFilter(this);
    // The chain is rebuilt at each show, as the stack may have been given another parent in the
    // meantime.
    ancestors_.clear();
    for (QWidget* w = parentWidget(); w && w != viewport_.data(); w = w->parentWidget()) {
        w->installEventFilter(this);
        ancestors_.emplace_back(w);
    }
}

std::pair<int, int> LazyStack::viewport() const {
    if (inside_) {
        // Outside the area nothing is near its view.
        if (!viewport_ || !viewport_->isAncestorOf(this)) return {-(1 << 29), -(1 << 29) + 1};
        // Maps the stack's origin into the viewport: a stack whose top lies 300 pixels above a
        // viewport 600 high sees its own rows from 300 to 900.
        const int top = -mapTo(viewport_.data(), QPoint(0, 0)).y();
        return {top, top + std::max(viewport_->height(), 1)};
    }
    const int top = bar_ ? bar_->value() : 0;
    return {top, top + std::max(viewport_ ? viewport_->height() : 0, 1)};
}

// Needs a made row. Height for width goes first, then the size hint, and the row's own minimum and
// maximum limit the result. The width must be worked out as in place(), or the row would be
// measured again at each pass.
void LazyStack::measure(Slot& slot) {
    const int w = std::max(width() - left_ - right_, 1);
    int h = slot.row->hasHeightForWidth() ? slot.row->heightForWidth(w) : -1;
    if (h < 0) h = slot.row->sizeHint().height();
    h = std::clamp(h, slot.row->minimumHeight(), slot.row->maximumHeight());
    slot.height = std::max(h, 0);
    slot.measuredWidth = w;
}

void LazyStack::place() {
    placing_ = true;
    const int w = inside_ ? std::max(width(), 1) : std::max(viewport_ ? viewport_->width() : width(), 1);
    // Set before the rows are measured, because measure() reads width().
    if (!inside_ && width() != w) resize(w, height());
    const int inner = std::max(w - left_ - right_, 1);
    // With top and bottom margins of 8, spacing 4 and heights 40 and 60, the rows land at 8 and
    // 52, and the total is 120 once the spacing after the last row is taken off.
    int y = top_;
    for (const auto& key : order_) {
        Slot& slot = slots_[key];
        if (slot.row && slot.measuredWidth != inner) measure(slot);
        slot.y = y;
        if (slot.row && slot.row->geometry() != QRect(left_, y, inner, slot.height))
            slot.row->setGeometry(left_, y, inner, slot.height);
        y += slot.height + spacing_;
    }
    if (!order_.empty()) y -= spacing_;
    const int total = y + bottom_;
    if (inside_) {
        // Set only when it differs, so that an unchanged height does not set off another layout of
        // the page.
        if (minimumHeight() != total || maximumHeight() != total) setFixedHeight(total);
    } else if (height() != total) {
        resize(w, total);
    }
    placing_ = false;
}

void LazyStack::refresh() {
    if (isVisible() && !order_.empty()) {
        // Making rows changes the heights before the view, so the look is
        // repeated until it makes nothing, a bounded number of times.
        for (int pass = 0; pass < 8; ++pass) {
            const auto [top, bottom] = viewport();
            // For a view from 300 to 900 the reach is 300, so places touching 0 to 1200 get their
            // rows.
            const int reach = (bottom - top) / 2;
            const int from = top - reach, to = bottom + reach;
            bool made = false;
            for (const auto& key : order_) {
                Slot& slot = slots_[key];
                // With spacing of zero or more, y never falls along order_, so nothing after this
                // slot can be near the view.
                if (slot.y > to) break;
                if (!slot.row && slot.y + slot.height >= from) {
                    make(key, slot);
                    made = true;
                }
            }
            if (!made) break;
            place();
        }
    }
    // Called on every refresh, also while the stack is hidden or no row was made, so a listener
    // has to check for itself what changed.
    if (viewChanged) viewChanged();
}

// The slot must have no row yet, and callers run place() afterwards, as the measured height may
// move the rows below. If the maker returns null, the slot stays an empty place.
void LazyStack::make(const std::string& key, Slot& slot) {
    QWidget* row = make_(key);
    if (!row) return;
    row->setParent(this);
    slot.row = row;
    keyOf_[row] = key;
    // Covers a row deleted by someone else: its place stays at the last height and can be filled
    // again. Comparing the pointer keeps a newer row under the same key from being cleared.
    connect(row, &QObject::destroyed, this, [this, key](QObject* gone) {
        keyOf_.erase(gone);
        if (const auto it = slots_.find(key); it != slots_.end() && it->second.row == gone) it->second.row = nullptr;
    });
    measure(slot);
    row->setGeometry(left_, slot.y, std::max(width() - left_ - right_, 1), slot.height);
    row->show();
    // Installed last, so events delivered during the first placing and showing do not reach
    // eventFilter().
    row->installEventFilter(this);
}

void LazyStack::drop(Slot& slot) {
    if (!slot.row) return;
    QWidget* row = slot.row;
    // Cleared before the focus moves below, so code that runs on the focus change no longer finds
    // this row through the slot.
    slot.row = nullptr;
    slot.measuredWidth = 0;
    row->removeEventFilter(this);
    disconnect(row, nullptr, this, nullptr);
    keyOf_.erase(row);
    // A hidden row that holds the focus hands it on to the next control in
    // the chain, and the scroll area scrolls that into view, measured before
    // the rows after it move up: the stack keeps the focus instead.
    if (const QWidget* focus = QApplication::focusWidget(); focus && (focus == row || row->isAncestorOf(focus)))
        setFocus(Qt::OtherFocusReason);
    // Its last height stays the place's estimate.
    discardInWindow(row);
}

}  // namespace Velmarix
