// The layout widgets place their children at the frames the layout math
// gives, a divider drag writes the resized weights, and the pane drag
// travels under its own MIME type.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "VelmarTerminal/widgets/PaneLayoutWidgets.h"
#include "VelmarTerminal/widgets/ProjectPaneMime.h"
#include "VelmarTerminal/TerminalPaneTiling.h"

using namespace VelmarTerminal;

namespace VelmarTerminalTesting {
// Defined in QtAgentPaneTests.cpp, which builds the single QApplication on the first call and
// picks the offscreen platform unless QT_QPA_PLATFORM is already set. Qt aborts when a widget is
// made without it, so each test here calls it first.
QApplication& application();
}

namespace {

// Rounds the edges, not the width and height, so that neighbours which share an edge still meet in
// whole pixels. A pane from 0.4 to 10.7 becomes 0 to 11 and the next one starts at 11; rounding
// its width of 10.3 to 10 would leave a one-pixel gap.
QRect rounded(const PaneRect& r) {
    const int x = int(std::lround(r.x)), y = int(std::lround(r.y));
    return QRect(x, y, int(std::lround(r.maxX())) - x, int(std::lround(r.maxY())) - y);
}

}  // namespace

TEST(PaneWidgets, ResizableLayoutPlacesPanesAndHandlesAndADragWritesTheResizedWeights) {
    VelmarTerminalTesting::application();
    for (int count : {1, 2, 3, 5}) {
        SCOPED_TRACE(count);
        std::vector<VelmarCore::UUID> ids;
        std::vector<QWidget*> panes;
        for (int i = 0; i < count; ++i) {
            ids.push_back(VelmarCore::UUID::random());
            panes.push_back(new QWidget);
        }
        VelmarCore::ProjectPaneLayout stored;
        int writes = 0;
        // The layout reads and writes through references to these locals, so they are declared
        // before it and outlive it.
        PaneLayoutBinding binding{[&] { return stored; }, [&](VelmarCore::ProjectPaneLayout l) {
                                      stored = std::move(l);
                                      ++writes;
                                  }};
        ResizableTerminalLayout layout(ids, binding, "width", "height", panes);
        layout.resize(1400, 800);
        layout.show();

        ProjectPaneArrangement expected(ids, stored, {0, 0, 1400, 800});
        for (int i = 0; i < count; ++i) EXPECT_EQ(panes[i]->geometry(), rounded(expected.frames()[i])) << i;
        const auto handles = layout.handles();
        ASSERT_EQ(handles.size(), expected.dividers().size());
        if (handles.empty()) continue;

        // Drag the first vertical divider 40 points to the right, in two steps
        // that both start from the captured layout.
        auto* handle = handles.front();
        // A copy, taken before the drag: the checks below need the divider as it was at the press,
        // and its id to find it again afterwards.
        const auto divider = handle->state().divider();
        EXPECT_EQ(handle->geometry(), rounded(divider.frame));
        EXPECT_EQ(handle->accessibleName(), divider.axis == ProjectPaneArrangement::Divider::Axis::vertical ? "width" : "height");
        const bool vertical = divider.axis == ProjectPaneArrangement::Divider::Axis::vertical;
        // The handle moves with its divider during the drag. The events therefore keep the local
        // point at (2, 2) and advance only the global one, which is where the distance has to come
        // from.
        const QPointF start = handle->mapToGlobal(QPointF(2, 2));
        // A vertical divider travels along x, a horizontal one along y, so the step follows the
        // axis of whichever divider comes first.
        const QPointF step = vertical ? QPointF(20, 0) : QPointF(0, 20);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        QMouseEvent move1(QEvent::MouseMove, QPointF(2, 2), start + step, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move1);
        QMouseEvent move2(QEvent::MouseMove, QPointF(2, 2), start + 2 * step, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move2);
        EXPECT_TRUE(handle->state().dragging());
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), start + 2 * step, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
        EXPECT_FALSE(handle->state().dragging());

        // One write for each move; press and release write nothing.
        EXPECT_EQ(writes, 2);
        // The second move is 40 from the press and is applied to the empty layout captured there.
        // Applied to the layout the first move wrote, it would give 20 + 40 = 60.
        EXPECT_EQ(stored, ProjectPaneArrangement::resized({}, divider, 40));
        ProjectPaneArrangement after(ids, stored, {0, 0, 1400, 800});
        for (int i = 0; i < count; ++i) EXPECT_EQ(panes[i]->geometry(), rounded(after.frames()[i])) << i;
        // The same handle follows its divider.
        const auto moved = std::find_if(after.dividers().begin(), after.dividers().end(),
                                        [&](const auto& d) { return d.id() == divider.id(); });
        // Stops here when the divider is gone, because moved is dereferenced below.
        ASSERT_NE(moved, after.dividers().end());
        const auto now = layout.handles();
        EXPECT_NE(std::find(now.begin(), now.end(), handle), now.end());
        EXPECT_EQ(handle->geometry(), rounded(moved->frame));
    }
}

TEST(PaneWidgets, BalancedLayoutPlacesItemsInTheBalancedTiles) {
    VelmarTerminalTesting::application();
    for (int count : {1, 2, 4, 7}) {
        SCOPED_TRACE(count);
        QWidget area;
        auto* layout = new BalancedTerminalLayout(&area);
        std::vector<QWidget*> children;
        for (int i = 0; i < count; ++i) {
            children.push_back(new QWidget(&area));
            layout->addWidget(children.back());
        }
        // Setting the geometry on the layout itself places the children at once, with no need to
        // show the area or run the event loop.
        layout->setGeometry(QRect(0, 0, 1600, 900));
        // Tile i belongs to the i-th widget added, so the order of the addWidget calls decides who
        // sits where.
        const auto tiles = TerminalPaneTiling::frames(count, {0, 0, 1600, 900}, 480);
        for (int i = 0; i < count; ++i) EXPECT_EQ(children[i]->geometry(), rounded(tiles[i])) << i;
    }
}

TEST(PaneWidgets, RailFocusViewTakesFocusAndSwallowsKeys) {
    VelmarTerminalTesting::application();
    TerminalRailFocusView rail;
    EXPECT_EQ(rail.focusPolicy(), Qt::StrongFocus);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // A new Qt event counts as accepted. Clearing the flag first means the rail has to accept the
    // key itself; a plain QWidget would leave it ignored, and Qt would offer it to the parent.
    key.ignore();
    QApplication::sendEvent(&rail, &key);
    EXPECT_TRUE(key.isAccepted());
}

TEST(PaneWidgets, PaneDragTravelsUnderItsOwnTypeAndMovesOnlyWithinTheApplication) {
    VelmarTerminalTesting::application();
    const ProjectPaneDrag drag(VelmarCore::UUID::random(), VelmarCore::UUID::random());
    // The caller owns the returned data. It has to stay alive until the end of the test, since the
    // drop event below holds only a pointer to it.
    std::unique_ptr<QMimeData> data(makePaneMimeData(drag));
    EXPECT_EQ(data->formats(), QStringList{"local.dravenli.velmarix.project-pane"});
    EXPECT_EQ(paneDrag(data.get()), drag);

    QMimeData oversized;
    oversized.setData(paneMimeType(), QByteArray(1024, ' '));
    EXPECT_EQ(paneDrag(&oversized), std::nullopt);
    QMimeData other;
    other.setText("x");
    EXPECT_EQ(paneDrag(&other), std::nullopt);

    // From another application Qt knows no source: a copy, never a move.
    QDropEvent outside(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Move is among the offered actions too, so the copy is a choice made by paneDropAction and
    // not the only action left.
    EXPECT_EQ(paneDropAction(outside), Qt::CopyAction);
}
