#pragma once
// Clicks in quick succession as the window system hands them over: each
// press and its release, then a turn of the event loop, the next press
// `apart` milliseconds after the one before, all at one point of the
// window, each to whatever widget lies there then. The platform makes the
// second press a double-click; a third is a plain press again. The point
// may lie between whole points, as on a scaled screen, where a device pixel
// is a fraction of one: the window gets it so, its widgets rounded.
#include <QApplication>
#include <QPointF>
#include <QTest>
#include <QtGui/qtestsupport_gui.h>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace VelmarixTesting {

// `between` runs after each click's turn of the loop, before the next press.
inline void clickRun(QWidget* window, QPointF at, int clicks, int apart = 120,
                     const std::function<void(int)>& between = {}, QPointF jitter = {}) {
    QWindow* handle = window->window()->windowHandle();
    const QPointF local = QPointF(window->mapTo(window->window(), at));
    const int start = QTest::lastMouseTimestamp + 10'000;
    for (int i = 0; i < clicks; ++i) {
        const QPointF point = local + (i % 2 == 1 ? jitter : QPointF());
        const QPointF global = handle->mapToGlobal(point);
        const int t = start + i * apart;
        qt_handleMouseEvent(handle, point, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, t);
        qt_handleMouseEvent(handle, point, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, t + apart / 2);
        QApplication::processEvents();
        if (between) between(i);
    }
    // Later clicks of the test start a run of their own.
    QTest::lastMouseTimestamp = start + clicks * apart + 1'000;
}

// A tap of one finger on a touch screen at `at` of `window`, which the
// platform turns into a click for widgets that take no touch.
inline void tap(QWidget* window, QPointF at) {
    static QPointingDevice* screen = QTest::createTouchDevice();
    QWindow* handle = window->window()->windowHandle();
    const QPointF local = window->mapTo(window->window(), at);
    const QPointF global = handle->mapToGlobal(local);
    qt_handleTouchEvent(handle, screen, {QEventPoint(1, QEventPoint::State::Pressed, local, global)});
    qt_handleTouchEvent(handle, screen, {QEventPoint(1, QEventPoint::State::Released, local, global)});
    QApplication::processEvents();
}

}  // namespace VelmarixTesting
