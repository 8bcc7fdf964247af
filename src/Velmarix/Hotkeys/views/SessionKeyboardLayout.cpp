#include "Velmarix/Hotkeys/views/SessionKeyboardLayout.h"

#include <QEvent>
#include <QGuiApplication>
#include <memory>

#include "Velmarix/Hotkeys/KeyboardLayout.h"

namespace Velmarix {

void refreshSessionKeyboardLayout() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) return;
    std::shared_ptr<const KeyboardLayout> layout(XkbKeyboardLayout::fromX11(display.toStdString()));
    if (layout) setCurrentKeyboardLayout(std::move(layout));
}

SessionKeyboardLayoutWatcher::SessionKeyboardLayoutWatcher(QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshSessionKeyboardLayout();
    });
}

bool SessionKeyboardLayoutWatcher::eventFilter(QObject* watched, QEvent* event) {
    // Sent to every widget; one read for the application is enough.
    if (event->type() == QEvent::KeyboardLayoutChange && watched == qApp) refreshSessionKeyboardLayout();
    return false;
}

}  // namespace Velmarix
