#pragma once
// Qt offers one key-down to an application event filter more than once: as
// the shortcut override the platform sends, as the press, again at each
// parent a widget leaves it to, and, while an accessibility bridge listens,
// as the copy of the press the bridge sends on once the screen reader let
// the key pass (not spontaneous), which Qt offers as a shortcut override
// once more before the press. A filter that acts on keys decides at the
// first offer and gives every later offer of the same key-down that answer
// without acting again.
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QEvent;
class QKeyEvent;

namespace VelmarQtPlatform {

class KeyDownOffers {
public:
    // For a ShortcutOverride or KeyPress delivered to `receiver`: the answer
    // an earlier offer of the same key-down was given, or none when this is
    // its first offer, which the caller decides and passes to answer().
    std::optional<bool> earlier(QObject* receiver, const QKeyEvent& event);
    void answer(QObject* receiver, const QKeyEvent& event, bool taken);
    // The key-down's answer: `decide` runs at its first offer only.
    template <typename Decide>
    bool once(QObject* receiver, const QKeyEvent& event, Decide&& decide) {
        if (const auto given = earlier(receiver, event)) return *given;
        const bool taken = decide();
        answer(receiver, event, taken);
        return taken;
    }
    // For every KeyRelease.
    void released(const QKeyEvent& event);

private:
    struct Identity {
        int key = 0;
        int modifiers = 0;
        QString text;
        bool autoRepeat = false;
        bool operator==(const Identity&) const = default;
    };
    struct KeyDown {
        Identity identity;
        bool taken = false;
        // Key-downs whose shortcut override came and whose press has not:
        // more than one while copies lag behind a key pressed again, and
        // one for good when the screen reader kept a key.
        int unpressed = 0;
        // The event last offered, and to what, to know it handed on.
        const QEvent* last = nullptr;
        QPointer<QObject> receiver;
    };
    static Identity identity(const QKeyEvent& event);
    KeyDown* find(const Identity& identity);

    std::vector<KeyDown> keyDowns_;
};

}  // namespace VelmarQtPlatform
