/*
 * Checks the pane geometry with plain rectangles, from splitting a length to finding a neighbour.
 * ProjectPaneArrangement turns ids, stored weights and an area into frames and dividers, and a
 * dragged divider yields new weights that are fed into a fresh arrangement. TerminalPaneTiling
 * picks the rows for a count of tiles. Both have y growing downwards, while TerminalPaneNavigation
 * takes y as growing upwards, so tiles must be mirrored before a search. Most expected values are
 * worked out by hand for a 1600 by 900 area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "VelmarTerminal/ProjectPaneArrangement.h"
#include "VelmarTerminal/TerminalPaneNavigation.h"
#include "VelmarTerminal/TerminalPaneTiling.h"

using namespace VelmarTerminal;
using VelmarCore::ProjectPaneLayout;
using VelmarCore::UUID;
using Axis = ProjectPaneArrangement::Divider::Axis;

namespace {

// Makes the same ids on each call, numbered from 1 in the last byte, so separate calls agree:
// ids(2) equals the first two of ids(5). They stay distinct up to 256 panes.
std::vector<UUID> ids(std::size_t n) {
    std::vector<UUID> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[15] = std::uint8_t(i + 1);
        out.emplace_back(bytes);
    }
    return out;
}

// Compares with a small tolerance, because thirds of a width have no exact double.
void expectRect(const PaneRect& actual, const PaneRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

// Tiles per row, top row first.
std::vector<int> rowsOf(const std::vector<PaneRect>& tiles) {
    std::vector<int> rows;
    // NaN is only a placeholder: any comparison with it is false, so the first tile starts its row
    // through rows.empty() instead.
    double lastY = std::numeric_limits<double>::quiet_NaN();
    for (const auto& t : tiles) {
        // Compares a tile only with the one before it, so the tiles must come row by row. A step
        // under 0.001 in y counts as rounding within the same row.
        if (rows.empty() || std::abs(t.y - lastY) >= 0.001) rows.push_back(0);
        ++rows.back();
        lastY = t.y;
    }
    return rows;
}

}  // namespace

// A share below the minimum is raised to it and the others pay: weights 5, 1, 1 over 1000 would
// give the small ones about 143 each, so both get 180 and the first keeps 640. If the minimums
// don't fit together, as with two of 180 in 300, the items end up equal at 150, whatever their
// weights.
TEST(PaneExtents, SplitsByWeightWithoutSqueezingBelowTheMinimum) {
    struct Case {
        std::vector<double> weights;
        double available, minimum;
        std::vector<double> expected;
    };
    const double third = 250.0 / 3;
    const std::vector<Case> cases = {
        {{1, 1000}, 300, 100, {100, 200}},
        {{1, 1, 1}, 250, 100, {third, third, third}},
        {{1, 3}, 1000, 180, {250, 750}},
        {{1, 3}, 300, 180, {150, 150}},
        {{5, 1, 1}, 1000, 180, {640, 180, 180}},
        {{}, 500, 100, {}},
        {{2}, 77, 100, {77}},
    };
    for (const auto& c : cases) {
        const auto result = ProjectPaneArrangement::extents(c.weights, c.available, c.minimum);
        ASSERT_EQ(result.size(), c.expected.size());
        double sum = 0;
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_NEAR(result[i], c.expected[i], 1e-9) << "item " << i << " of " << c.weights.size();
            sum += result[i];
        }
        if (!result.empty()) {
            // The total has to match the available length almost to the last bit, or gaps or
            // overlaps would show between panes.
            EXPECT_DOUBLE_EQ(sum, c.available);
        }
    }
}

// Dividers come as the seams inside the first row, then the seam below it, then those inside the
// next row. Other tests rely on this order when they take index 1 as the row seam.
TEST(PaneArrangement, FourPanesMakeTwoRowsWithDividersRowByRow) {
    const auto p = ids(4);
    ProjectPaneArrangement a(p, ProjectPaneLayout(), {0, 0, 1600, 900});
    ASSERT_EQ(a.frames().size(), 4u);
    expectRect(a.frames()[0], {0, 0, 800, 450});
    expectRect(a.frames()[1], {800, 0, 800, 450});
    expectRect(a.frames()[2], {0, 450, 800, 450});
    expectRect(a.frames()[3], {800, 450, 800, 450});
    ASSERT_EQ(a.dividers().size(), 3u);
    const auto& d = a.dividers();
    EXPECT_EQ(d[0].axis, Axis::vertical);
    EXPECT_EQ(d[0].leadingIDs, std::vector<UUID>{p[0]});
    EXPECT_EQ(d[0].trailingIDs, std::vector<UUID>{p[1]});
    // The handle is 6 points thick and centred on the shared edge at 800, so it starts at 797 and
    // covers 3 points of each pane.
    expectRect(d[0].frame, {797, 0, 6, 450});
    EXPECT_EQ(d[1].axis, Axis::horizontal);
    EXPECT_EQ(d[1].leadingIDs, (std::vector<UUID>{p[0], p[1]}));
    EXPECT_EQ(d[1].trailingIDs, (std::vector<UUID>{p[2], p[3]}));
    expectRect(d[1].frame, {0, 447, 1600, 6});
    EXPECT_DOUBLE_EQ(d[1].leadingExtent, 450);
    EXPECT_DOUBLE_EQ(d[1].trailingExtent, 450);
    EXPECT_EQ(d[2].axis, Axis::vertical);
    expectRect(d[2].frame, {797, 450, 6, 450});
    // The id is built from the axis and the panes on both sides, with no geometry in it, so it
    // survives a drag.
    EXPECT_EQ(d[1].id(), "horizontal-" + p[0].uuidString() + ":" + p[1].uuidString() + "-" + p[2].uuidString() + ":" +
                             p[3].uuidString());
}

// With default weights a row's height follows its number of panes: three panes make rows of two
// and one, so 900 splits into 600 and 300. Five make rows of three and two, hence 540 and 360.
TEST(PaneArrangement, RowHeightsFollowTheRowWeights) {
    struct Case {
        std::size_t count;
        std::vector<PaneRect> expected;
    };
    const double w3 = 1600.0 / 3;
    const std::vector<Case> cases = {
        {1, {{0, 0, 1600, 900}}},
        {3, {{0, 0, 800, 600}, {800, 0, 800, 600}, {0, 600, 1600, 300}}},
        {5, {{0, 0, w3, 540}, {w3, 0, w3, 540}, {2 * w3, 0, 1600 - 2 * w3, 540}, {0, 540, 800, 360},
             {800, 540, 800, 360}}},
    };
    for (const auto& c : cases) {
        ProjectPaneArrangement a(ids(c.count), ProjectPaneLayout(), {0, 0, 1600, 900});
        ASSERT_EQ(a.frames().size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) expectRect(a.frames()[i], c.expected[i]);
    }
    // The last pane of a row absorbs the rounding remainder exactly.
    ProjectPaneArrangement five(ids(5), ProjectPaneLayout(), {0, 0, 1600, 900});
    // Compared exactly, unlike the frames above: the right edge must be 1600 itself and not a sum
    // of rounded thirds.
    EXPECT_EQ(five.frames()[2].maxX(), 1600);
}

// There is still one frame per pane, so callers can index frames by pane even when the area is
// empty, negative, infinite or NaN.
TEST(PaneArrangement, UnusableAreasGiveZeroFramesAndNoDividers) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ProjectPaneArrangement none({}, ProjectPaneLayout(), {0, 0, 1600, 900});
    EXPECT_TRUE(none.frames().empty());
    EXPECT_TRUE(none.dividers().empty());
    for (PaneRect r : {PaneRect{0, 0, 0, 900}, PaneRect{0, 0, 1600, -1}, PaneRect{0, 0, inf, 900},
                       PaneRect{nan, 0, 1600, 900}}) {
        ProjectPaneArrangement a(ids(3), ProjectPaneLayout(), r);
        EXPECT_EQ(a.frames(), std::vector<PaneRect>(3, PaneRect{}));
        EXPECT_TRUE(a.dividers().empty());
    }
}

TEST(PaneArrangement, DraggingADividerMovesWeightsBetweenItsSides) {
    const auto p = ids(2);
    const ProjectPaneLayout empty;
    ProjectPaneArrangement a(p, empty, {0, 0, 1600, 900});
    ASSERT_EQ(a.dividers().size(), 1u);
    const auto divider = a.dividers()[0];

    struct Case {
        double translation;
        double leadingWeight, trailingWeight;
        double leadingWidth, trailingWidth;
    };
    // Weights are the new widths scaled to the old total of 2: 900 of 1600 gives 1.125. Moving by
    // -700 would leave 100 points, so the side stops at the minimum of 180, which is 2 * 180 /
    // 1600 = 0.225. The 5000 case stops the other side the same way.
    for (const Case& c : {Case{100, 1.125, 0.875, 900, 700}, Case{-700, 0.225, 1.775, 180, 1420},
                          Case{5000, 1.775, 0.225, 1420, 180}}) {
        const auto layout = ProjectPaneArrangement::resized(empty, divider, c.translation);
        EXPECT_NEAR(layout.weights(p[0]).horizontal, c.leadingWeight, 1e-12);
        EXPECT_NEAR(layout.weights(p[1]).horizontal, c.trailingWeight, 1e-12);
        EXPECT_EQ(layout.weights(p[0]).vertical, 1);  // the other component stays
        ProjectPaneArrangement again(p, layout, {0, 0, 1600, 900});
        EXPECT_NEAR(again.frames()[0].width, c.leadingWidth, 1e-9);
        EXPECT_NEAR(again.frames()[1].width, c.trailingWidth, 1e-9);
        // The divider keeps its identity while its geometry changes.
        EXPECT_EQ(again.dividers()[0].id(), divider.id());
    }
    // Panes that had no stored weights have them after a drag.
    EXPECT_TRUE(empty.resourceWeights.empty());
    // resized returns a new layout and leaves its argument as it was, so empty still has no
    // weights here.
    EXPECT_EQ(ProjectPaneArrangement::resized(empty, divider, 1).resourceWeights.size(), 2u);
}

TEST(PaneArrangement, DividersThatCannotMoveLeaveTheLayoutAlone) {
    const auto p = ids(2);
    ProjectPaneLayout layout;
    // Weights other than the default, so a layout that was reset or rescaled would not compare
    // equal.
    layout.setWeights({2, 3}, p[0]);
    ProjectPaneArrangement::Divider divider{Axis::vertical, {p[0]}, {p[1]}, {}, 800, 800};
    EXPECT_EQ(ProjectPaneArrangement::resized(layout, divider, std::numeric_limits<double>::infinity()), layout);
    EXPECT_EQ(ProjectPaneArrangement::resized(layout, divider, std::numeric_limits<double>::quiet_NaN()), layout);
    divider.trailingExtent = 0;
    EXPECT_EQ(ProjectPaneArrangement::resized(layout, divider, 10), layout);

    // Sides totalling less than twice the minimum both end at half.
    ProjectPaneArrangement::Divider narrow{Axis::vertical, {p[0]}, {p[1]}, {}, 100, 150};
    // The sides total 250, less than 2 * 180, so both become 125. Even a translation of 0 evens
    // out the 100 and 150, and equal sides sharing a total of 2 have weight 1 each.
    for (double t : {-500.0, 0.0, 3.0, 500.0}) {
        const auto resized = ProjectPaneArrangement::resized(ProjectPaneLayout(), narrow, t);
        EXPECT_NEAR(resized.weights(p[0]).horizontal, 1.0, 1e-12);
        EXPECT_NEAR(resized.weights(p[1]).horizontal, 1.0, 1e-12);
    }
}

TEST(PaneArrangement, DraggingARowSeamScalesEveryPaneOfBothRows) {
    const auto p = ids(4);
    ProjectPaneArrangement a(p, ProjectPaneLayout(), {0, 0, 1600, 900});
    const auto seam = a.dividers()[1];
    ASSERT_EQ(seam.axis, Axis::horizontal);
    // Moving the seam by 90 takes the rows from 450 each to 540 and 360. Only vertical weights may
    // change, since the same panes also carry the widths within their rows.
    const auto layout = ProjectPaneArrangement::resized(ProjectPaneLayout(), seam, 90);
    ProjectPaneArrangement again(p, layout, {0, 0, 1600, 900});
    EXPECT_NEAR(again.frames()[0].height, 540, 1e-9);
    EXPECT_NEAR(again.frames()[3].height, 360, 1e-9);
    EXPECT_NEAR(again.frames()[1].width, 800, 1e-9);  // widths untouched
}

TEST(PaneTiling, ChoosesRowsClosestToTheTargetAspect) {
    struct Area {
        PaneRect rect;
        double minimum;
    };
    // The minimum width limits the columns: 1200 holds two of 480 but three of 360, and 700 holds
    // only one of 480. That is why the last area stacks its tiles at every count.
    const std::vector<Area> areas = {
        {{0, 0, 1600, 900}, 480}, {{0, 0, 1200, 800}, 480}, {{0, 0, 1200, 800}, 360}, {{0, 0, 700, 900}, 480}};
    const std::vector<std::vector<std::vector<int>>> expected = {
        {{1}, {1}, {1}, {1}},
        {{2}, {1, 1}, {1, 1}, {1, 1}},
        {{2, 1}, {2, 1}, {2, 1}, {1, 1, 1}},
        {{2, 2}, {2, 2}, {2, 2}, {1, 1, 1, 1}},
        {{3, 2}, {2, 2, 1}, {3, 2}, {1, 1, 1, 1, 1}},
        {{3, 3}, {2, 2, 2}, {2, 2, 2}, {1, 1, 1, 1, 1, 1}},
    };
    // Rows of the table are tile counts from 1 and its columns are the areas, so n has to be
    // shifted by one.
    for (int n = 1; n <= 6; ++n)
        for (std::size_t a = 0; a < areas.size(); ++a)
            EXPECT_EQ(rowsOf(TerminalPaneTiling::frames(n, areas[a].rect, areas[a].minimum)), expected[n - 1][a])
                << n << " tiles in area " << a;
}

TEST(PaneTiling, TilesShareEdgesAndHonourTheOrigin) {
    const auto five = TerminalPaneTiling::frames(5, {0, 0, 1200, 800}, 480);
    // Rows of 2, 2 and 1 tiles share 800 by tile count: 320, 320 and 160. The lone last tile takes
    // the full width.
    const std::vector<PaneRect> expectedFive = {
        {0, 0, 600, 320}, {600, 0, 600, 320}, {0, 320, 600, 320}, {600, 320, 600, 320}, {0, 640, 1200, 160}};
    ASSERT_EQ(five.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) expectRect(five[i], expectedFive[i]);

    const auto three = TerminalPaneTiling::frames(3, {10, 20, 1600, 900}, 480);
    // The origin is added once to the whole grid: the second column starts at 10 + 800 = 810 and
    // the second row at 20 + 600 = 620.
    const std::vector<PaneRect> expectedThree = {{10, 20, 800, 600}, {810, 20, 800, 600}, {10, 620, 1600, 300}};
    ASSERT_EQ(three.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) expectRect(three[i], expectedThree[i]);
}

TEST(PaneTiling, EdgeCases) {
    // Equal costs keep the smaller row count: side by side.
    EXPECT_EQ(rowsOf(TerminalPaneTiling::frames(2, {0, 0, 1600, 1000}, 480)), (std::vector<int>{2}));
    // A minimum that is zero, negative or not finite behaves like 480 instead of giving a division
    // without meaning.
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(TerminalPaneTiling::frames(5, {0, 0, 1200, 800}, bad), TerminalPaneTiling::frames(5, {0, 0, 1200, 800}, 480));
    // Narrower than two minimum widths: a single column.
    EXPECT_EQ(rowsOf(TerminalPaneTiling::frames(3, {0, 0, 900, 3000}, 480)), (std::vector<int>{1, 1, 1}));
    const PaneRect flat{5, 5, 0, 100};
    // An area without width comes back unchanged for each tile, unlike the arrangement, which
    // gives zero frames.
    EXPECT_EQ(TerminalPaneTiling::frames(3, flat), std::vector<PaneRect>(3, flat));
    EXPECT_TRUE(TerminalPaneTiling::frames(0, {0, 0, 100, 100}).empty());
    EXPECT_TRUE(TerminalPaneTiling::frames(-2, {0, 0, 100, 100}).empty());
}

TEST(PaneNavigation, FindsNeighboursInAGrid) {
    using D = TerminalPaneDirection;
    const std::optional<std::size_t> none;
    // y grows upwards: A and B on top.
    const std::vector<PaneRect> grid = {{0, 450, 800, 450}, {800, 450, 800, 450}, {0, 0, 800, 450}, {800, 0, 800, 450}};
    // Three panes above two, so edges don't line up. Pane 3 spans 0 to 800 and overlaps pane 0 by
    // 533.33 but pane 1 by only 266.67. Going down from pane 1, both lower panes overlap it by
    // 266.67, and the earlier one, 3, is expected.
    const std::vector<PaneRect> threeOverTwo = {{0, 360, 533.33, 540},   {533.33, 360, 533.34, 540},
                                                {1066.67, 360, 533.33, 540}, {0, 0, 800, 360},
                                                {800, 0, 800, 360}};
    struct Case {
        const std::vector<PaneRect>* frames;
        // Signed, so that -1 can be passed; an index before the start or past the end gives no
        // neighbour.
        std::ptrdiff_t from;
        D direction;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {&grid, 0, D::right, 1}, {&grid, 0, D::down, 2}, {&grid, 0, D::left, none}, {&grid, 0, D::up, none},
        {&grid, 3, D::left, 2},  {&grid, 3, D::up, 1},   {&grid, 3, D::right, none}, {&grid, 3, D::down, none},
        {&threeOverTwo, 3, D::up, 0}, {&threeOverTwo, 4, D::up, 2}, {&threeOverTwo, 1, D::down, 3},
        {&grid, -1, D::up, none}, {&grid, 4, D::up, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalPaneNavigation::neighbor(c.from, *c.frames, c.direction), c.expected)
            << "from " << c.from << " " << toString(c.direction);
}

TEST(PaneNavigation, NearerBeatsBetterAlignedAndTiesKeepTheEarlier) {
    using D = TerminalPaneDirection;
    const PaneRect source{0, 0, 100, 100};
    // The source ends at x 100. The first candidate is perfectly level but 200 points away; the
    // second is 50 points lower or higher and only 50 away, and it wins.
    EXPECT_EQ(TerminalPaneNavigation::neighbor(0, {source, {300, 0, 100, 100}, {150, 50, 100, 100}}, D::right), 2u);
    // Gaps and offsets within 1 point of each other: the earlier stays.
    EXPECT_EQ(TerminalPaneNavigation::neighbor(0, {source, {150.5, 0.5, 100, 100}, {150, 0, 100, 100}}, D::right), 1u);
    // An overlap of exactly 1 point does not qualify.
    EXPECT_EQ(TerminalPaneNavigation::neighbor(0, {source, {150, 99, 100, 100}}, D::right), std::nullopt);
    // Zero-sized frames are never chosen; a lone frame has no neighbours.
    EXPECT_EQ(TerminalPaneNavigation::neighbor(0, {source, {150, 0, 0, 100}, {150, 0, 100, 0}}, D::right), std::nullopt);
    for (D d : {D::left, D::right, D::up, D::down})
        EXPECT_EQ(TerminalPaneNavigation::neighbor(0, {source}, d), std::nullopt);
}

TEST(PaneNavigation, TopDownFramesAreMirroredBeforeTheSearch) {
    // Tiles as the arrangement gives them (y downwards): "up" from the lower
    // row must reach the upper row once mirrored.
    const auto tiles = TerminalPaneTiling::frames(4, {0, 0, 1600, 900}, 480);
    const auto frames = TerminalPaneNavigation::mirroredVertically(tiles);
    // Mirroring turns y into -(y + height): the lower-left tile at 450 with height 450 lands at
    // -900 and the upper row at -450, so the upper row now has the larger y.
    EXPECT_EQ(frames[2], (PaneRect{0, -900, 800, 450}));
    // Without mirroring, tile 2 would have the largest y and the search upwards would find
    // nothing.
    EXPECT_EQ(TerminalPaneNavigation::neighbor(2, frames, TerminalPaneDirection::up), 0u);
    EXPECT_EQ(TerminalPaneNavigation::neighbor(1, frames, TerminalPaneDirection::down), 3u);
}
