#pragma once
// The two grids of the overview: the project cards in columns of equal
// width between 400 and 560 points with rows as tall as the tallest card,
// and the resource tiles of one card in one to three columns at a fixed
// pitch. The arithmetic is kept apart from the layouts that apply it.
#include <QLayout>
#include <QRect>
#include <cstddef>
#include <vector>

namespace Velmarix {

namespace OverviewResourceGrid {
constexpr double minimumTileWidth = 86, gap = 8, tileHeight = 104, rowPitch = 108, assumedWidth = 300;
int columnCount(double width);  // an infinite or NaN width counts as 300
// Width and height for `count` tiles in the proposed width (none: 300).
QSizeF size(double proposedWidth, std::size_t count);
// Top-left corner and size of each tile inside `bounds`.
std::vector<QRectF> placements(const QRectF& bounds, std::size_t count);
}  // namespace OverviewResourceGrid

namespace ProjectCardGrid {
constexpr double minimumCardWidth = 400, maximumCardWidth = 560;
struct Metrics {
    int columns = 1;
    double cardWidth = 0;
    std::vector<double> heights;  // one per row, all the tallest card's
};
// `heightFor` is asked once per card for its height at the card width.
Metrics metrics(double width, double spacing, const std::vector<double>& cardHeights);
QSizeF size(double proposedWidth, double spacing, const std::vector<double>& cardHeights);
std::vector<QRectF> placements(const QRectF& bounds, double spacing, const std::vector<double>& cardHeights);
}  // namespace ProjectCardGrid

// A layout over the grids above: tiles of a card, or the project cards.
class OverviewGridLayout : public QLayout {
public:
    enum class Kind { resources, projects };
    OverviewGridLayout(Kind kind, double spacing = 18, QWidget* parent = nullptr);
    ~OverviewGridLayout() override;
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<double> cardHeights(double width) const;
    Kind kind_;
    double spacing_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace Velmarix
