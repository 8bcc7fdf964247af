#include "VelmarQtPlatform/KeyRepeats.h"

#include "VelmarQtPlatform/KeyTurns.h"

#include <QGuiApplication>
#include <QKeyEvent>

// The receivers may be Qt WebEngine's objects, built without type information.
#include "VelmarQtPlatform/AnyQObject.h"

namespace VelmarQtPlatform {

namespace {

QPointer<KeyRepeats>& installed() {
    static QPointer<KeyRepeats> rule;
    return rule;
}

// Qt keeps the flag in a protected bit-field: a copy of the event with it
// set or cleared, made by a class of our own, is assigned back through the
// event's own assignment, which keeps everything else as it was
// (spontaneous, accepted, time stamp).
struct FlaggedKeyEvent final : QKeyEvent {
    FlaggedKeyEvent(const QKeyEvent& event, bool repeat) : QKeyEvent(event) { m_autoRepeat = repeat ? 1 : 0; }
    using QKeyEvent::operator=;

    static void flag(QKeyEvent& event, bool repeat) {
        const FlaggedKeyEvent flagged(event, repeat);
        const auto assign = static_cast<QKeyEvent& (QKeyEvent::*)(const QKeyEvent&)>(&FlaggedKeyEvent::operator=);
        (event.*assign)(flagged);
    }
};

// Past any platform's delay before the first repeat, and past the interval
// between two, a key that seems down lost its release somewhere.
constexpr std::uint64_t longestRepeatGap = 2500;

bool keyDown(const QEvent& event) {
    return event.type() == QEvent::KeyPress || event.type() == QEvent::ShortcutOverride;
}

bool activates(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Select: return true;
        default: return false;
    }
}

}  // namespace

void KeyRepeats::install() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || installed()) return;
    installed() = new KeyRepeats(app);
    app->installEventFilter(installed());
    app->installNativeEventFilter(installed());
}

bool KeyRepeats::isRepeat(const QKeyEvent& event) {
    KeyRepeats* rule = installed();
    if (rule == nullptr || !keyDown(event)) return event.isAutoRepeat();
    return rule->answer(event);
}

std::uint32_t KeyRepeats::keyOf(const QKeyEvent& event) { return keyOf(event.nativeScanCode(), event.key()); }

std::uint32_t KeyRepeats::keyOf(std::uint32_t nativeScanCode, int key) {
    if (nativeScanCode != 0) return nativeScanCode;
    return 0x80000000u | static_cast<std::uint32_t>(key);
}

void KeyRepeats::goFirst() {
    if (KeyRepeats* rule = installed()) QCoreApplication::instance()->installEventFilter(rule);
}

void KeyRepeats::platformReleased(std::uint32_t nativeScanCode, int key, std::uint64_t timestamp) {
    if (KeyRepeats* rule = installed()) rule->released(keyOf(nativeScanCode, key), timestamp);
}

bool KeyRepeats::answer(const QKeyEvent& event) {
    const std::uint32_t key = keyOf(event);
    const std::uint64_t time = event.timestamp();
    if (current_ && current_->key == key) {
        // The same offer again, at a later filter or at a parent.
        if (current_->offered == &event && current_->type == event.type() && current_->time == time)
            return current_->repeat;
        // The press that follows its key-down's override.
        if (event.type() == QEvent::KeyPress && current_->type == QEvent::ShortcutOverride &&
            current_->time == time && event.spontaneous()) {
            current_->offered = &event;
            current_->type = event.type();
            return current_->repeat;
        }
    }
    // A copy made of an offer (a screen reader's, a test's): the flag was
    // set before it was made.
    if (!event.spontaneous()) return event.isAutoRepeat();
    Key& state = keys_[key];
    const bool held = state.down && (time == 0 || state.downAt == 0 || time - state.downAt <= longestRepeatGap);
    const bool repeat = held || (time != 0 && state.releasedAt == time);
    state.down = true;
    state.downAt = time;
    state.releasedAt.reset();
    QObject* focus = QGuiApplication::focusObject();
    if (!repeat) state.target = focus;
    const bool drop = repeat && activates(event) && focus != state.target.data();
    current_ = Down{key, time, repeat, drop, &event, event.type()};
    return repeat;
}

bool KeyRepeats::dropped(const QKeyEvent& event) const {
    return current_ && current_->dropped && current_->offered == &event;
}

void KeyRepeats::released(std::uint32_t key, std::uint64_t timestamp) {
    Key& state = keys_[key];
    state.down = false;
    if (timestamp != 0) state.releasedAt = timestamp;
    else state.releasedAt.reset();
    if (current_ && current_->key == key) current_.reset();
}

void KeyRepeats::moveFirst() {
    // A filter installed later (a screen reader's bridge) sees each event
    // before this one and may eat the platform's press and release, to hand
    // on copies later, without time stamps and flagged as they were: the
    // rule goes first again. Not while Qt walks its filters, where the
    // list's cleaning could make it skip one.
    if (movePending_) return;
    movePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            movePending_ = false;
            if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
        },
        Qt::QueuedConnection);
}

VELMAR_ANY_QOBJECT bool KeyRepeats::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress: {
            auto& key = static_cast<QKeyEvent&>(*event);
            if (const bool repeat = answer(key); repeat != key.isAutoRepeat()) FlaggedKeyEvent::flag(key, repeat);
            if (key.spontaneous()) moveFirst();
            // Held for its turn, flagged as it was offered.
            if (KeyTurns::offered(watched, key)) return true;
            if (!dropped(key)) return false;
            // Taken, so that no shortcut sees it either.
            KeyTurns::taken(key);
            key.accept();
            return true;
        }
        case QEvent::KeyRelease: {
            auto& key = static_cast<QKeyEvent&>(*event);
            if (KeyTurns::offered(watched, key)) return true;
            // A copy's release (a screen reader hands on the platform's) is
            // no release of its own.
            if (event->spontaneous()) released(keyOf(key), key.timestamp());
            return false;
        }
        case QEvent::ApplicationStateChange:
            // Keys released while another program had the keyboard never
            // come here.
            if (QGuiApplication::applicationState() != Qt::ApplicationActive) keyboardLeft();
            return false;
        default: return false;
    }
}

bool KeyRepeats::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // The X server's focus-out: the keyboard left the window, for another
    // program or a window manager's grab (its window switcher), whose keys
    // never come here. Qt makes the application inactive only a while
    // later, or not at all where the grab ends at once.
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* bytes = static_cast<const unsigned char*>(message);
    constexpr unsigned char focusOut = 10;
    // Details that leave the keyboard with the program: the focus moved to a
    // window inside it, or only the pointer's window changed.
    constexpr unsigned char inferior = 2, pointer = 5;
    if ((bytes[0] & 0x7f) != focusOut || bytes[1] == inferior || bytes[1] == pointer) return false;
    keyboardLeft();
    return false;
}

void KeyRepeats::keyboardLeft() {
    // Each key held may be released where the keyboard went: its next press
    // alone is pressed anew. Only the server's pair (a release and a press
    // with one time stamp) repeats it, a key held all along, whatever had
    // the keyboard meanwhile (a grab of the program's own, a window
    // manager's short one): its hold goes on and keeps what had the focus
    // at its press, so its repeats reach that as before.
    for (auto& [key, state] : keys_) state.down = false;
    current_.reset();
}

}  // namespace VelmarQtPlatform
