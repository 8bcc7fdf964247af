// The overview's card and tile layouts and the combining of the reported
// resource viewports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <limits>

#include "Velmarix/Overview/views/OverviewLayout.h"

namespace {

using Velmarix::LayoutPlacement;
using Velmarix::LayoutProposal;
using Velmarix::LayoutSize;
using Velmarix::LayoutSubview;
using Velmarix::OverviewResourceLayout;
using Velmarix::ProjectOverviewLayout;
using VelmarTerminal::PaneRect;

// The layouts answer an unbounded width with a finite one of their own: 300 for tiles, 560 for
// cards.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Cards that report a height and remember the widths they were offered.
std::vector<LayoutSubview> cards(const std::vector<double>& heights, std::vector<double>* offered = nullptr) {
    // Each closure keeps the offered pointer, so the vector behind it must live for as long as the
    // subviews are measured.
    std::vector<LayoutSubview> out;
    for (double h : heights)
        out.push_back([h, offered](const LayoutProposal& p) {
            // -1 marks a measurement made without a width, which a 0 could not be told from.
            if (offered) offered->push_back(p.width.value_or(-1));
            return LayoutSize{p.width.value_or(0), h};
        });
    return out;
}

TEST(OverviewResourceLayout, ColumnsSizeAndPlacement) {
    // n columns need 86n + 8(n - 1): two fit from 2 * 86 + 8 = 180, three from 3 * 86 + 16 = 274,
    // and three is the most. Zero and negative widths still give one column, NaN gives three.
    const std::vector<std::pair<double, int>> columns = {
        {179.9, 1}, {180, 2}, {273.9, 2}, {274, 3}, {10'000, 3}, {0, 1}, {-5, 1}, {infinity, 3},
        {std::numeric_limits<double>::quiet_NaN(), 3}};
    for (const auto& [width, count] : columns) EXPECT_EQ(OverviewResourceLayout::columnCount(width), count) << width;

    const OverviewResourceLayout layout;
    EXPECT_EQ(layout.sizeThatFits({300, std::nullopt}, 0), (LayoutSize{300, 0}));
    // Without a usable width 300 is taken, which holds three columns; four tiles then need two
    // rows of 108, the gap of 4 below the last row included.
    EXPECT_EQ(layout.sizeThatFits({}, 4), (LayoutSize{300, 216}));
    EXPECT_EQ(layout.sizeThatFits({infinity, std::nullopt}, 3), (LayoutSize{300, 108}));
    EXPECT_EQ(layout.sizeThatFits({300, 5}, 7), (LayoutSize{300, 324}));  // the height is not read

    const auto seven = layout.placeSubviews(PaneRect{10, 20, 300, 0}, 7);
    ASSERT_EQ(seven.size(), 7u);
    const double tile = (300 - 16) / 3.0;
    EXPECT_EQ(seven[0], (LayoutPlacement{{10, 20}, {tile, 104}}));
    EXPECT_EQ(seven[2].origin.x, 10 + 2 * (tile + 8));
    EXPECT_EQ(seven[3].origin.y, 20 + 108);
    EXPECT_EQ(seven[6].origin, (VelmarTerminal::PanePoint{10, 20 + 216}));

    // At width 0 the single column stacks the tiles: they have no width but keep their height and
    // the step of 108.
    const auto stacked = layout.placeSubviews(PaneRect{0, 0, 0, 0}, 2);
    EXPECT_EQ(stacked[0], (LayoutPlacement{{0, 0}, {0, 104}}));
    EXPECT_EQ(stacked[1], (LayoutPlacement{{0, 108}, {0, 104}}));
    EXPECT_TRUE(layout.placeSubviews(PaneRect{0, 0, 300, 0}, 0).empty());
}

TEST(ProjectOverviewLayout, MetricsSizeAndPlacement) {
    const ProjectOverviewLayout layout;  // spacing 18
    // The worked examples.
    std::vector<double> offered;
    // (1000 - 18) / 2 = 491, and five cards in two columns make three rows.
    auto five = layout.metrics(1000, cards({100, 100, 100, 100, 100}, &offered));
    EXPECT_EQ(five.columns, 2);
    EXPECT_DOUBLE_EQ(five.cardWidth, 491);
    EXPECT_EQ(five.heights.size(), 3u);
    EXPECT_EQ(offered, std::vector<double>(5, 491));  // each child measured once
    // Two children get no third column, and (1500 - 18) / 2 = 741 is cut to the widest a card may
    // be, 560.
    auto two = layout.metrics(1500, cards({10, 10}));
    EXPECT_EQ(two.columns, 2);
    EXPECT_DOUBLE_EQ(two.cardWidth, 560);

    // No children.
    EXPECT_EQ(layout.sizeThatFits({800, std::nullopt}, {}), (LayoutSize{800, 0}));
    EXPECT_EQ(layout.sizeThatFits({infinity, std::nullopt}, {}), (LayoutSize{560, 0}));
    // An empty list still reports one column, but no rows.
    const auto none = layout.metrics(800, {});
    EXPECT_EQ(none.columns, 1);
    EXPECT_TRUE(none.heights.empty());
    // No width proposed: 400 wide, one column.
    EXPECT_EQ(layout.sizeThatFits({}, cards({50, 70})), (LayoutSize{400, 70 + 18 + 70}));
    // Narrower than a card: one column as wide as the width.
    const auto narrow = layout.metrics(300, cards({1}));
    EXPECT_EQ(narrow.columns, 1);
    EXPECT_DOUBLE_EQ(narrow.cardWidth, 300);

    // Every row is as tall as the tallest card of all rows; the fourth of
    // three columns starts a second row at the left.
    const auto placed = layout.placeSubviews(PaneRect{5, 7, 1300, 0}, cards({40, 90, 60, 20}));
    ASSERT_EQ(placed.size(), 4u);
    const double width = (1300 - 36) / 3.0;
    EXPECT_EQ(placed[0], (LayoutPlacement{{5, 7}, {width, 90}}));
    EXPECT_DOUBLE_EQ(placed[2].origin.x, 5 + 2 * (18 + width));
    EXPECT_EQ(placed[3], (LayoutPlacement{{5, 7 + 90 + 18}, {width, 90}}));
    EXPECT_EQ(layout.sizeThatFits({1300, std::nullopt}, cards({40, 90, 60, 20})), (LayoutSize{1300, 90 + 18 + 90}));
}

TEST(OverviewResourceViewports, TheLaterReportOfAProjectWins) {
    const auto a = VelmarCore::UUID::random(), b = VelmarCore::UUID::random();
    Velmarix::OverviewResourceViewports value;
    Velmarix::combine(value, {{a, PaneRect{0, 0, 10, 10}}});
    // The second report replaces the rectangle of a as a whole and adds b; the two rectangles of a
    // are not united.
    Velmarix::combine(value, {{b, PaneRect{1, 1, 1, 1}}, {a, PaneRect{5, 5, 5, 5}}});
    EXPECT_EQ(value.size(), 2u);
    EXPECT_EQ(value[a], (PaneRect{5, 5, 5, 5}));
}

void app() {
    // QApplication keeps references to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    // A process may hold only one QApplication, so an existing one is used and a new one is left
    // in place for later tests.
    if (!QApplication::instance()) new QApplication(argc, argv);
}

TEST(OverviewQtLayouts, WidgetsGoWhereTheLayoutsPutThem) {
    app();
    QWidget cards;
    auto* layout = new Velmarix::ProjectOverviewQtLayout(&cards);
    std::vector<QWidget*> children;
    for (int height : {40, 90, 60}) {
        auto* card = new QWidget;
        card->setMinimumHeight(height);  // free to take the row's height
        layout->addWidget(card);
        children.push_back(card);
    }
    // Setting the geometry by hand lays out at once, with no window shown. The second card starts
    // at 491 + 18 = 509, the second row at 90 + 18 = 108.
    layout->setGeometry(QRect(0, 0, 1000, 400));
    EXPECT_EQ(children[0]->geometry(), QRect(0, 0, 491, 90));
    EXPECT_EQ(children[1]->geometry(), QRect(509, 0, 491, 90));
    EXPECT_EQ(children[2]->geometry(), QRect(0, 108, 491, 90));
    EXPECT_EQ(layout->heightForWidth(1000), 90 + 18 + 90);

    QWidget tiles;
    auto* grid = new Velmarix::OverviewResourceQtLayout(&tiles);
    for (int i = 0; i < 4; ++i) grid->addWidget(new QWidget);
    // The narrowest width with three columns: (274 - 16) / 3 = 86, so the second tile starts at 86
    // + 8 = 94.
    grid->setGeometry(QRect(0, 0, 274, 300));
    EXPECT_EQ(grid->itemAt(3)->geometry().topLeft(), QPoint(0, 108));
    EXPECT_EQ(grid->itemAt(1)->geometry(), QRect(94, 0, 86, 104));
    EXPECT_EQ(grid->heightForWidth(274), 216);

    // A column far taller than a box layout's largest size places its last
    // widgets where they belong; a hidden one takes no room.
    QWidget column;
    auto* stack = new Velmarix::OverviewColumnQtLayout(&column, 14);
    stack->setContentsMargins(24, 10, 24, 10);
    std::vector<QWidget*> parts;
    for (int height : {1, 300000, 300000, 5, 300000}) {
        auto* part = new QWidget(&column);
        part->setFixedHeight(height);
        stack->addWidget(part);
        parts.push_back(part);
    }
    // Nothing in this test is shown, yet the other parts get room, so it is the explicit hide that
    // leaves a part out.
    parts[3]->hide();
    stack->setGeometry(QRect(0, 0, 800, 2000));
    // The margins leave 800 - 48 = 752. Each top is the bottom before it plus 14: 10 + 1 + 14 =
    // 25, then 300039, then 600053 for the fifth, as though the hidden fourth were not there.
    EXPECT_EQ(parts[0]->geometry(), QRect(24, 10, 752, 1));
    EXPECT_EQ(parts[1]->geometry(), QRect(24, 25, 752, 300000));
    EXPECT_EQ(parts[2]->geometry(), QRect(24, 300039, 752, 300000));
    EXPECT_EQ(parts[4]->geometry(), QRect(24, 600053, 752, 300000));
    EXPECT_EQ(stack->heightForWidth(800), 10 + 1 + 3 * 300000 + 3 * 14 + 10);
}

}  // namespace
