// Quick runs of clicks on a control that stays, and on one that its first
// click replaces with another at the same place; single clicks between whole
// points, as a scaled screen gives them (these run at scales 1, 1.5 and 2).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <functional>

#include "ClickRun.h"
#include "KitViewsApplication.h"
#include "Velmarix/Kit/views/ClickRuns.h"

namespace {

using VelmarixTesting::clickRun;
using VelmarixTesting::tap;

// The application and the program's rule, before any widget.
bool ready() {
    VelmarixKitTesting::app();
    Velmarix::ClickRuns::install();
    return true;
}

struct Rig {
    bool started = ready();
    QWidget window;
    QPointer<QPushButton> first;
    QPointer<QPushButton> second;
    int firstClicks = 0;
    int secondClicks = 0;
    const QRect place{20, 20, 120, 40};

    // `replaces`: the first button's click puts the second in its place, as
    // a setup page's footer or a list that loses a row does.
    explicit Rig(bool replaces) {
        window.resize(300, 200);
        first = new QPushButton(QStringLiteral("Start"), &window);
        first->setGeometry(place);
        QObject::connect(first, &QPushButton::clicked, [this, replaces] {
            ++firstClicks;
            if (!replaces) return;
            first->hide();
            first->deleteLater();
            second = new QPushButton(QStringLiteral("Accept"), &window);
            second->setGeometry(place);
            QObject::connect(second, &QPushButton::clicked, [this] { ++secondClicks; });
            second->show();
        });
        window.show();
        QApplication::processEvents();
    }
    QPoint centre() const { return place.center(); }
};

TEST(ClickRuns, ALaterPressOfARunActsOnlyOnTheControlThatTookTheFirst) {
    struct Case {
        const char* name;
        bool replaces;
        int clicks;
        int apart;      // milliseconds between presses
        QPointF jitter; // where the second press lands beside the first
        int firstClicks;
        int secondClicks;
    };
    const Case cases[] = {
        {"a double-click on a button that stays", false, 2, 120, {}, 2, 0},
        {"a triple-click on a button that stays", false, 3, 120, {}, 3, 0},
        {"a double-click that shakes 3 px both ways", false, 2, 120, {3, 3}, 2, 0},
        {"a double-click replacing the button", true, 2, 120, {}, 1, 0},
        {"a triple-click replacing the button", true, 3, 120, {}, 1, 0},
        {"a double-click 3 px beside, replacing the button", true, 2, 120, {3, -3}, 1, 0},
        {"two clicks further apart than a double-click's time", true, 2, 600, {}, 1, 1},
        {"two clicks further apart than a double-click's distance", true, 2, 120, {30, 0}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.replaces);
        clickRun(&rig.window, rig.centre(), c.clicks, c.apart, {}, c.jitter);
        EXPECT_EQ(rig.firstClicks, c.firstClicks);
        EXPECT_EQ(rig.secondClicks, c.secondClicks);
        if (c.replaces && c.secondClicks == 0) {
            ASSERT_TRUE(rig.second);
            EXPECT_FALSE(rig.second->hasFocus()) << "the dropped press gives no focus either";
            EXPECT_FALSE(rig.second->isDown());
            // The next click, once the run is over, is the second button's.
            clickRun(&rig.window, rig.centre(), 1);
            EXPECT_EQ(rig.secondClicks, 1);
        }
    }
}

// A press that a child lets pass belongs to the control that takes it: a
// run that moves from the child's text onto the control's own edge stays on
// the control.
TEST(ClickRuns, ARunStaysOnTheControlThatTookItsFirstPressFromAChild) {
    Rig rig(false);
    auto* text = new QLabel(QStringLiteral("Start"), rig.first);
    text->setGeometry(0, 0, 60, 40);
    text->show();
    const QPoint onText = rig.first->mapTo(&rig.window, QPoint(58, 20));
    ASSERT_EQ(rig.window.childAt(onText), text);
    ASSERT_EQ(rig.window.childAt(onText + QPoint(3, 0)), rig.first.data());
    clickRun(&rig.window, onText, 2, 120, {}, {3, 0});
    EXPECT_EQ(rig.firstClicks, 2);
}

// A list that keeps every press its rows let pass, and a row that acts on
// its release, as the palette's rows do: the first click of a run puts a
// new row where the pointer is, which the run's later presses never reach.
struct KeepingPanel : QWidget {
    using QWidget::QWidget;
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

struct ReleaseRow : QWidget {
    std::function<void()> act;
    using QWidget::QWidget;
    void mousePressEvent(QMouseEvent* event) override { event->ignore(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint()) && act) act();
    }
};

TEST(ClickRuns, ARowThatActsOnItsReleaseInAListThatKeepsPressesActsOnceWhenReplaced) {
    ready();
    for (const int clicks : {2, 3}) {
        SCOPED_TRACE(clicks);
        QWidget window;
        window.resize(300, 200);
        auto* list = new KeepingPanel(&window);
        list->setGeometry(0, 0, 300, 200);
        const QRect place(10, 10, 200, 30);
        int first = 0, second = 0;
        QPointer<ReleaseRow> next;
        auto* row = new ReleaseRow(list);
        row->setGeometry(place);
        row->act = [&] {
            ++first;
            row->hide();
            row->deleteLater();
            next = new ReleaseRow(list);
            next->setGeometry(place);
            next->act = [&] { ++second; };
            next->show();
        };
        window.show();
        QApplication::processEvents();
        clickRun(&window, place.center(), clicks);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
        clickRun(&window, place.center(), 1);
        EXPECT_EQ(second, 1) << "the click after the run is the new row's";
    }
}

// The window has a press between whole points and its widgets have it
// rounded: one press still, from a mouse or a finger.
TEST(ClickRuns, OneClickAtAFractionOfAPointActsOnce) {
    for (const qreal fraction : {0.25, 0.5, 0.75}) {
        for (const bool replaces : {false, true}) {
            SCOPED_TRACE(fraction);
            Rig rig(replaces);
            clickRun(&rig.window, QPointF(rig.centre()) + QPointF(fraction, fraction), 1);
            EXPECT_EQ(rig.firstClicks, 1);
        }
    }
    {
        SCOPED_TRACE("a double-click replacing the button");
        Rig rig(true);
        clickRun(&rig.window, QPointF(rig.centre()) + QPointF(0.5, 0.5), 2);
        EXPECT_EQ(rig.firstClicks, 1);
        EXPECT_EQ(rig.secondClicks, 0);
    }
    for (const qreal fraction : {0.37, 0.5}) {
        SCOPED_TRACE("a tap");
        Rig rig(false);
        // The pointer leaves the last tap's place: the taps of this loop,
        // made a moment apart, are no run.
        QWindow* handle = rig.window.windowHandle();
        qt_handleMouseEvent(handle, QPointF(290, 190), handle->mapToGlobal(QPointF(290, 190)), Qt::NoButton,
                            Qt::NoButton, QEvent::MouseMove, Qt::NoModifier, ++QTest::lastMouseTimestamp);
        tap(&rig.window, QPointF(rig.centre()) + QPointF(fraction, fraction));
        EXPECT_EQ(rig.firstClicks, 1);
    }
}

// A double-click in a text field still selects a word.
TEST(ClickRuns, ADoubleClickInATextFieldSelectsAWord) {
    ready();
    QWidget window;
    window.resize(300, 100);
    auto* field = new QLineEdit(QStringLiteral("hello world"), &window);
    field->setGeometry(10, 10, 280, 30);
    window.show();
    QApplication::processEvents();
    // Inside "hello", past the field's margin.
    const QPoint inHello = field->mapTo(&window, QPoint(8 + field->fontMetrics().horizontalAdvance(QStringLiteral("he")), 15));
    clickRun(&window, inHello, 2);
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello"));
}

}  // namespace
