/*
 * Drives the divider handle's state through drags and hovers without a window. A drag takes the
 * current layout and returns a new one; the test lays the panes out again and hands the moved
 * divider back, as a live view would. Hovering returns the cursor change to apply, or nothing.
 */
#include <gtest/gtest.h>

#include "VelmarTerminal/PaneDividerHandleState.h"

using namespace VelmarTerminal;
using VelmarCore::ProjectPaneLayout;
using VelmarCore::UUID;
using Change = PaneDividerHandleState::CursorChange;
using Cursor = PaneDividerHandleState::Cursor;

TEST(PaneDividerHandle, EveryDragChangeStartsFromTheCapturedState) {
    const std::vector<UUID> ids = {UUID::random(), UUID::random()};
    ProjectPaneLayout binding;
    ProjectPaneArrangement arrangement(ids, binding, {0, 0, 1600, 900});
    PaneDividerHandleState handle(arrangement.dividers()[0]);
    EXPECT_EQ(handle.opacity(), PaneDividerHandleState::idleOpacity);

    for (double x : {30.0, 70.0, 100.0}) {
        // The offset counts from the start of the drag, while binding already holds the previous
        // step. Adding the steps up would end at 800 + 30 + 70 + 100 = 1000 instead of 900.
        binding = handle.dragChanged(binding, x, 999);  // the other axis is ignored
        // The arrangement moves the divider live; the handle keeps its id.
        ProjectPaneArrangement live(ids, binding, {0, 0, 1600, 900});
        ASSERT_EQ(live.dividers()[0].id(), handle.divider().id());
        handle.update(live.dividers()[0]);
        EXPECT_NEAR(live.frames()[0].width, 800 + x, 1e-9);
        EXPECT_EQ(handle.opacity(), PaneDividerHandleState::highlightedOpacity);
    }
    // The two weights total 2, so 900 of 1600 points gives 2 * 900 / 1600 = 1.125.
    EXPECT_NEAR(binding.weights(ids[0]).horizontal, 1.125, 1e-12);
    handle.dragEnded();
    EXPECT_FALSE(handle.dragging());
    EXPECT_EQ(handle.opacity(), PaneDividerHandleState::idleOpacity);

    // A new drag captures the stored result.
    binding = handle.dragChanged(binding, -100, 0);
    // Starts from 900, so -100 returns to 800; the first drag's start would give 700.
    EXPECT_NEAR(ProjectPaneArrangement(ids, binding, {0, 0, 1600, 900}).frames()[0].width, 800, 1e-9);
}

TEST(PaneDividerHandle, HoverPushesAndPopsItsCursorOnce) {
    const std::vector<UUID> ids = {UUID::random(), UUID::random(), UUID::random(), UUID::random()};
    ProjectPaneArrangement arrangement(ids, ProjectPaneLayout(), {0, 0, 1600, 900});
    PaneDividerHandleState row(arrangement.dividers()[1]);  // between rows
    EXPECT_EQ(row.hoverChanged(true), (Change{Change::Kind::push, Cursor::resizeUpDown}));
    // A repeated hover must not push again, or one pop would leave a cursor behind.
    EXPECT_EQ(row.hoverChanged(true), std::nullopt);
    EXPECT_EQ(row.opacity(), PaneDividerHandleState::highlightedOpacity);
    EXPECT_EQ(row.hoverChanged(false), (Change{Change::Kind::pop, Cursor::resizeUpDown}));
    EXPECT_EQ(row.hoverChanged(false), std::nullopt);

    PaneDividerHandleState column(arrangement.dividers()[0]);
    EXPECT_EQ(column.hoverChanged(true), (Change{Change::Kind::push, Cursor::resizeLeftRight}));
    (void)column.dragChanged(ProjectPaneLayout(), 10, 0);
    // Disappearing in mid-drag and while hovered ends both, and the pop is given only once.
    EXPECT_EQ(column.disappeared(), (Change{Change::Kind::pop, Cursor::resizeLeftRight}));
    EXPECT_FALSE(column.dragging());
    EXPECT_EQ(column.disappeared(), std::nullopt);
}
