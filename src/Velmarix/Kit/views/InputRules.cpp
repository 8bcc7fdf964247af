#include "Velmarix/Kit/views/InputRules.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "VelmarQtPlatform/KeyRepeats.h"
#include "VelmarQtPlatform/KeyTurns.h"
#include "Velmarix/Kit/views/ClickRuns.h"

namespace Velmarix {

namespace {

// A window already shown that the program brings to the front (Settings
// opened again) takes the keys behind the input that raised it, as one it
// shows does; its widget is told it was raised, the window is not.
class WindowRaises final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ZOrderChange || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isVisible()) VelmarQtPlatform::KeyTurns::raised(widget->windowHandle());
        return false;
    }
};

}  // namespace

void installInputRules() {
    ClickRuns::install();
    VelmarQtPlatform::KeyRepeats::install();
    VelmarQtPlatform::KeyTurns::install();
    static QPointer<WindowRaises> raises;
    if (auto* app = QCoreApplication::instance(); app != nullptr && !raises) {
        raises = new WindowRaises(app);
        app->installEventFilter(raises);
    }
}

}  // namespace Velmarix
