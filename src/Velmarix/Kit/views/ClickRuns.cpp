#include "Velmarix/Kit/views/ClickRuns.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QInputDevice>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

namespace Velmarix {

namespace {

ClickRuns*& installed() {
    static ClickRuns* rule = nullptr;
    return rule;
}

// The platform's own distance for a double-click of the device.
int runDistance(const QMouseEvent& event) {
    const auto* hints = QGuiApplication::styleHints();
    const auto* device = event.pointingDevice();
    return device == nullptr || device->type() == QInputDevice::DeviceType::Mouse ? hints->mouseDoubleClickDistance()
                                                                                   : hints->touchDoubleTapDistance();
}

bool beyond(const QPointF& from, const QPointF& to, int distance) {
    return std::abs(to.x() - from.x()) > distance || std::abs(to.y() - from.y()) > distance;
}

}  // namespace

void ClickRuns::install() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || installed() != nullptr) return;
    installed() = new ClickRuns(app);
    QObject::connect(installed(), &QObject::destroyed, [] { installed() = nullptr; });
    app->installEventFilter(installed());
}

ClickRuns::Press ClickRuns::pressOf(const QMouseEvent& event) {
    return {event.timestamp(), event.globalPosition(), event.button()};
}

bool ClickRuns::samePress(const Press& a, const Press& b) {
    // The widgets get whole points of a press the window had at a fraction.
    return a.time == b.time && a.button == b.button && std::abs(a.global.x() - b.global.x()) <= 1.0 &&
           std::abs(a.global.y() - b.global.y()) <= 1.0;
}

bool ClickRuns::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto& mouse = static_cast<QMouseEvent&>(*event);
            if (watched->isWidgetType()) return widgetPress(*static_cast<QWidget*>(watched), mouse);
            if (watched->isWindowType() && mouse.spontaneous())
                return windowPress(*static_cast<QWindow*>(watched), mouse);
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto& mouse = static_cast<QMouseEvent&>(*event);
            if (watched->isWindowType() && mouse.spontaneous()) {
                // The window hands this release to the widget that took a
                // dropped press, if any: that one goes too.
                if (dropped_ & mouse.button()) droppedRelease_ = Press{mouse.timestamp(), {}, mouse.button()};
                dropped_ &= ~mouse.button();
                return false;
            }
            if (!watched->isWidgetType()) return false;
            const bool ofDropped = (dropped_ & mouse.button()) ||
                                   (droppedRelease_ && droppedRelease_->time == mouse.timestamp() &&
                                    droppedRelease_->button == mouse.button());
            if (!ofDropped) return false;
            dropped_ &= ~mouse.button();
            droppedRelease_.reset();
            event->accept();
            return true;
        }
        case QEvent::MouseMove: {
            auto& mouse = static_cast<QMouseEvent&>(*event);
            if (watched->isWindowType()) {
                // As the platform does: moving away from the last press ends the run.
                if (running_ && last_ && mouse.spontaneous() && beyond(last_->global, mouse.globalPosition(), runDistance(mouse)))
                    running_ = false;
                return false;
            }
            if (!watched->isWidgetType() || !(mouse.buttons() & dropped_)) return false;
            event->accept();
            return true;
        }
        case QEvent::ContextMenu: {
            // The menu a window makes of a dropped right press.
            const auto& menu = static_cast<QContextMenuEvent&>(*event);
            if (!watched->isWidgetType() || menu.reason() != QContextMenuEvent::Mouse || allowed_ || !last_ ||
                last_->button != Qt::RightButton || beyond(last_->global, QPointF(menu.globalPos()), 1))
                return false;
            event->accept();
            return true;
        }
        default: return false;
    }
}

void ClickRuns::begin(const Press& press, const QMouseEvent& event) {
    dropped_ &= ~press.button;
    droppedRelease_.reset();
    const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const bool continues = running_ && last_ && last_->button == press.button && press.time >= last_->time &&
                           press.time - last_->time < interval && !beyond(last_->global, press.global, runDistance(event));
    last_ = press;
    startsRun_ = !continues;
    allowed_ = true;
    pendingCheck_ = false;
    running_ = true;
    if (startsRun_) reached_.clear();
}

bool ClickRuns::reached(const QWidget* widget) const {
    return widget != nullptr && std::any_of(reached_.begin(), reached_.end(),
                                            [widget](const QPointer<QWidget>& w) { return w == widget; });
}

void ClickRuns::reach(QWidget& receiver) {
    // Handed on up the parents, or handed over anew (to what lay under a
    // popup that the press closed): then the run begins at that widget.
    if (!reached_.empty() && reached_.back() != nullptr && receiver.isAncestorOf(reached_.back()))
        reached_.emplace_back(&receiver);
    else if (reached_.empty() || reached_.back() != &receiver)
        reached_.assign(1, QPointer<QWidget>(&receiver));
}

bool ClickRuns::drop(QEvent& event, Qt::MouseButton button) {
    allowed_ = false;
    dropped_ |= button;
    event.accept();
    return true;
}

bool ClickRuns::windowPress(QWindow& window, QMouseEvent& event) {
    const Press press = pressOf(event);
    // A press's double-click comes after it, with its time and place.
    if (last_ && samePress(*last_, press)) return !allowed_ && drop(event, press.button);
    begin(press, event);
    if (startsRun_) return false;
    // Where the window's widgets or a grab decide who gets the press, its
    // widget decides below.
    QWidget* top = QWidget::find(window.winId());
    if (top == nullptr || QApplication::activePopupWidget() != nullptr || QWidget::mouseGrabber() != nullptr ||
        QApplication::activeModalWidget() != nullptr || event.buttons() != event.button()) {
        pendingCheck_ = true;
        return false;
    }
    QWidget* target = top->childAt(event.position().toPoint());
    if (reached(target != nullptr ? target : top)) {
        pendingCheck_ = true;
        return false;
    }
    return drop(event, press.button);
}

bool ClickRuns::widgetPress(QWidget& receiver, QMouseEvent& event) {
    const Press press = pressOf(event);
    if (last_ && samePress(*last_, press)) {
        if (!allowed_) return drop(event, press.button);
        if (pendingCheck_) {
            pendingCheck_ = false;
            return !reached(&receiver) && drop(event, press.button);
        }
        if (startsRun_) reach(receiver);
        return false;
    }
    // A press the program makes itself is none of the user's runs.
    if (!event.spontaneous()) return false;
    begin(press, event);
    if (startsRun_) {
        reach(receiver);
        return false;
    }
    return !reached(&receiver) && drop(event, press.button);
}

}  // namespace Velmarix
