#pragma once
// Keys as the X server hands them to Qt's xcb, through the platform's own
// entry: each event with the server's time stamp, the key's X keycode (its
// evdev code + 8) and keysym. A held key is one press, then after the
// server's delay (660 ms) a release and a press every 40 ms, each pair with
// one time stamp and, as Qt's xcb mostly leaves them, not flagged as
// repeats; then the release. A key pressed again is a release, then a press
// at a later time.
#include <QApplication>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <functional>

#include <qpa/qwindowsysteminterface.h>

namespace VelmarixTesting {

struct X11Key {
    Qt::Key key;
    quint32 keycode;
    quint32 keysym;
    QString text;
};

// The US layout's keys the tests hold.
inline X11Key x11Key(Qt::Key key) {
    switch (key) {
        case Qt::Key_Return: return {key, 36, 0xff0d, QStringLiteral("\r")};
        case Qt::Key_Space: return {key, 65, 0x20, QStringLiteral(" ")};
        case Qt::Key_Escape: return {key, 9, 0xff1b, QStringLiteral("\x1b")};
        case Qt::Key_Tab: return {key, 23, 0xff09, QStringLiteral("\t")};
        case Qt::Key_Left: return {key, 113, 0xff51, {}};
        case Qt::Key_Up: return {key, 111, 0xff52, {}};
        case Qt::Key_Right: return {key, 114, 0xff53, {}};
        case Qt::Key_Down: return {key, 116, 0xff54, {}};
        case Qt::Key_Super_L: return {key, 133, 0xffeb, {}};
        case Qt::Key_Shift: return {key, 50, 0xffe1, {}};
        case Qt::Key_Minus: return {key, 20, 0x2d, QStringLiteral("-")};
        case Qt::Key_Apostrophe: return {key, 48, 0x27, QStringLiteral("'")};
        case Qt::Key_Comma: return {key, 59, 0x2c, QStringLiteral(",")};
        case Qt::Key_Period: return {key, 60, 0x2e, QStringLiteral(".")};
        default: break;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // evdev codes 11 (0), then 2 to 10 (1 to 9).
        const int i = key - Qt::Key_0;
        const char digit = static_cast<char>('0' + i);
        return {key, static_cast<quint32>(i == 0 ? 11 + 8 : i + 1 + 8), static_cast<quint32>(digit), QString(QChar(digit))};
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // evdev codes of the letter keys, a to z.
        static constexpr quint32 evdev[] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
        const int i = key - Qt::Key_A;
        const char lower = static_cast<char>('a' + i);
        return {key, evdev[i] + 8, static_cast<quint32>(lower), QString(QChar(lower))};
    }
    return {key, 0, 0, {}};
}

// The server's clock, in milliseconds, for every keyboard of the program:
// far from 0, which means no time stamp.
inline unsigned long x11ServerTime = 5'000'000;

class X11Keyboard {
public:
    // A while after the keys of the keyboards before. Without a window, each
    // key goes to the window that has the focus then, as the server sends it.
    explicit X11Keyboard(QWindow* window = nullptr) : window_(window), time_(x11ServerTime) { time_ += 10'000; }
    ~X11Keyboard() { x11ServerTime = time_; }

    // The server's clock, in milliseconds.
    unsigned long now() const { return time_; }
    // While the window is busy the keys wait in Qt's queue, and are then
    // handled in one go, with no turn of the event loop between them.
    void busy(bool busy) {
        busy_ = busy;
        if (!busy) handle();
    }
    void wait(unsigned long ms) { time_ += ms; }
    // The keys from now on go to `window` (none: the one with the focus).
    void target(QWindow* window) { window_ = window; }

    void press(const X11Key& key, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::KeyPress, key, modifiers);
    }
    void release(const X11Key& key, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::KeyRelease, key, modifiers);
    }
    // A press Qt flags as a repeat, as its xcb does with the first press
    // after the keyboard went to another program and back.
    void pressFlagged(const X11Key& key, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::KeyPress, key, modifiers, true);
    }
    // A press and, 80 ms later, its release.
    void tap(const X11Key& key, Qt::KeyboardModifiers modifiers = {}) {
        press(key, modifiers);
        wait(80);
        release(key, modifiers);
    }
    // Held for `repeats` of the server's repeats; `between` runs after the
    // first press and after each repeat, with its number (0 for the press).
    // `flagged`: the pairs flagged, as Qt does when it finds the press queued.
    void hold(const X11Key& key, int repeats, Qt::KeyboardModifiers modifiers = {},
              const std::function<void(int)>& between = {}, bool flagged = false) {
        press(key, modifiers);
        if (between) between(0);
        wait(660);
        for (int i = 1; i <= repeats; ++i) {
            send(QEvent::KeyRelease, key, modifiers, flagged);
            send(QEvent::KeyPress, key, modifiers, flagged);
            if (between) between(i);
            wait(40);
        }
        release(key, modifiers);
    }

private:
    void send(QEvent::Type type, const X11Key& key, Qt::KeyboardModifiers modifiers, bool flagged = false) {
        QWindow* window = window_;
        if (window == nullptr && QApplication::activeWindow() != nullptr)
            window = QApplication::activeWindow()->windowHandle();
        QWindowSystemInterface::handleExtendedKeyEvent(window, time_, type, key.key, modifiers, key.keycode, key.keysym,
                                                        nativeModifiers(modifiers), key.text, flagged);
        // Otherwise handled before the next comes, as on a busy machine,
        // where Qt finds no press queued behind a release.
        if (!busy_) handle();
    }
    static void handle() {
        QWindowSystemInterface::flushWindowSystemEvents();
        QApplication::processEvents();
    }
    // X11's modifier masks.
    static quint32 nativeModifiers(Qt::KeyboardModifiers modifiers) {
        quint32 state = 0;
        if (modifiers & Qt::ShiftModifier) state |= 0x1;
        if (modifiers & Qt::ControlModifier) state |= 0x4;
        if (modifiers & Qt::AltModifier) state |= 0x8;
        if (modifiers & Qt::MetaModifier) state |= 0x40;
        return state;
    }

    QWindow* window_;
    unsigned long time_;
    bool busy_ = false;
};

}  // namespace VelmarixTesting
