#pragma once
// Keeps the key labels on the session's keyboard layout: reads the keymap
// of the X server again when the server announces a new keymap or another
// active group, when the application becomes active and when a view that
// shows labels is shown. Qt's xcb platform keeps such changes to itself, so
// the watcher listens on an X connection of its own. Off X11 (offscreen, a
// Wayland plug-in) the layout installed at start stays.
#include <QObject>

#include <optional>
#include <string>

class QSocketNotifier;
struct xcb_connection_t;

namespace Velmarix {

// Reads the X server's keymap now and installs it.
void refreshSessionKeyboardLayout();

class SessionKeyboardLayoutWatcher : public QObject {
public:
    // The session's X server when the application runs on xcb.
    explicit SessionKeyboardLayoutWatcher(QObject* parent = nullptr);
    // The X server at `display` (":1"), whatever the Qt platform.
    SessionKeyboardLayoutWatcher(std::optional<std::string> display, QObject* parent);
    ~SessionKeyboardLayoutWatcher() override;

    // Whether the server's announcements are heard.
    bool listening() const { return notifier_ != nullptr; }

private:
    void listen();
    void drain();
    void refresh();

    std::optional<std::string> display_;
    xcb_connection_t* connection_ = nullptr;
    std::uint8_t xkbEvent_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    bool pending_ = false;
};

}  // namespace Velmarix
