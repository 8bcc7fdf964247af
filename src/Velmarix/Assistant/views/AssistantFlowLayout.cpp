/*
 * Places widgets left to right and starts a new row when the next one does not fit. The static
 * arrange does all the arithmetic; the height, the size hint and the final placement go through it
 * with the sizes from idealSizes, so measured and drawn rows agree for the same width.
 */
#include "Velmarix/Assistant/views/AssistantFlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace Velmarix {

// With width 100, spacing 6 and three 40x20 items, the first two start at x 0 and 46. The third
// would end at 132, so it moves to (0, 26), and the size is 86x46.
AssistantFlowLayout::Arrangement AssistantFlowLayout::arrange(const std::vector<QSizeF>& sizes, double width,
                                                              double spacing) {
    Arrangement result;
    double x = 0, y = 0, rowHeight = 0, widestRow = 0;
    for (const auto& size : sizes) {
        const double w = size.width(), h = size.height();
        if (x > 0 && x + w > width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.positions.emplace_back(x, y);
        x += w + spacing;
        rowHeight = std::max(rowHeight, h);
        // Takes off the gap that was added after the item, so a row's width ends at its last item.
        widestRow = std::max(widestRow, x - spacing);
    }
    result.size = QSizeF(std::min(widestRow, width), sizes.empty() ? 0 : y + rowHeight);
    return result;
}

AssistantFlowLayout::AssistantFlowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items and deletes them here; the widgets they wrap belong to their parent
// widget.
AssistantFlowLayout::~AssistantFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void AssistantFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* AssistantFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* AssistantFlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSizeF> AssistantFlowLayout::idealSizes() const {
    std::vector<QSizeF> sizes;
    for (auto* item : items_) {
        // An empty item, such as a hidden widget, still gets an entry, because setGeometry matches
        // sizes and positions to items_ by index.
        if (item->isEmpty()) {
            sizes.emplace_back(0, 0);
            continue;
        }
        sizes.emplace_back(item->sizeHint());
    }
    return sizes;
}

int AssistantFlowLayout::heightForWidth(int width) const {
    // Rounded up so that a fractional spacing cannot cut off the last row.
    return static_cast<int>(std::ceil(arrange(idealSizes(), width, spacing_).size.height()));
}

QSize AssistantFlowLayout::sizeHint() const {
    return arrange(idealSizes(), openWidth, spacing_).size.toSize();
}

// The largest width and largest height are taken separately, so each item fits on a row of its
// own.
QSize AssistantFlowLayout::minimumSize() const {
    QSize widest;
    for (const auto& size : idealSizes()) widest = widest.expandedTo(size.toSize());
    return widest;
}

void AssistantFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto sizes = idealSizes();
    const auto arranged = arrange(sizes, rect.width(), spacing_);
    for (int i = 0; i < items_.size(); ++i) {
        const QPointF& at = arranged.positions[static_cast<std::size_t>(i)];
        items_[i]->setGeometry(QRect(QPoint(rect.x() + static_cast<int>(std::lround(at.x())),
                                            rect.y() + static_cast<int>(std::lround(at.y()))),
                                     sizes[static_cast<std::size_t>(i)].toSize()));
    }
}

}  // namespace Velmarix
