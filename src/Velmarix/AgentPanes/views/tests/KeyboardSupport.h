#pragma once
// Keys as the platform delivers them: a shortcut override first, then the
// press when nothing claimed the override for a shortcut; with or without
// the native scan codes a real keyboard carries.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace VelmarixTesting {

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text;
    quint32 evdev = 0;   // 0: no native scan code
    quint32 keysym = 0;  // the unmodified keysym
};

inline Key superLetter(char letter, quint32 evdev) {
    return {static_cast<Qt::Key>(Qt::Key_A + (letter - 'a')), Qt::MetaModifier, QString(QChar(letter)), evdev,
            static_cast<quint32>(letter)};
}

// True when the press reached its widget unclaimed (nothing swallowed it).
inline bool press(const Key& k, bool native, bool repeat = false) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    if (!target) return false;
    const quint32 scan = native && k.evdev ? k.evdev + 8 : 0;
    const quint32 sym = native ? k.keysym : 0;
    const quint32 mods = (k.modifiers & Qt::MetaModifier) ? 0x40 : 0;
    QKeyEvent override(QEvent::ShortcutOverride, k.key, k.modifiers, scan, sym, mods, k.text, repeat);
    override.ignore();
    QApplication::sendEvent(target, &override);
    QKeyEvent event(QEvent::KeyPress, k.key, k.modifiers, scan, sym, mods, k.text, repeat);
    event.ignore();
    const bool delivered = QApplication::sendEvent(target, &event);
    QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, scan, sym, mods, k.text, repeat);
    QApplication::sendEvent(target, &release);
    return delivered && event.isAccepted();
}

inline const Key kTab{Qt::Key_Tab, Qt::NoModifier, "\t", 15, 0xff09};
inline const Key kBacktab{Qt::Key_Backtab, Qt::ShiftModifier, "", 15, 0xfe20};
inline const Key kReturn{Qt::Key_Return, Qt::NoModifier, "\r", 28, 0xff0d};
inline const Key kEscape{Qt::Key_Escape, Qt::NoModifier, "\x1b", 1, 0xff1b};
inline const Key kSpace{Qt::Key_Space, Qt::NoModifier, " ", 57, 0x20};

}  // namespace VelmarixTesting
