/*
 * Reads the keymap of an X display and makes it the current keyboard layout, on request or when
 * the server reports a change. The watcher opens its own connection in listen(), selects XKB
 * events there and lets a socket notifier call drain(), which empties the queue and queues one
 * refresh(). If listening cannot be set up, activation of the application still triggers a refresh
 * as long as a display is known.
 */
#include "Velmarix/Hotkeys/views/SessionKeyboardLayout.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <memory>

#include "Velmarix/Hotkeys/KeyboardLayout.h"

namespace Velmarix {

namespace {

// Empty off xcb and when DISPLAY is unset or empty; the callers then do nothing and the current
// layout stays.
std::optional<std::string> sessionDisplay() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) return std::nullopt;
    return display.toStdString();
}

void install(const std::string& display) {
    std::shared_ptr<const KeyboardLayout> layout(XkbKeyboardLayout::fromX11(display));
    // A keymap that could not be read gives null, and the layout in force is kept.
    if (layout) setCurrentKeyboardLayout(std::move(layout));
}

}  // namespace

void refreshSessionKeyboardLayout() {
    if (auto display = sessionDisplay()) install(*display);
}

SessionKeyboardLayoutWatcher::SessionKeyboardLayoutWatcher(QObject* parent)
    : SessionKeyboardLayoutWatcher(sessionDisplay(), parent) {}

SessionKeyboardLayoutWatcher::SessionKeyboardLayoutWatcher(std::optional<std::string> display, QObject* parent)
    : QObject(parent), display_(std::move(display)) {
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refresh();
    });
    listen();
}

SessionKeyboardLayoutWatcher::~SessionKeyboardLayoutWatcher() {
    // The notifier goes first, because disconnecting closes the descriptor it watches.
    delete notifier_;
    if (connection_) xcb_disconnect(connection_);
}

void SessionKeyboardLayoutWatcher::listen() {
    if (!display_) return;
    connection_ = xcb_connect(display_->c_str(), nullptr);
    // xcb_connect returns an object even on failure, so connection_ is kept for the destructor to
    // release. From here on an early return leaves notifier_ null, and listening() reports false.
    if (xcb_connection_has_error(connection_)) return;
    std::uint8_t firstEvent = 0;
    if (xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent,
                                    nullptr) != 1)
        return;
    xkbEvent_ = firstEvent;
    // A new keymap (setxkbmap, the desktop's settings), a changed one, and
    // a switch of the active group; no other state change.
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                       XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                       XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                       XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    // Narrows state events to the group; otherwise each press of a modifier would count as a
    // change and reload the keymap.
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    auto* error = xcb_request_check(
        connection_, xcb_xkb_select_events_aux_checked(connection_, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, mapParts,
                                                       mapParts, &details));
    if (error) {
        std::free(error);
        return;
    }
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

void SessionKeyboardLayoutWatcher::drain() {
    bool announced = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // XKB events share one event code. The mask strips the bit that marks events sent by
        // another client: 213 & 127 gives 85.
        announced = announced || (event->response_type & 0x7f) == xkbEvent_;
        std::free(event);
    }
    // A null from the poll means either an empty queue or a broken connection, so the error is
    // checked after the loop.
    if (xcb_connection_has_error(connection_)) {
        // The server is gone; nothing more will come.
        notifier_->setEnabled(false);
        // Deleted later because this code runs inside the notifier's own signal.
        notifier_->deleteLater();
        notifier_ = nullptr;
        return;
    }
    // One change arrives as several announcements: read the keymap once.
    if (announced && !pending_) {
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            refresh();
        });
    }
}

void SessionKeyboardLayoutWatcher::refresh() {
    if (display_) install(*display_);
}

}  // namespace Velmarix
