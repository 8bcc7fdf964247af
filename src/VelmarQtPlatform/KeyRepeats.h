#pragma once
// The program's one answer to "is this key-down a repeat of a held key".
//
// The X server repeats a held key as a release and a press of the same key
// with one time stamp; Qt's xcb flags the pair only when it finds the press
// already queued as it handles the release, and on a busy machine it mostly
// does not. With XKB's detectable auto-repeat the server sends presses
// alone, which Qt never flags. So a key-down is a repeat where the program
// saw its key go down and not come up since (no release since its press),
// or where it comes with the time stamp of its key's release just before.
// Qt's flag alone makes none: Qt's xcb flags the first press after the
// keyboard went to another program and back, and a key the program holds
// as released, or knows nothing of since it regained the keyboard, is
// pressed anew. A key pressed again (a release, then a press at a later
// time) is a new key-down, and so is a press long after the key's last
// key-down (its release went elsewhere). The platform's releases are heard
// before Qt handles them (KeyTurns), so a release Qt throws away for a
// window a modal one blocks still ends the key. The keyboard leaving the
// window (the X server's focus-out, a grab among them) ends every key held,
// as the application's becoming inactive does: its release may go
// elsewhere, so its next press alone is a new key-down. The server's pair,
// which comes only while the key is held, goes on with the hold it began.
//
// The rule watches the platform's key events on the application and decides
// once per physical key-down, at its first offer (the shortcut override Qt
// sends before the press, or the press); the override, the press and every
// widget's offer of them get the same answer. The answer is set on the
// event itself before any widget sees it (flagged, or Qt's flag cleared), so
// Qt's own widgets (a button that clicks on Space, a shortcut that does not
// repeat) and a screen reader's copies of the press see it too. The rule
// stays the application's first filter, ahead of a screen reader's bridge
// that began to listen later.
//
// The repeats of a key that activates what has the focus (Return, Enter,
// Space) reach only what had it at the key's press: when the press moved
// the focus (a dialog's default button that closed it, a row that left its
// list), they are dropped, as Qt's buttons act on every press of Return.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <unordered_map>

class QKeyEvent;

namespace VelmarQtPlatform {

class KeyRepeats : public QObject, public QAbstractNativeEventFilter {
public:
    // Puts the rule on the application; a second call does nothing.
    static void install();

    // For a key press or shortcut override: whether it repeats a held key.
    // Without the rule, and for a release, Qt's flag.
    static bool isRepeat(const QKeyEvent& event);
    // The physical key of a key event: its scan code where the platform
    // names one, Qt's key otherwise.
    static std::uint32_t keyOf(const QKeyEvent& event);
    // Puts the rule ahead of every other filter of the application now: not
    // while Qt walks the filters for an event.
    static void goFirst();
    // A release as the platform gave it, before Qt handled it.
    static void platformReleased(std::uint32_t nativeScanCode, int key, std::uint64_t timestamp);

    // The keyboard left the program's window (the X server's focus-out,
    // a grab among them): every key held ends.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyRepeats(QObject* parent) : QObject(parent) {}

    struct Key {
        bool down = false;
        // The time stamp of its last release, when the platform gave one.
        std::optional<std::uint64_t> releasedAt;
        // And of its last key-down.
        std::uint64_t downAt = 0;
        // What had the focus at the press that began the hold.
        QPointer<QObject> target;
    };
    // The key-down being offered now, to know its later offers.
    struct Down {
        std::uint32_t key = 0;
        std::uint64_t time = 0;
        bool repeat = false;
        // A repeat that reaches nothing.
        bool dropped = false;
        const QEvent* offered = nullptr;
        int type = 0;
    };

    static std::uint32_t keyOf(std::uint32_t nativeScanCode, int key);
    bool answer(const QKeyEvent& event);
    bool dropped(const QKeyEvent& event) const;
    void released(std::uint32_t key, std::uint64_t timestamp);
    void keyboardLeft();
    void moveFirst();

    std::unordered_map<std::uint32_t, Key> keys_;
    std::optional<Down> current_;
    bool movePending_ = false;
};

}  // namespace VelmarQtPlatform
