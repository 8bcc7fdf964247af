#pragma once
// Keeps the key labels on the session's keyboard layout: reads the keymap
// of the X server again when the layout changes, when the application
// becomes active and when a view that shows labels is shown. Off X11
// (offscreen, a Wayland plug-in) the layout installed at start stays.
#include <QObject>

namespace Velmarix {

// Reads the X server's keymap now and installs it.
void refreshSessionKeyboardLayout();

// An application-wide watcher of layout changes and activation.
class SessionKeyboardLayoutWatcher : public QObject {
public:
    explicit SessionKeyboardLayoutWatcher(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace Velmarix
