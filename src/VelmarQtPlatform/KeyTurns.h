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
// a copy once the reader answered. Keys go to the bridge at once and in the
// order typed, so that its questions overlap; what waits for its turn is
// the copy, in the order of the keys, and the other input behind it. The
// bridge hands its copies on in the order it was asked: a copy that comes
// tells that the keys asked before it whose copies did not come were kept.
// A copy that does not come (a key the reader kept, the last one typed) is
// waited for a while of the program's own running only, so that a stop of
// the whole program gives up none; one that comes later still takes its
// key's place among what is left. A key whose window went while it was at
// the bridge gets no copy: it is handed on again, in its turn.
//
// Where a key goes is decided in its turn too. A window that a key or click
// before it opened, in its handling or before its turn ended (a dialog, a
// sheet, a window of its own), takes the keys typed for the window it came
// over, and gets the keyboard from Qt at once, whatever the window manager's
// timing; keys typed before the program itself put up a modal window never
// reach it; a key whose window went (a sheet an earlier key closed, hidden
// or deleted) goes to the window that has the keyboard; while a popup is
// open (a menu, a combo box's list) every key goes to it, as its grab gives
// it those typed since. A window counts as opened by the input when it is
// shown or raised in the input's handling, or in what that posted, and it
// takes the keys behind it whichever window the input went to (a menu's
// popup, a sheet's button).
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
    // A window already shown was brought to the front: as if it were shown.
    static void raised(QWindow* window);

    // How long a filter's copy of a key it took is waited for, counted in
    // the program's own running (a stop of the whole program counts as one
    // tick); past it the filter kept the key (a screen reader's command).
    // Qt's bridge asks the reader with a time-out of 100 ms and hands the
    // key on past it; a reader answering later than that keeps its order
    // too, up to this wait.
    static constexpr std::chrono::milliseconds copyWait{500};
    // The steps in which the wait is counted.
    static constexpr std::chrono::milliseconds copyTick{10};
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
    // `order`: its place in the input; `lay`: the window its window lay on.
    std::unique_ptr<Entry> deliverKey(void* key, bool provisional, std::uint64_t order, QWindow* lay = nullptr);
    void deliverPlatform(void* event, std::uint64_t order, QWindow* lay = nullptr);
    // A key goes to the bridge ahead of its turn: a copy of an earlier key
    // is awaited.
    bool bridgeTakesKeys() const;
    bool toBridge(const void* event) const;
    void handToBridge();
    bool copyOffered(QObject* receiver, QKeyEvent& event);
    bool commitOffered(QEvent& event);
    void shown(QWindow* window, bool raised = false);
    // The window a key named, decided now. `went`: it named one that was
    // deleted since; `under`: the window that one lay on.
    QWindow* decide(QWindow* named, bool went = false, QWindow* under = nullptr);
    // A key whose window went while it was at the bridge: no copy comes, it
    // is handed on again in its turn.
    void reclaimGone();
    // An entry taken out of the queue or the given-up copies.
    void drop(const Entry* entry);
    void insertInOrder(std::unique_ptr<Entry> entry);
    // A given-up entry back in the queue, in its place.
    void restore(Entry* entry);
    // The program's own running, counted in ticks.
    void tick();
    // A turn begins for what is handled now and ends behind what it posted.
    // `acts`: input that may open a window (a key, a click), not a move.
    std::uint64_t beginTurn(bool acts);
    // `handle` hands one entry on, in a turn of its own, to `window`.
    void handleInTurn(bool acts, QWindow* window, const std::function<void()>& handle);
    void endTurnLater(std::uint64_t turn);
    void waitTurn();
    void endTurn(std::uint64_t turn);
    void armCopyTimer();

    std::unique_ptr<Handler> handler_;
    std::unique_ptr<Probe> probe_;
    // In the order the input came, which is the order typed.
    std::deque<std::unique_ptr<Entry>> queue_;
    std::uint64_t order_ = 0;
    // The keys at the bridge, in the order it was asked: copies awaited in
    // the queue, and those given up, whose copies may still come.
    std::deque<Entry*> asked_;
    std::deque<std::unique_ptr<Entry>> givenUp_;
    static constexpr std::size_t mostGivenUp = 256;
    // Keys may wait in the queue that the bridge was not asked about yet.
    bool unasked_ = false;
    // The program's own running while copies are awaited, in milliseconds.
    std::int64_t running_ = 0;
    std::chrono::steady_clock::time_point lastTick_{};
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
    // The window the input being handled was sent to.
    QWindow* handlingWindow_ = nullptr;
    // The last window a key or click opened, and those it came over: the
    // window the input went to, the one that had the keyboard, and the
    // window under either where it is a popup.
    struct Opened {
        QPointer<QWindow> window;
        std::vector<QPointer<QWindow>> from;
        bool reached = false;
    } opened_;
    std::uint64_t openings_ = 0;
    // The popups shown, the last one on top.
    std::vector<QPointer<QWindow>> popups_;
};

}  // namespace VelmarQtPlatform
