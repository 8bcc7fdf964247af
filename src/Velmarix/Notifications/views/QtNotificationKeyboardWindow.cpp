/*
 * Reports which widget holds the keyboard in a workspace window and moves the focus between the
 * handoff widget, a notification button, a remembered widget and nothing. Windows are looked up by
 * number on each call, and a number without a window gives false, null or an empty result. The
 * methods that move the focus read the window's focus widget back and return whether the move took
 * effect. The handoff map is shared, so the handoff widget can be told apart from ordinary
 * content.
 */
#include "Velmarix/Notifications/views/QtNotificationKeyboardWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "VelmarQtPlatform/AnyObject.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace Velmarix {

NotificationHandoffResponder::NotificationHandoffResponder(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("notificationHandoff"));
    setFixedSize(1, 1);
    move(0, 0);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // A child added to an already visible window stays hidden until it is shown, and a hidden
    // widget cannot hold the focus.
    show();
}

void NotificationHandoffResponder::keyPressEvent(QKeyEvent* event) { event->accept(); }
void NotificationHandoffResponder::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

bool NotificationHandoffResponder::event(QEvent* event) {
    // Tab would move the focus on its own; every key stays here.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        // Accepting ShortcutOverride makes Qt skip its shortcuts and send the key as an ordinary
        // KeyPress, which then ends here as well.
        event->accept();
        if (event->type() == QEvent::KeyPress) return true;
    }
    if (event->type() == QEvent::Paint) return true;
    return QWidget::event(event);
}

QtNotificationKeyboardWindow::QtNotificationKeyboardWindow(const QtWorkspaceFocus& windows) : windows_(windows) {}

QtNotificationKeyboardWindow::~QtNotificationKeyboardWindow() {
    if (!monitors_.empty() && qApp) qApp->removeEventFilter(this);
}

QWidget* QtNotificationKeyboardWindow::widget(WorkspaceWindow window) const { return windows_.window(window); }

bool QtNotificationKeyboardWindow::exists(WorkspaceWindow window) const { return widget(window) != nullptr; }

std::optional<WorkspaceWindow> QtNotificationKeyboardWindow::windowOf(const NotificationKeyboardButton& button) const {
    // The button interface is not itself a QWidget, so this casts across to the widget side of the
    // same object; an implementation that is no widget gives nullopt.
    const auto* w = dynamic_cast<const QWidget*>(&button);
    return w ? windows_.number(w->window()) : std::nullopt;
}

bool QtNotificationKeyboardWindow::isKey(WorkspaceWindow window) const {
    auto* w = widget(window);
    return w && w->isActiveWindow();
}

bool QtNotificationKeyboardWindow::hasSheet(WorkspaceWindow window) const {
    return QtWorkspaceFocus::hasSheet(widget(window));
}

NotificationFocusHolder QtNotificationKeyboardWindow::holder(WorkspaceWindow window) const {
    auto* w = widget(window);
    // This is the window's own focus record, which it keeps while another window is active.
    QWidget* focused = w ? w->focusWidget() : nullptr;
    if (!focused) return {};
    const auto found = handoffs_.find(window);
    if (found != handoffs_.end() && found->second == focused) return {NotificationFocusHolder::Kind::handoff, nullptr};
    if (NotificationKeyboardButton* button = NotificationActionButton::known(focused))
        return {NotificationFocusHolder::Kind::button, button};
    return {NotificationFocusHolder::Kind::other, nullptr};
}

namespace {

class RememberedWidget : public RememberedFocus {
public:
    // Whether there was no focus is fixed here: if the widget is destroyed later, its pointer
    // turns null, but that must not read as the window itself.
    RememberedWidget(QWidget* window, QWidget* focused) : window_(window), widget_(focused), itself_(!focused) {}
    bool windowItself() const override { return itself_; }
    bool restorable(WorkspaceWindow) const override {
        if (!widget_ || !window_ || NotificationActionButton::known(widget_.data())) return false;
        if (widget_->window() != window_) return false;
        // isVisibleTo checks the ancestors up to the window, so a widget on a hidden page is
        // refused even if it was never hidden itself.
        return !widget_->isHidden() && widget_->isVisibleTo(window_);
    }
    bool restore() override {
        if (!widget_) return false;
        widget_->setFocus(Qt::OtherFocusReason);
        return window_ && window_->focusWidget() == widget_;
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> widget_;
    bool itself_;
};

}  // namespace

std::shared_ptr<RememberedFocus> QtNotificationKeyboardWindow::remember(WorkspaceWindow window) {
    auto* w = widget(window);
    auto* focused = w ? w->focusWidget() : nullptr;
    const auto found = handoffs_.find(window);
    // A focused handoff widget is remembered as the window itself, so restoring never gives the
    // keyboard back to it.
    if (found != handoffs_.end() && found->second == focused) focused = nullptr;
    return std::make_shared<RememberedWidget>(w, focused);
}

NotificationHandoffResponder* QtNotificationKeyboardWindow::handoff(WorkspaceWindow window) {
    // The window owns the responder as its child. When the window is destroyed the QPointer turns
    // null, so a later window with the same number gets a new one.
    auto& held = handoffs_[window];
    if (!held)
        if (auto* w = widget(window)) held = new NotificationHandoffResponder(w);
    return held;
}

bool QtNotificationKeyboardWindow::focusHandoff(WorkspaceWindow window) {
    auto* responder = handoff(window);
    if (!responder) return false;
    responder->raise();
    responder->setFocus(Qt::OtherFocusReason);
    return widget(window)->focusWidget() == responder;
}

bool QtNotificationKeyboardWindow::focusButton(WorkspaceWindow window, NotificationKeyboardButton& button) {
    auto* w = dynamic_cast<QWidget*>(&button);
    auto* top = widget(window);
    // Focus is per window, so a button that now sits in another window is refused before anything
    // moves.
    if (!w || !top || w->window() != top || !w->isEnabled()) return false;
    w->setFocus(Qt::TabFocusReason);
    return top->focusWidget() == w;
}

bool QtNotificationKeyboardWindow::clearFocus(WorkspaceWindow window) {
    auto* w = widget(window);
    if (!w) return false;
    if (QWidget* focused = w->focusWidget()) focused->clearFocus();
    return w->focusWidget() == nullptr;
}

int QtNotificationKeyboardWindow::installMouseMonitor(MouseDown monitor) {
    if (monitors_.empty() && qApp) qApp->installEventFilter(this);
    monitors_[next_] = std::move(monitor);
    // Tokens are not reused: after 1 and 2 are handed out and 1 is removed, the next is 3, so an
    // old token cannot remove a newer monitor.
    return next_++;
}

void QtNotificationKeyboardWindow::removeMouseMonitor(int token) {
    monitors_.erase(token);
    if (monitors_.empty() && qApp) qApp->removeEventFilter(this);
}

VELMAR_ANY_QOBJECT bool QtNotificationKeyboardWindow::eventFilter(QObject* watched, QEvent* event) {
    // The application filter sees events for every object, including the QWindow that gets a press
    // before its widget does. Passing over non-widgets avoids reporting that stage and makes the
    // cast below valid.
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
    const auto window = windows_.number(static_cast<QWidget*>(watched)->window());
    const auto point = mouse->globalPosition();
    // A copy: a monitor may end the navigation, which removes it.
    auto monitors = monitors_;
    // Monitors run in token order, and one removed by an earlier monitor is still called in this
    // pass.
    for (auto& [token, monitor] : monitors) monitor(window, point.x(), point.y());
    return false;
}

}  // namespace Velmarix
