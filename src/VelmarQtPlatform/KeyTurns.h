#pragma once
// Keys act in the order they were pressed, each decided on what the keys
// before it left.
//
// Qt hands the keys the platform queued while the window was busy to the
// window in one go, with no turn of the event loop between them: what a key
// posted (a tab's page shown, a focus step, the palette's field focused) has
// not run when the next key is decided, so that key would be judged on the
// tab, page or focus before. So the platform's key events pass through here
// before Qt handles them. One is handed on; the next waits until the event
// loop turned once behind it (what it posted ran), no focus step is pending
// (VelmarPlatform::FocusSteps, a bounded number of turns), and a filter that
// took it ahead of its widget (a screen reader's bridge, which hands on a
// copy once the reader answered) has handed the copy of the press before it
// on, or a while passed. Mouse events that come meanwhile wait behind them.
// A key whose window a modal window now blocks goes to that window: the key
// before it opened it.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class QKeyEvent;
class QTimer;
class QWindow;

namespace VelmarQtPlatform {

class KeyTurns final : public QObject {
public:
    // Puts the rule on the application; a second call does nothing.
    static void install();
    // Keys are held for their turn.
    static bool holding();

    // The program's first filter (the repeat rule) reports each key event it
    // is offered: the platform's at its window, or a filter's copy of it.
    static void offered(const QObject* receiver, const QKeyEvent& event);
    // The program's own rule took the key before its widget on purpose.
    static void taken(const QKeyEvent& event);

    // How long a filter's copy of a key it took is waited for; past it the
    // filter kept the key (a screen reader's command). Qt's bridge asks the
    // reader with a time-out of 100 ms, and hands the key on past it.
    static constexpr std::chrono::milliseconds copyWait{150};
    // For a stand-in bridge whose copies come when a test hands them on.
    static void setCopyWait(std::chrono::milliseconds wait);
    // How many turns a pending focus step holds a key: a step posted to the
    // main executor has run after one; one posted elsewhere must not keep
    // the keys from the window.
    static constexpr int mostTurnsForAStep = 2;

    ~KeyTurns() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Handler;
    struct Key;
    struct Delivery;

    explicit KeyTurns(QObject* parent);
    // The platform's key event: handed on now or held; false for others.
    bool arrived(void* event);
    // The platform's mouse event: held behind keys that wait; false otherwise.
    bool arrivedMouse(void* event);
    void deliver(std::unique_ptr<Key> key, bool held);
    // The turn of a filter's copy, which is being handled now.
    void startTurn();
    // One turn of the event loop, for a focus step to run.
    void waitTurn();
    void endTurn(std::uint64_t turn);
    void release();
    bool mustWait(bool release) const;

    std::unique_ptr<Handler> handler_;
    std::deque<std::unique_ptr<Key>> held_;
    Delivery* delivering_ = nullptr;
    bool turnPending_ = false;
    std::uint64_t turn_ = 0;
    int turnsForSteps_ = 0;
    struct Copy {
        int type = 0;
        int key = 0;
    };
    std::optional<Copy> awaitedCopy_;
    QTimer* copyTimer_ = nullptr;
};

}  // namespace VelmarQtPlatform
