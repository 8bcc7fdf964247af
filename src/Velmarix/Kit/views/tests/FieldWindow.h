#pragma once
// A window with a field and a button, shown and active, the field focused,
// under the program's input rules; it counts the button's clicks and the
// field's Returns.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

#include "KitViewsApplication.h"
#include "Velmarix/Kit/views/InputRules.h"
#include "VelmarQtPlatform/KeyTurns.h"

namespace VelmarixKitTesting {

// The application and the program's rules, before any widget.
inline bool withInputRules() {
    app();
    Velmarix::installInputRules();
    return true;
}

struct FieldWindow {
    bool started = withInputRules();
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Run"), &window);
    int clicks = 0;
    int returns = 0;

    FieldWindow() {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(field);
        column->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(field, &QLineEdit::returnPressed, [this] { ++returns; });
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
    }
    ~FieldWindow() { settle(); }

    QWindow* handle() const { return window.windowHandle(); }

    // Until no input waits for its turn; a bounded count of turns.
    static void settle() {
        QWindowSystemInterface::flushWindowSystemEvents();
        for (int i = 0; i < 1000 && VelmarQtPlatform::KeyTurns::holding(); ++i) QApplication::processEvents();
        QApplication::processEvents();
    }

    // A click on `on` as the platform gives it, press and release.
    void click(QWidget* on, unsigned long time, Qt::MouseButton button = Qt::LeftButton) const {
        const QPointF at = on->mapTo(&window, on->rect().center());
        const QPointF global = window.mapToGlobal(at);
        QWindowSystemInterface::handleMouseEvent(handle(), time, at, global, button, button, QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent(handle(), time + 80, at, global, Qt::NoButton, button,
                                                 QEvent::MouseButtonRelease);
    }
};

}  // namespace VelmarixKitTesting
