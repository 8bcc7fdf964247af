#pragma once
// The sidebar's keyboard navigation over Qt widgets: a window's first
// responder is its focus widget ("the window itself" is none), key is
// `isActiveWindow()`, a sheet is a modal dialog on it, and the mouse
// monitor is an application event filter on left and right presses that
// never consumes them. Each window gets its own handoff responder, made on
// first use.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>

#include "Velmarix/Notifications/NotificationKeyboardWindow.h"

namespace Velmarix {

class QtWorkspaceFocus;

// The invisible 1x1 widget that holds the keyboard while the target button
// does not have it yet: it draws nothing, lets the mouse through and
// swallows every key.
class NotificationHandoffResponder : public QWidget {
public:
    explicit NotificationHandoffResponder(QWidget* window);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};

class QtNotificationKeyboardWindow : public QObject, public NotificationKeyboardWindows {
public:
    explicit QtNotificationKeyboardWindow(const QtWorkspaceFocus& windows);
    ~QtNotificationKeyboardWindow() override;

    bool exists(WorkspaceWindow window) const override;
    std::optional<WorkspaceWindow> windowOf(const NotificationKeyboardButton& button) const override;
    bool isKey(WorkspaceWindow window) const override;
    bool hasSheet(WorkspaceWindow window) const override;
    NotificationFocusHolder holder(WorkspaceWindow window) const override;
    std::shared_ptr<RememberedFocus> remember(WorkspaceWindow window) override;
    bool focusHandoff(WorkspaceWindow window) override;
    bool focusButton(WorkspaceWindow window, NotificationKeyboardButton& button) override;
    bool clearFocus(WorkspaceWindow window) override;
    int installMouseMonitor(MouseDown monitor) override;
    void removeMouseMonitor(int token) override;

    NotificationHandoffResponder* handoff(WorkspaceWindow window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* widget(WorkspaceWindow window) const;

    const QtWorkspaceFocus& windows_;
    std::map<WorkspaceWindow, QPointer<NotificationHandoffResponder>> handoffs_;
    std::map<int, MouseDown> monitors_;
    int next_ = 1;
};

}  // namespace Velmarix
