#include "Velmarix/OverviewLayouts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velmarix {

namespace OverviewResourceGrid {

int columnCount(double width) {
    double q;
    if (std::isfinite(width)) q = (std::max(width, 0.0) + gap) / (minimumTileWidth + gap);
    else q = (assumedWidth + gap) / (minimumTileWidth + gap);
    return std::max(1, static_cast<int>(std::min(q, 3.0)));
}

QSizeF size(double proposedWidth, std::size_t count) {
    const double w = std::isfinite(proposedWidth) ? std::max(proposedWidth, 0.0) : assumedWidth;
    const auto c = static_cast<std::size_t>(columnCount(w));
    const auto rows = (count + c - 1) / c;
    return {w, static_cast<double>(rows) * rowPitch};
}

std::vector<QRectF> placements(const QRectF& bounds, std::size_t count) {
    const int c = columnCount(bounds.width());
    const double t = std::max(0.0, (bounds.width() - (c - 1) * gap) / c);
    std::vector<QRectF> out;
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(bounds.left() + (t + gap) * double(i % c), bounds.top() + double(i / c) * rowPitch, t, tileHeight);
    return out;
}

}  // namespace OverviewResourceGrid

namespace ProjectCardGrid {

Metrics metrics(double width, double s, const std::vector<double>& cardHeights) {
    const double n = static_cast<double>(cardHeights.size());
    const double W = std::isfinite(width) ? std::max(width, 0.0) : (s + maximumCardWidth) * std::max(n, 1.0) - s;
    double f = (s + W) / (s + minimumCardWidth);
    f = std::min(f, std::max(n, 1.0));
    Metrics m;
    m.columns = std::max(1, static_cast<int>(f));
    m.cardWidth = std::clamp((W - s * (m.columns - 1)) / m.columns, 0.0, maximumCardWidth);
    const double h = cardHeights.empty() ? 0 : *std::max_element(cardHeights.begin(), cardHeights.end());
    const auto rows = (cardHeights.size() + m.columns - 1) / static_cast<std::size_t>(m.columns);
    m.heights.assign(rows, h);
    return m;
}

QSizeF size(double proposedWidth, double s, const std::vector<double>& cardHeights) {
    const double n = static_cast<double>(cardHeights.size());
    double w = std::isnan(proposedWidth) ? minimumCardWidth : proposedWidth;
    w = std::isfinite(w) ? std::max(w, 0.0) : (s + maximumCardWidth) * std::max(n, 1.0) - s;
    const auto m = metrics(w, s, cardHeights);
    double height = 0;
    for (double h : m.heights) height += h;
    if (!m.heights.empty()) height += s * double(m.heights.size() - 1);
    return {w, height};
}

std::vector<QRectF> placements(const QRectF& bounds, double s, const std::vector<double>& cardHeights) {
    const auto m = metrics(bounds.width(), s, cardHeights);
    std::vector<QRectF> out;
    double y = bounds.top();
    for (std::size_t i = 0; i < cardHeights.size(); ++i) {
        const auto column = i % static_cast<std::size_t>(m.columns);
        const auto row = i / static_cast<std::size_t>(m.columns);
        if (i > 0 && column == 0) y += s + m.heights[row - 1];
        out.emplace_back(bounds.left() + (s + m.cardWidth) * double(column), y, m.cardWidth, m.heights[row]);
    }
    return out;
}

}  // namespace ProjectCardGrid

OverviewGridLayout::OverviewGridLayout(Kind kind, double spacing, QWidget* parent)
    : QLayout(parent), kind_(kind), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

OverviewGridLayout::~OverviewGridLayout() {
    for (auto* item : items_) delete item;
}

QLayoutItem* OverviewGridLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* OverviewGridLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<double> OverviewGridLayout::cardHeights(double width) const {
    const double cardWidth = ProjectCardGrid::metrics(width, spacing_, std::vector<double>(items_.size(), 0)).cardWidth;
    std::vector<double> heights;
    for (auto* item : items_) {
        const int w = static_cast<int>(cardWidth);
        heights.push_back(item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height());
    }
    return heights;
}

QSize OverviewGridLayout::sizeHint() const {
    const double w = geometry().width() > 0 ? geometry().width() : 400;
    return {static_cast<int>(w), heightForWidth(static_cast<int>(w))};
}

QSize OverviewGridLayout::minimumSize() const { return {0, 0}; }

int OverviewGridLayout::heightForWidth(int width) const {
    if (kind_ == Kind::resources) return static_cast<int>(OverviewResourceGrid::size(width, items_.size()).height());
    return static_cast<int>(std::ceil(ProjectCardGrid::size(width, spacing_, cardHeights(width)).height()));
}

void OverviewGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto places = kind_ == Kind::resources
                            ? OverviewResourceGrid::placements(QRectF(rect), items_.size())
                            : ProjectCardGrid::placements(QRectF(rect), spacing_, cardHeights(rect.width()));
    for (std::size_t i = 0; i < items_.size(); ++i) items_[i]->setGeometry(places[i].toRect());
}

}  // namespace Velmarix
