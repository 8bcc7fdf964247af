#pragma once
// The user's input acts in the order it was made, each event decided on the
// windows, tab and focus the events before it left.
//
// Qt hands what the platform queued while the window was busy to the window
// in one go, with no turn of the event loop between: what a key posted (a
// tab's page shown, a focus step, the palette's field focused) has not run
// when the next is decided. So every input event of the platform (keys,
// clicks, the wheel, touch) passes through here before Qt handles it. One
// is handed on; the next waits for its turn: the event loop turned once
// behind the one before (what it posted ran), or a loop of its own started
// while it was handled (a menu, a dialog run by exec(): what comes behind
// is that loop's), and no focus step is pending (VelmarPlatform::FocusSteps,
// a bounded number of turns). An input method's commit (composed text) takes
// its turn behind the keys before it.
//
// A screen reader's bridge takes each key ahead of the window and hands on
// a copy once the reader answered. Keys go to the bridge at once, so that
// its questions overlap; what waits for its turn is the copy, in the order
// of the keys, and the other input behind it. A copy that does not come (a
// key the reader kept) is waited for a while only.
//
// Where a key goes is decided in its turn too. A window that a key or click
// before it opened, in its handling or before its turn ended (a dialog, a
// sheet, a window of its own), takes the keys typed for the window it came
// over, and gets the keyboard from Qt at once, whatever the window manager's
// timing; keys typed before the program itself put up a modal window never
// reach it; a key whose window went (a sheet an earlier key closed) goes to
// the window that has the keyboard; while a popup is open (a menu, a combo
// box's list) every key goes to it, as its grab gives it those typed since.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QEvent;
class QKeyEvent;
class QTimer;
class QWindow;

namespace VelmarQtPlatform {

class KeyTurns final : public QObject {
public:
    // Puts the rule on the application; a second call does nothing.
    static void install();
    // Input is held for its turn, or a copy is awaited.
    static bool holding();

    // The program's first filter (the repeat rule) reports each key event it
    // is offered: the platform's at its window, a filter's copy of it, and
    // the shortcut overrides. True: the event is held for its turn (or taken
    // here), and the filter eats it.
    static bool offered(QObject* receiver, QKeyEvent& event);
    // The program's own rule took the key before its widget on purpose.
    static void taken(const QKeyEvent& event);

    // How long a filter's copy of a key it took is waited for; past it the
    // filter kept the key (a screen reader's command). Qt's bridge asks the
    // reader with a time-out of 100 ms, and hands the key on past it.
    static constexpr std::chrono::milliseconds copyWait{150};
    // For a stand-in bridge whose copies come when a test hands them on.
    static void setCopyWait(std::chrono::milliseconds wait);
    // Only a screen reader's bridge hands on copies of what it takes (Qt's
    // while accessibility is active); other filters keep it. A stand-in
    // bridge, which Qt's accessibility does not know of, says it listens.
    static void setStandInBridge(bool listens);
    // How many turns a pending focus step holds the input: a step posted to
    // the main executor has run after one; one posted elsewhere must not
    // keep the input from the window.
    static constexpr int mostTurnsForAStep = 2;

    ~KeyTurns() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Handler;
    class Probe;
    struct Entry;
    struct Delivery;
    struct Commit;

    explicit KeyTurns(QObject* parent);
    // The platform's input event: handled now or held; false for others.
    bool arrived(void* event);
    bool arrivedCommit(Commit& commit);
    bool mayGoNow() const;
    // The next entries whose turn came.
    void pump();
    void deliver(Entry& entry);
    // Provisional: handed to the bridge ahead of its turn; what takes its
    // place is returned. In its turn, the copy awaited goes first itself.
    // The platform's events as void*: Qt's private types stay out of here.
    std::unique_ptr<Entry> deliverKey(void* key, bool provisional);
    void deliverPlatform(void* event);
    // A key goes to the bridge ahead of its turn: a copy of an earlier key
    // is awaited.
    bool bridgeTakesKeys() const;
    bool toBridge(const void* event) const;
    void handToBridge();
    bool copyOffered(QObject* receiver, QKeyEvent& event);
    bool commitOffered(QEvent& event);
    void shown(QWindow* window);
    // The window a key named, decided now.
    QWindow* decide(QWindow* named);
    // A turn begins for what is handled now and ends behind what it posted.
    // `acts`: input that may open a window (a key, a click), not a move.
    std::uint64_t beginTurn(bool acts);
    // `handle` hands one entry on, in a turn of its own.
    void handleInTurn(bool acts, const std::function<void()>& handle);
    void endTurnLater(std::uint64_t turn);
    void waitTurn();
    void endTurn(std::uint64_t turn);
    void armCopyTimer();

    std::unique_ptr<Handler> handler_;
    std::unique_ptr<Probe> probe_;
    std::deque<std::unique_ptr<Entry>> queue_;
    Delivery* delivering_ = nullptr;
    // A held event being handed on now, by this rule.
    const QEvent* resending_ = nullptr;
    // An entry's handling is running, at this loop level.
    int handlingLevel_ = -1;
    bool turnPending_ = false;
    // The turn pending is one of the user's input, begun at this loop level;
    // the copy it awaits, if any.
    bool inputTurn_ = false;
    int turnLevel_ = 0;
    const Entry* turnCopy_ = nullptr;
    std::uint64_t turn_ = 0;
    int turnsForSteps_ = 0;
    std::chrono::milliseconds copyWait_ = copyWait;
    bool standInBridge_ = false;
    bool handing_ = false;
    QTimer* copyTimer_ = nullptr;
    // The last window a key or click opened, and the one it came over.
    struct Opened {
        QPointer<QWindow> window;
        QPointer<QWindow> from;
        bool reached = false;
    } opened_;
    std::uint64_t openings_ = 0;
    // The popups shown, the last one on top.
    std::vector<QPointer<QWindow>> popups_;
};

}  // namespace VelmarQtPlatform
