#pragma once
// Clicks in quick succession as the window system hands them over: each
// press and its release, then a turn of the event loop, the next press
// `apart` milliseconds after the one before, all at one point of the
// window, each to whatever widget lies there then. The platform makes the
// second press a double-click; a third is a plain press again.
#include <QApplication>
#include <QPointF>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace VelmarixTesting {

// `between` runs after each click's turn of the loop, before the next press.
inline void clickRun(QWidget* window, QPoint at, int clicks, int apart = 120,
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

}  // namespace VelmarixTesting
