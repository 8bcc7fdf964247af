#pragma once
// Qt offers one key-down to an application event filter more than once: as
// the shortcut override the platform sends, as the press, again at each
// parent a widget leaves it to, and, while an accessibility bridge listens,
// as the copy of the press the bridge sends on once the screen reader let
// the key pass (not spontaneous), which Qt offers as a shortcut override
// once more before the press. A filter that acts on keys decides at the
// first offer and gives every later offer of the same key-down that answer
// without acting again.
//
// The same key may be pressed again before the bridge sends the first
// press's copy, and the two presses may get different answers: the answers
// still waiting for their copies are kept one per key-down, in the order the
// bridge keeps its copies (several, where keys reach the bridge before its
// copies come back: keys handed over without the program's turns, or a copy
// waited for past its time).
#include <QEvent>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class QKeyEvent;

namespace VelmarQtPlatform {

class KeyDownOffers {
public:
    // The most key-downs waiting for their copies: a bound only against a
    // list without end (a screen reader that keeps every key), far past
    // minutes of a held key's repeats while the window does not answer;
    // each is some twenty bytes.
    static constexpr std::size_t mostWaiting = 16384;

    // For a ShortcutOverride or KeyPress delivered to `receiver`: the
    // key-down's answer, which `decide` gives at its first offer only.
    template <typename Decide>
    bool once(QObject* receiver, const QKeyEvent& event, Decide&& decide) {
        if (const auto given = earlier(receiver, event)) return *given;
        const bool taken = decide();
        answer(receiver, event, taken);
        return taken;
    }
    // For every other KeyPress and every KeyRelease the filter is offered,
    // whatever the receiver (the window's own copy of the press among them).
    void heard(const QKeyEvent& event);

private:
    struct Identity {
        int key = 0;
        std::uint32_t modifiers = 0;
        std::uint32_t text = 0;  // a hash of the text
        // Not whether it repeats: a copy made before the repeat rule
        // flagged its press is still that key-down's.
        bool operator==(const Identity&) const = default;
    };
    // A key-down whose platform override was answered and whose press has
    // not come: the bridge may hold it and send its copy later.
    struct Waiting {
        Identity identity;
        bool taken = false;
        // The platform's press came to the window: the key-down has a press
        // to copy, even when its release comes before the copy.
        bool pressed = false;
        std::uint32_t serial = 0;
    };
    // Key-downs of one key that fell off the front of the waiting list: the
    // bridge sends its copies in order, so the next copies of that key are
    // theirs, not those of the later key-downs of it still waiting.
    struct Forgotten {
        Identity identity;
        bool taken = false;  // the last one's
        std::size_t count = 0;
    };
    // The key-down whose override was offered last; its press, if it has
    // one, comes next.
    struct Overridden {
        Identity identity;
        bool taken = false;
        std::uint32_t serial = 0;  // its entry among the waiting, 0 for none
    };
    // The one event being offered now, and to which widget last, to know the
    // offer to a parent as the same delivery.
    struct Delivery {
        const QEvent* event = nullptr;
        QEvent::Type type = QEvent::None;
        QPointer<QObject> receiver;
        bool taken = false;
    };

    std::optional<bool> earlier(QObject* receiver, const QKeyEvent& event);
    void answer(QObject* receiver, const QKeyEvent& event, bool taken);
    static Identity identity(const QKeyEvent& event);
    void wait(const Identity& identity, bool taken, std::uint32_t serial);
    std::optional<bool> copied(const Identity& identity);

    std::deque<Waiting> waiting_;
    std::vector<Forgotten> forgotten_;
    std::optional<Overridden> overridden_;
    std::optional<Delivery> delivery_;
    std::uint32_t serial_ = 0;
};

}  // namespace VelmarQtPlatform
