/*
 * Turns a width and a number of children into column counts, heights and rectangles, first as
 * plain arithmetic and then as Qt layouts that apply the result to real items. Sizing and placing
 * go through the same column formulas, so a height asked for a width agrees with what
 * setGeometry() later does at that width. The card grid keeps the tallest height it measured per
 * card width, and every path that changes a card or the list has to update or clear that map. The
 * banded grid adds one more step: its cards are children of band widgets, so rectangles are
 * shifted into band coordinates, and a flag marks the moves the layout makes itself.
 */
#include "Velmarix/Overview/views/OverviewLayout.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QChildEvent>
#include <QWidget>

#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Overview/views/FocusParking.h"

namespace Velmarix {

using VelmarTerminal::PaneRect;

namespace {
// Moves a shown card into another band; the focus of a control in it waits
// on the band it leaves.
void moveCard(QWidget* card, QWidget* home) {
    // Built while the card still has its old parent, because it takes that parent as an argument,
    // and alive until after the card is shown again.
    FocusParking parking(card->parentWidget(), card);
    card->setParent(home);
    // Qt hides a widget when its parent changes, so without this the moved card would stay
    // invisible.
    card->show();
}
}  // namespace

// ---- resource tiles --------------------------------------------------------------------------------

int OverviewResourceLayout::columnCount(double width) {
    // An infinite or NaN width counts as 300, which gives (300 + 8) / (86 + 8) = 3.27, so three
    // columns. The extra gap in the numerator stands for the last tile, which has none after it:
    // 180 fits exactly two. The cap is applied before the cast, so a huge width cannot overflow
    // the int, and the floor of one keeps later divisions valid.
    double w = assumedWidth;
    if (std::isfinite(width)) w = width < 0 ? 0 : width;
    const double q = (w + columnGap) / (minimumTileWidth + columnGap);
    return std::max(1, static_cast<int>(std::min(q, static_cast<double>(maximumColumns))));
}

// Rows are rounded up: seven tiles at width 300 take three rows, so 3 * 108 = 324. The pitch is
// counted for the last row too, which leaves 4 below its tiles. No children give a height of 0.
LayoutSize OverviewResourceLayout::sizeThatFits(const LayoutProposal& proposal, std::size_t children) const {
    const double width =
        proposal.width && std::isfinite(*proposal.width) ? std::max(0.0, *proposal.width) : assumedWidth;
    const auto c = static_cast<std::size_t>(columnCount(width));
    const std::size_t rows = (children + c - 1) / c;
    return {width, static_cast<double>(rows) * rowPitch};
}

// Tiles fill row by row and share the width left after the gaps. At width 300 each is (300 - 16) /
// 3 = 94.67 wide, and the tile at index 4 lands in column 1 of row 1, at x + 102.67 and y + 108.
// The height of the bounds is not read, so rows may run past it.
std::vector<LayoutPlacement> OverviewResourceLayout::placeSubviews(const PaneRect& bounds, std::size_t children) const {
    const int c = columnCount(bounds.width);
    const double tile = std::max(0.0, (bounds.width - (c - 1) * columnGap) / c);
    std::vector<LayoutPlacement> out;
    out.reserve(children);
    for (std::size_t i = 0; i < children; ++i) {
        const double x = bounds.minX() + (tile + columnGap) * static_cast<double>(i % static_cast<std::size_t>(c));
        const double y = bounds.minY() + static_cast<double>(i / static_cast<std::size_t>(c)) * rowPitch;
        out.push_back({{x, y}, {tile, tileHeight}});
    }
    return out;
}

// ---- project cards ----------------------------------------------------------------------------------

ProjectOverviewLayout::Metrics ProjectOverviewLayout::metrics(double width, const std::vector<LayoutSubview>& subviews) const {
    const double s = spacing;
    const double n = static_cast<double>(subviews.size());
    // Counting at least one card keeps the widths and the column count valid for an empty list.
    const double room = std::max(n, 1.0);
    // A width that is not finite becomes the ideal one, with every card at its maximum in a single
    // row: three cards give (18 + 560) * 3 - 18 = 1716.
    const double w = std::isfinite(width) ? std::max(0.0, width) : (s + maximumCardWidth) * room - s;
    // There are never more columns than cards. A width of 1272 gives (18 + 1272) / (18 + 400) =
    // 3.08, so three columns of 412; with only two cards it is two columns, and their 627 is cut
    // to 560.
    const double f = std::min((s + w) / (s + minimumCardWidth), room);
    Metrics m;
    m.columns = std::max(1, static_cast<int>(f));
    m.cardWidth = std::clamp((w - s * (m.columns - 1)) / m.columns, 0.0, maximumCardWidth);
    double tallest = 0;
    // The card width has to be settled before this, since a card's height depends on it.
    for (const auto& subview : subviews) tallest = std::max(tallest, subview(LayoutProposal{m.cardWidth, std::nullopt}).height);
    const std::size_t columns = static_cast<std::size_t>(m.columns);
    // The division rounds up, so a partly filled last row gets a height as well; an empty list
    // gets none.
    m.heights.assign((subviews.size() + columns - 1) / columns, tallest);
    return m;
}

// An absent width means 400 and an infinite one the ideal width. The width returned is the one
// asked for, even where capped cards leave part of it empty. Gaps count only between rows: five
// cards in two columns, each 200 high, need 3 * 200 + 2 * 18 = 636.
LayoutSize ProjectOverviewLayout::sizeThatFits(const LayoutProposal& proposal,
                                               const std::vector<LayoutSubview>& subviews) const {
    const double s = spacing;
    double width = proposal.width.value_or(assumedWidth);
    if (!std::isfinite(width)) width = (s + maximumCardWidth) * std::max<double>(static_cast<double>(subviews.size()), 1) - s;
    else width = std::max(0.0, width);
    const auto m = metrics(width, subviews);
    double height = 0;
    for (double h : m.heights) height += h;
    if (!m.heights.empty()) height += s * static_cast<double>(m.heights.size() - 1);
    return {width, height};
}

std::vector<LayoutPlacement> ProjectOverviewLayout::placeSubviews(const PaneRect& bounds,
                                                                  const std::vector<LayoutSubview>& subviews) const {
    const auto m = metrics(bounds.width, subviews);
    const auto columns = static_cast<std::size_t>(m.columns);
    std::vector<LayoutPlacement> out;
    out.reserve(subviews.size());
    double y = bounds.minY();
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        // At the start of each row, y moves past the row above. The first card is excluded because
        // its index would wrap below zero in the unsigned subtraction.
        if (i > 0 && i % columns == 0) y += spacing + m.heights[i / columns - 1];
        const double x = bounds.minX() + (spacing + m.cardWidth) * static_cast<double>(i % columns);
        out.push_back({{x, y}, {m.cardWidth, m.heights[i / columns]}});
    }
    return out;
}

// Projects that `next` does not mention keep the rectangle they had.
void combine(OverviewResourceViewports& value, const OverviewResourceViewports& next) {
    for (const auto& [id, rect] : next) value[id] = rect;
}

// ---- over Qt ------------------------------------------------------------------------------------------

namespace {

// Position and size are rounded separately, so a gap can differ by a pixel: tiles of 94.67 at
// 102.67 and 205.33 become 95 wide at 103 and 205, with 7 between them.
QRect rounded(const LayoutPlacement& p) {
    return QRect(static_cast<int>(std::lround(p.origin.x)), static_cast<int>(std::lround(p.origin.y)),
                 static_cast<int>(std::lround(p.proposed.width)), static_cast<int>(std::lround(p.proposed.height)));
}

// Deleting a widget item leaves its widget alone; the widget belongs to its parent.
void deleteAll(QList<QLayoutItem*>& items) {
    while (!items.isEmpty()) delete items.takeFirst();
}

// A card's height at `width`.
int heightAt(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

OverviewItemsQtLayout::OverviewItemsQtLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
OverviewItemsQtLayout::~OverviewItemsQtLayout() { deleteAll(items_); }
void OverviewItemsQtLayout::addItem(QLayoutItem* item) { items_.append(item); }
int OverviewItemsQtLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* OverviewItemsQtLayout::itemAt(int index) const {
    // Null past the end is part of the QLayout contract: Qt walks a layout by raising the index
    // until it gets null.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}
// The item passes to the caller, who has to delete it.
QLayoutItem* OverviewItemsQtLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

ProjectOverviewQtLayout::ProjectOverviewQtLayout(QWidget* parent, double spacing) : OverviewItemsQtLayout(parent) {
    layout_.spacing = spacing;
}
ProjectOverviewQtLayout::~ProjectOverviewQtLayout() = default;

// The first question for a width measures every item and later ones read the map. Widths are whole
// pixels here, so fractional card widths that round alike share one entry. The kept value is right
// only as long as each change to the items goes through invalidate(), remeasure() or
// appendMeasured().
int ProjectOverviewQtLayout::tallest(int width) const {
    if (auto it = tallest_.find(width); it != tallest_.end()) return it->second;
    int out = 0;
    for (QLayoutItem* item : items_)
        out = std::max(out, heightAt(item, width));
    tallest_.emplace(width, out);
    return out;
}

void ProjectOverviewQtLayout::invalidate() {
    tallest_.clear();
    QLayout::invalidate();
}

// Suppose 240 is kept for a width. If the changed cards now reach 260, that becomes the new value,
// and if they reach exactly 240 it stands. If they reach only 200, one of them may have been the
// 240, so the entry is dropped and the next question measures all cards.
void ProjectOverviewQtLayout::remeasure(const std::vector<QLayoutItem*>& changed) {
    for (auto it = tallest_.begin(); it != tallest_.end();) {
        int most = 0;
        for (QLayoutItem* item : changed)
            most = std::max(most, heightAt(item, it->first));
        if (most >= it->second) {
            it->second = most;
            ++it;
        } else {
            it = tallest_.erase(it);
        }
    }
    // Calls the base class directly, because this class's own invalidate() would clear the heights
    // just updated.
    QLayout::invalidate();
}

// A new card can only raise a maximum, so it is measured once for each kept width and no other
// card is touched.
void ProjectOverviewQtLayout::appendMeasured(QLayoutItem* item) {
    items_.append(item);
    for (auto& [width, height] : tallest_)
        height = std::max(height, heightAt(item, width));
    QLayout::invalidate();
}

std::vector<LayoutSubview> ProjectOverviewQtLayout::subviews() const {
    // Every row is as tall as the tallest card, so each card may answer
    // with that height; the layout takes the largest either way.
    std::vector<LayoutSubview> out;
    out.reserve(static_cast<std::size_t>(items_.size()));
    // The closures hold bare item pointers, so the result is good only within the call that asked
    // for it, before the item list changes.
    for (QLayoutItem* item : items_)
        out.push_back([this, item](const LayoutProposal& proposal) {
            // Not `value_or`: it would ask every card for its size hint on
            // each pass, with the width at hand.
            const int width = static_cast<int>(std::lround(proposal.width ? *proposal.width : item->sizeHint().width()));
            return LayoutSize{static_cast<double>(width), static_cast<double>(tallest(width))};
        });
    return out;
}

// With no width proposed the layout assumes 400, which fits one column, so the hint is the height
// of all cards stacked.
QSize ProjectOverviewQtLayout::sizeHint() const {
    const auto size = layout_.sizeThatFits({}, subviews());
    const QMargins m = contentsMargins();
    return QSize(static_cast<int>(std::lround(size.width)) + m.left() + m.right(),
                 static_cast<int>(std::lround(size.height)) + m.top() + m.bottom());
}

// A zero minimum lets the surroundings shrink the grid freely; the column count adapts to the
// width given.
QSize ProjectOverviewQtLayout::minimumSize() const { return QSize(0, 0); }

// Margins come off before the grid is measured and are added back to its height, matching
// contentsRect() in setGeometry().
int ProjectOverviewQtLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const double inner = std::max(0, width - m.left() - m.right());
    return static_cast<int>(std::lround(layout_.sizeThatFits({inner, std::nullopt}, subviews()).height)) + m.top() + m.bottom();
}

void ProjectOverviewQtLayout::setGeometry(const QRect& whole) {
    QLayout::setGeometry(whole);
    const QRect rect = contentsRect();
    const auto views = subviews();
    const auto placed = layout_.placeSubviews(PaneRect{static_cast<double>(rect.x()), static_cast<double>(rect.y()),
                                                       static_cast<double>(rect.width()), static_cast<double>(rect.height())},
                                              views);
    std::vector<QRect> rects;
    rects.reserve(placed.size());
    for (const auto& p : placed) rects.push_back(rounded(p));
    // Working out the metrics again for the column count is cheap, as the heights for this card
    // width are already kept.
    placeItems(rects, layout_.metrics(rect.width(), views).columns);
}

void ProjectOverviewQtLayout::placeItems(const std::vector<QRect>& rects, int) {
    for (int i = 0; i < items_.size(); ++i) items_.at(i)->setGeometry(rects[static_cast<std::size_t>(i)]);
}

// A band tells its layout when a card leaves it other than by the layout's
// own moves, so that no item outlives its card.
class BandedProjectOverviewQtLayout::Band : public QWidget {
public:
    Band(BandedProjectOverviewQtLayout* layout, QWidget* parent) : QWidget(parent), layout_(layout) {
        // A band grows by a row at a time: only the new row is painted then,
        // not the band's cards already on screen.
        setAttribute(Qt::WA_StaticContents);
    }
    // Cuts the link to the layout, so that no later event of the band reaches a layout that is
    // gone or is dropping the band.
    void release() { layout_ = nullptr; }

protected:
    // A card that asks for another size asks its band, which has no layout:
    // the grid is what has to hear it. A band out of sight keeps the
    // window's state changes from its cards.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && layout_) layout_->bandAsks(this);
        if (keepsWindowStateFromChildren(*this, *event)) return true;
        return QWidget::event(event);
    }
    void childEvent(QChildEvent* event) override {
        // During the layout's own moves the flag is set; otherwise a card changing bands would
        // lose its item in the middle of the pass.
        if (event->removed() && layout_ && !layout_->moving_) layout_->forget(event->child());
        QWidget::childEvent(event);
    }

private:
    BandedProjectOverviewQtLayout* layout_;
};

BandedProjectOverviewQtLayout::BandedProjectOverviewQtLayout(QWidget* parent, double spacing)
    : ProjectOverviewQtLayout(parent, spacing) {}

// The bands are children of the layout's widget and can outlive the layout, so each one still
// alive must drop its pointer here.
BandedProjectOverviewQtLayout::~BandedProjectOverviewQtLayout() {
    for (const auto& b : bands_)
        if (b) static_cast<Band*>(b.data())->release();
}

std::vector<QWidget*> BandedProjectOverviewQtLayout::bands() const {
    std::vector<QWidget*> out;
    for (const auto& b : bands_)
        if (b) out.push_back(b.data());
    return out;
}

QWidget* BandedProjectOverviewQtLayout::band(std::size_t index) {
    // Showing a band lays out its parent again, which must not place (or
    // drop) the band meanwhile.
    const auto show = [this](QWidget* b) {
        // Restores the earlier value instead of clearing the flag, since this also runs inside
        // loops that have already set it.
        const bool was = std::exchange(moving_, true);
        b->show();
        moving_ = was;
    };
    while (bands_.size() <= index) {
        auto* b = new Band(this, parentWidget());
        bands_.emplace_back(b);
        show(b);
    }
    // A band destroyed from elsewhere leaves a null pointer in its slot. A new one takes the same
    // slot, so that band numbers keep matching row numbers.
    if (!bands_[index]) {
        auto* b = new Band(this, parentWidget());
        bands_[index] = b;
        show(b);
    }
    return bands_[index].data();
}

// Uses the column count of the last placement, or one before the first. With three columns a band
// holds 3 * 16 = 48 cards, so the card after 96 others goes to band 2. If the count changes later,
// placeItems() moves the cards.
QWidget* BandedProjectOverviewQtLayout::nextParent() {
    const auto perBand = static_cast<std::size_t>(std::max(1, columns_) * rowsPerBand);
    return band(static_cast<std::size_t>(items().size()) / perBand);
}

void BandedProjectOverviewQtLayout::addCard(QWidget* card) {
    if (card->parentWidget() != nextParent()) {
        moving_ = true;
        card->setParent(nextParent());
        moving_ = false;
    }
    // The item is made by hand because addWidget() would make the card a child of the layout's
    // widget instead of its band.
    appendMeasured(new QWidgetItemV2(card));
}

// Only the items are deleted at first; the cards live on and get new items in the new order. A
// card missing from the list loses its item but keeps its parent.
void BandedProjectOverviewQtLayout::rearrange(const std::vector<QWidget*>& cards) {
    for (QLayoutItem* item : items_) delete item;
    items_.clear();
    const auto perBand = static_cast<std::size_t>(std::max(1, columns_) * rowsPerBand);
    moving_ = true;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        QWidget* card = cards[i];
        QWidget* home = band(i / perBand);
        if (card->parentWidget() != home) moveCard(card, home);
        items_.append(new QWidgetItemV2(card));
    }
    moving_ = false;
    // The set of cards may differ, so the kept heights are cleared as well.
    invalidate();
}

// Counts by the same band arithmetic as rearrange() but creates nothing: a null card, or one whose
// band does not exist yet, counts as a move.
std::size_t BandedProjectOverviewQtLayout::movesFor(const std::vector<QWidget*>& cards) const {
    const auto perBand = static_cast<std::size_t>(std::max(1, columns_) * rowsPerBand);
    std::size_t moves = 0;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::size_t b = i / perBand;
        moves += !cards[i] || b >= bands_.size() || !bands_[b] || cards[i]->parentWidget() != bands_[b].data();
    }
    return moves;
}

// The request names the band and not the card, so all cards in that band are measured again, but
// none in the others.
void BandedProjectOverviewQtLayout::bandAsks(QWidget* band) {
    std::vector<QLayoutItem*> changed;
    for (QLayoutItem* item : items())
        if (item->widget() && item->widget()->parentWidget() == band) changed.push_back(item);
    remeasure(changed);
}

// An item whose widget already reads null is taken as the card's too, since a card being destroyed
// may have left its item that way. One item goes per call, and the loop ends there because the
// indexes have shifted.
void BandedProjectOverviewQtLayout::forget(QObject* card) {
    for (int i = 0; i < count(); ++i)
        if (itemAt(i)->widget() == card || itemAt(i)->widget() == nullptr) {
            delete takeAt(i);
            invalidate();
            return;
        }
}

void BandedProjectOverviewQtLayout::placeItems(const std::vector<QRect>& rects, int columns) {
    // A band shown here lays the grid out again; this pass places it.
    if (moving_) return;
    // Kept for nextParent(), rearrange() and movesFor(), which work out bands between layout
    // passes.
    columns_ = std::max(1, columns);
    const auto perBand = static_cast<std::size_t>(columns_ * rowsPerBand);
    const std::size_t n = rects.size();
    const std::size_t needed = (n + perBand - 1) / perBand;
    const QRect area = contentsRect();
    std::vector<QRect> bandRects(needed);
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = bandRects[i / perBand];
        r = r.isNull() ? QRect(area.x(), rects[i].y(), area.width(), rects[i].height())
                       : r.united(QRect(area.x(), rects[i].y(), area.width(), rects[i].height()));
    }
    // Set before any band is created or card moved, so that neither starts a nested placement or
    // makes a band forget a card.
    moving_ = true;
    for (std::size_t g = 0; g < needed; ++g) band(g)->setGeometry(bandRects[g]);
    for (std::size_t i = 0; i < n; ++i) {
        QLayoutItem* item = items().at(static_cast<int>(i));
        QWidget* card = item->widget();
        if (!card) continue;
        QWidget* home = band(i / perBand);
        // The column count changed: the card goes to its row's band.
        if (card->parentWidget() != home) moveCard(card, home);
        // The rectangle is relative to the layout's widget, the card to its band. With rows of 200
        // and gaps of 18, band 1 starts at 16 * 218 = 3488, so a card at 3706 sits at 218 inside
        // it.
        item->setGeometry(rects[i].translated(-bandRects[i / perBand].topLeft()));
    }
    moving_ = false;
    // Bands left over are empty now.
    while (bands_.size() > needed && (!bands_.back() || bands_.back()->children().isEmpty())) {
        if (QWidget* b = bands_.back().data()) {
            // Only childless bands get this far, as deleting a band would delete its children with
            // it. Trimming from the back leaves the numbers of the other bands unchanged.
            static_cast<Band*>(b)->release();
            delete b;
        }
        bands_.pop_back();
    }
}

OverviewColumnQtLayout::OverviewColumnQtLayout(QWidget* parent, int spacing)
    : OverviewItemsQtLayout(parent), gap_(spacing) {}
OverviewColumnQtLayout::~OverviewColumnQtLayout() = default;

// Items that report themselves empty, such as those of hidden widgets, take neither height nor
// gap: 40 and 60 with a hidden one between them and a gap of 10 make 110.
QSize OverviewColumnQtLayout::stacked(QSize (QLayoutItem::*measure)() const) const {
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = (item->*measure)();
        width = std::max(width, s.width());
        height += s.height();
        ++shown;
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + std::max(0, shown - 1) * gap_ + m.top() + m.bottom());
}

QSize OverviewColumnQtLayout::sizeHint() const { return stacked(&QLayoutItem::sizeHint); }
QSize OverviewColumnQtLayout::minimumSize() const { return stacked(&QLayoutItem::minimumSize); }

// Has to skip the same items and measure them the same way as setGeometry(), or the column would
// get a height that does not fit what it places.
int OverviewColumnQtLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int inner = std::max(0, width - m.left() - m.right());
    int height = 0, shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        height += heightAt(item, inner);
        ++shown;
    }
    return height + std::max(0, shown - 1) * gap_ + m.top() + m.bottom();
}

void OverviewColumnQtLayout::setGeometry(const QRect& whole) {
    QLayout::setGeometry(whole);
    const QRect rect = contentsRect();
    int y = rect.y();
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // Each item gets the height it wants for this width, even if the column was given less in
        // total.
        const int height = heightAt(item, rect.width());
        item->setGeometry(QRect(rect.x(), y, rect.width(), height));
        y += height + gap_;
    }
}

void OverviewColumnQtLayout::rearrange(const std::vector<QWidget*>& widgets) {
    for (QLayoutItem* item : items_) delete item;
    items_.clear();
    for (QWidget* widget : widgets) {
        // Makes the widget a child of the layout's widget where it is not one yet; the item is
        // then appended separately.
        addChildWidget(widget);
        items_.append(new QWidgetItemV2(widget));
    }
    invalidate();
}

OverviewResourceQtLayout::OverviewResourceQtLayout(QWidget* parent) : OverviewItemsQtLayout(parent) {}
OverviewResourceQtLayout::~OverviewResourceQtLayout() = default;
// Assumes a width of 300 and so three columns: four tiles ask for 300 by 216.
QSize OverviewResourceQtLayout::sizeHint() const {
    const auto size = layout_.sizeThatFits({}, static_cast<std::size_t>(items_.size()));
    return QSize(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
}
QSize OverviewResourceQtLayout::minimumSize() const { return QSize(0, 0); }
int OverviewResourceQtLayout::heightForWidth(int width) const {
    return static_cast<int>(std::lround(
        layout_.sizeThatFits({static_cast<double>(width), std::nullopt}, static_cast<std::size_t>(items_.size())).height));
}
// Placement starts from the rectangle as given, without taking off margins, in line with the two
// size methods above.
void OverviewResourceQtLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto placed = layout_.placeSubviews(PaneRect{static_cast<double>(rect.x()), static_cast<double>(rect.y()),
                                                       static_cast<double>(rect.width()), static_cast<double>(rect.height())},
                                              static_cast<std::size_t>(items_.size()));
    for (int i = 0; i < items_.size(); ++i) items_.at(i)->setGeometry(rounded(placed[static_cast<std::size_t>(i)]));
}

}  // namespace Velmarix
