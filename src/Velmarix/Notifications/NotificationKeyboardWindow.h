#pragma once
// What the sidebar's keyboard navigation needs of a window and of the
// buttons in it, so that its logic stays free of the toolkit: the widget
// layer implements both over Qt, tests fake them.
#include <functional>
#include <memory>
#include <optional>

#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"

namespace Velmarix {

// A button of the sidebar as the navigation sees it. Its destructor must
// tell the navigation (`forget`), which holds it only weakly.
class NotificationKeyboardButton {
public:
    virtual ~NotificationKeyboardButton() = default;
    virtual bool buttonEnabled() const = 0;
    // It or one of its ancestors is hidden.
    virtual bool buttonHidden() const = 0;
    // Scrolls its bounds into view within its enclosing scroll views.
    virtual void scrollIntoView() = 0;
    virtual void performClick() = 0;
};

// The sidebar's area on screen, for the click-outside test.
class NotificationKeyboardAnchor {
public:
    virtual ~NotificationKeyboardAnchor() = default;
    // The point (global coordinates) lies in the anchor's visible rectangle.
    virtual bool containsGlobal(double x, double y) const = 0;
};

// Who holds a window's keyboard focus.
struct NotificationFocusHolder {
    enum class Kind { none, handoff, button, other };
    Kind kind = Kind::none;
    const NotificationKeyboardButton* button = nullptr;
};

// The holder remembered when navigation began, held weakly.
class RememberedFocus {
public:
    virtual ~RememberedFocus() = default;
    // No widget had focus: the window itself held it.
    virtual bool windowItself() const = 0;
    // A live widget that is no sidebar button, lies in `window` and is not hidden.
    virtual bool restorable(WorkspaceWindow window) const = 0;
    // Gives it the focus again; whether the window accepted.
    virtual bool restore() = 0;
};

class NotificationKeyboardWindows {
public:
    virtual ~NotificationKeyboardWindows() = default;
    virtual bool exists(WorkspaceWindow window) const = 0;
    // The window a button lies in, if it is one of ours.
    virtual std::optional<WorkspaceWindow> windowOf(const NotificationKeyboardButton& button) const = 0;
    virtual bool isKey(WorkspaceWindow window) const = 0;
    virtual bool hasSheet(WorkspaceWindow window) const = 0;
    virtual NotificationFocusHolder holder(WorkspaceWindow window) const = 0;
    virtual std::shared_ptr<RememberedFocus> remember(WorkspaceWindow window) = 0;
    // Gives focus to the invisible responder that swallows every key.
    virtual bool focusHandoff(WorkspaceWindow window) = 0;
    virtual bool focusButton(WorkspaceWindow window, NotificationKeyboardButton& button) = 0;
    // Leaves the window without a focused widget (the window itself).
    virtual bool clearFocus(WorkspaceWindow window) = 0;
    // Left and right mouse-downs anywhere in the application, never consumed:
    // the window they went to (if one of ours) and the global point.
    using MouseDown = std::function<void(std::optional<WorkspaceWindow>, double, double)>;
    virtual int installMouseMonitor(MouseDown monitor) = 0;
    virtual void removeMouseMonitor(int token) = 0;
};

}  // namespace Velmarix
