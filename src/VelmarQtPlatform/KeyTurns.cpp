#include "VelmarQtPlatform/KeyTurns.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

// Qt's platform entry: the one place where every input event of the
// platform passes before Qt handles it, and where Qt handles it when it is
// handed on.
#include <private/qguiapplication_p.h>
#include <private/qobject_p.h>
#include <private/qthread_p.h>
#include <qpa/qwindowsysteminterface.h>
#include <qpa/qwindowsysteminterface_p.h>

#include "VelmarPlatform/FocusSteps.h"
#include "VelmarQtPlatform/KeyRepeats.h"

// The receivers may be Qt WebEngine's objects, built without type information.
#include "VelmarQtPlatform/AnyQObject.h"

namespace VelmarQtPlatform {

namespace {

QPointer<KeyTurns>& rule() {
    static QPointer<KeyTurns> installed;
    return installed;
}

using Platform = QWindowSystemInterfacePrivate;
using PlatformEvent = Platform::WindowSystemEvent;
using PlatformKey = Platform::KeyEvent;
using Clock = std::chrono::steady_clock;

// An input method's commit, queued behind the platform's input that came
// before it. Qt has no such event: the type is one of the user's input that
// Qt does not use, and the rule's handler takes every one.
constexpr auto commitType = static_cast<Platform::EventType>(Platform::UserInputEvent | 0x7e);

bool blocked(QWindow* window) {
    auto* gui = QGuiApplicationPrivate::instance();
    return window != nullptr && gui != nullptr && gui->isWindowBlocked(window);
}

int loopLevel() { return QThread::currentThread()->loopLevel(); }

// Qt is handing on posted events now: what runs was posted, not a timer's.
// Qt's thread data has no type information the vptr check could use.
VELMAR_ANY_QOBJECT bool inPostedEvent() {
    const QThreadData* data = QObjectPrivate::get(QCoreApplication::instance())->threadData.loadRelaxed();
    return data != nullptr && data->postEventList.recursion > 0;
}

// The window `window` lies on, for when it went.
QWindow* under(QWindow* window) { return window != nullptr ? window->transientParent() : nullptr; }

// The user's input the platform queued that Qt has not handed on yet.
bool userInputQueued() {
    for (const auto type : {Platform::Key, Platform::Mouse, Platform::Wheel, Platform::Touch, Platform::Tablet,
                            Platform::ContextMenu})
        if (QWindowSystemInterfacePrivate::peekWindowSystemEvent(type) != nullptr) return true;
    return false;
}

// The platform's input events the user makes.
bool userInput(Platform::EventType type) {
    switch (type) {
        case Platform::Key:
        case Platform::Mouse:
        case Platform::Wheel:
        case Platform::Touch:
        case Platform::Tablet:
        case Platform::Enter:
        case Platform::Leave:
        case Platform::ContextMenu: return true;
        default: return false;
    }
}

// Copied to be held.
std::unique_ptr<PlatformEvent> heldCopy(const PlatformEvent& event) {
    switch (event.type) {
        case Platform::Key: return std::make_unique<PlatformKey>(static_cast<const PlatformKey&>(event));
        case Platform::Mouse:
            return std::make_unique<Platform::MouseEvent>(static_cast<const Platform::MouseEvent&>(event));
        case Platform::Wheel:
            return std::make_unique<Platform::WheelEvent>(static_cast<const Platform::WheelEvent&>(event));
        case Platform::Touch:
            return std::make_unique<Platform::TouchEvent>(static_cast<const Platform::TouchEvent&>(event));
        case Platform::Tablet:
            return std::make_unique<Platform::TabletEvent>(static_cast<const Platform::TabletEvent&>(event));
        case Platform::Enter:
            return std::make_unique<Platform::EnterEvent>(static_cast<const Platform::EnterEvent&>(event));
        case Platform::Leave:
            return std::make_unique<Platform::LeaveEvent>(static_cast<const Platform::LeaveEvent&>(event));
        case Platform::ContextMenu:
            return std::make_unique<Platform::ContextMenuEvent>(static_cast<const Platform::ContextMenuEvent&>(event));
        default: return nullptr;
    }
}

// A window a key or click opens, which takes the keys behind it: not a
// popup (Qt hands it the keys itself), a tooltip or a child window.
bool takesKeys(const QWindow& window) {
    if (window.parent() != nullptr || (window.flags() & Qt::WindowDoesNotAcceptFocus)) return false;
    switch (window.type()) {
        case Qt::Popup:
        case Qt::ToolTip:
        case Qt::SplashScreen:
        case Qt::Desktop:
        case Qt::SubWindow:
        case Qt::ForeignWindow: return false;
        default: return true;
    }
}

}  // namespace

// What waits for its turn: the platform's input event, a filter's copy of a
// key (awaited, or come), or an input method's commit.
struct KeyTurns::Entry {
    enum class Kind { platform, copy, commit } kind = Kind::platform;
    // The platform's event; for a copy awaited, the key as it went to the
    // bridge, handed on again should its window go.
    std::unique_ptr<PlatformEvent> platform;
    // A copy or commit as it came, and the window it was sent to (the one
    // that had the keyboard, for a commit); `hadWindow`: it was sent to one,
    // which may have gone since, and `under` is the window that one lay on.
    std::unique_ptr<QEvent> event;
    QPointer<QWindow> window;
    bool hadWindow = false;
    QPointer<QWindow> under;
    // Its place in the order the input came.
    std::uint64_t order = 0;
    // The key a copy is awaited for, since when in the program's running.
    int type = 0;
    int key = 0;
    std::int64_t asked = 0;
    // Its copy did not come in time; should it come, it takes its place.
    bool givenUp = false;
    // The copy of the key that opened the last window opened: it is not
    // one of the keys behind it.
    bool opener = false;

    bool awaited() const { return kind == Kind::copy && !event && !givenUp; }
    void sentTo(QWindow* to) {
        window = to;
        hadWindow = to != nullptr;
        under = ::VelmarQtPlatform::under(to);
    }
};

// A platform key being handed on now: where it got to.
struct KeyTurns::Delivery {
    int type = 0;
    int key = 0;
    QWindow* window = nullptr;
    // Handed to a filter ahead of its turn: what acts is its copy, later.
    bool provisional = false;
    bool atWindow = false;  // the platform's event reached its window
    // It passed every filter of the application there (or a copy of it
    // did): nothing holds it back.
    bool passed = false;
    bool taken = false;  // the program's own rule took it on purpose
    // A provisional key no filter took: held as it reached the window.
    std::unique_ptr<QEvent> held;
    Delivery* outer = nullptr;
};

struct KeyTurns::Commit final : PlatformEvent {
    Commit(std::unique_ptr<QEvent> event, QWindow* window)
        : PlatformEvent(commitType), event(std::move(event)), window(window) {}
    std::unique_ptr<QEvent> event;
    QPointer<QWindow> window;
};

class KeyTurns::Handler final : public QWindowSystemEventHandler {
public:
    explicit Handler(KeyTurns& turns) : turns_(turns) {}
    bool sendEvent(PlatformEvent* event) override {
        if (event->type == commitType) return turns_.arrivedCommit(static_cast<Commit&>(*event));
        if (turns_.arrived(event)) return true;
        return QWindowSystemEventHandler::sendEvent(event);
    }

private:
    KeyTurns& turns_;
};

// On the window a key is handed to: the window's own filters come after the
// application's, so a key that reaches this one passed them all.
class KeyTurns::Probe final : public QObject {
public:
    explicit Probe(KeyTurns& turns) : turns_(turns) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        Delivery* d = turns_.delivering_;
        if (d == nullptr || watched != d->window || d->type != type || d->key != key.key()) return false;
        d->passed = true;
        if (!d->provisional || d->held) return false;
        // No filter takes the keys after all: it waits behind the copies.
        d->held.reset(key.clone());
        return true;
    }

private:
    KeyTurns& turns_;
};

KeyTurns::KeyTurns(QObject* parent)
    : QObject(parent), handler_(std::make_unique<Handler>(*this)), probe_(std::make_unique<Probe>(*this)) {
    copyTimer_ = new QTimer(this);
    copyTimer_->setTimerType(Qt::PreciseTimer);
    connect(copyTimer_, &QTimer::timeout, this, [this] { tick(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            if (!opened_.window) return;
            if (focus == opened_.window) opened_.reached = true;
            // The user went on elsewhere.
            else if (opened_.reached && focus != nullptr) opened_ = {};
        });
    QWindowSystemInterfacePrivate::installWindowSystemEventHandler(handler_.get());
}

KeyTurns::~KeyTurns() { QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(handler_.get()); }

void KeyTurns::install() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || rule()) return;
    rule() = new KeyTurns(app);
    app->installEventFilter(rule());
}

void KeyTurns::setCopyWait(std::chrono::milliseconds wait) {
    KeyTurns* turns = rule();
    if (turns == nullptr) return;
    turns->copyWait_ = wait;
    turns->armCopyTimer();
}

void KeyTurns::setStandInBridge(bool listens) {
    if (KeyTurns* turns = rule()) turns->standInBridge_ = listens;
}

bool KeyTurns::holding() {
    const KeyTurns* turns = rule();
    return turns != nullptr && (!turns->queue_.empty() || turns->turnPending_);
}

bool KeyTurns::mayGoNow() const {
    return queue_.empty() && !turnPending_ && !VelmarPlatform::FocusSteps::pending();
}

bool KeyTurns::bridgeTakesKeys() const {
    return std::any_of(asked_.begin(), asked_.end(), [](const Entry* entry) { return entry->awaited(); });
}

bool KeyTurns::arrived(void* raw) {
    auto& event = *static_cast<PlatformEvent*>(raw);
    if (!userInput(event.type)) return false;
    const std::uint64_t order = ++order_;
    if (event.type == Platform::Key && !handing_ && bridgeTakesKeys() && toBridge(&event)) {
        // The bridge asks the reader about each key at once, those that came
        // before it first; its copy takes the key's turn.
        handToBridge();
        if (auto copy = deliverKey(&event, true, order)) queue_.push_back(std::move(copy));
        armCopyTimer();
        return true;
    }
    if (mayGoNow()) {
        deliverPlatform(&event, order);
        return true;
    }
    auto entry = std::make_unique<Entry>();
    entry->platform = heldCopy(event);
    entry->order = order;
    if (event.type == Platform::Key) {
        unasked_ = true;
        entry->under = under(static_cast<PlatformKey&>(event).window.data());
    }
    queue_.push_back(std::move(entry));
    // Held behind a focus step alone: a turn lets it run.
    if (!turnPending_) waitTurn();
    return true;
}

bool KeyTurns::arrivedCommit(Commit& commit) {
    auto entry = std::make_unique<Entry>();
    entry->kind = Entry::Kind::commit;
    entry->event = std::move(commit.event);
    entry->sentTo(commit.window.data());
    entry->order = ++order_;
    if (mayGoNow()) {
        deliver(*entry);
        return true;
    }
    queue_.push_back(std::move(entry));
    if (!turnPending_) waitTurn();
    return true;
}

bool KeyTurns::toBridge(const void* raw) const {
    const auto& event = *static_cast<const PlatformEvent*>(raw);
    if (event.type != Platform::Key) return false;
    QWindow* window = static_cast<const PlatformKey&>(event).window.data();
    return window != nullptr && window->isVisible() && !blocked(window) && window->inherits("QWidgetWindow");
}

void KeyTurns::handToBridge() {
    // Keys that came while others waited for their turn: the bridge asks the
    // reader about them now; their copies keep their places.
    if (handing_ || !unasked_) return;
    handing_ = true;
    for (std::size_t i = 0; i < queue_.size();) {
        if (queue_[i]->kind != Entry::Kind::platform || !toBridge(queue_[i]->platform.get())) {
            ++i;
            continue;
        }
        // It keeps its place while it is handed on: a copy may come meanwhile.
        const Entry* key = queue_[i].get();
        auto copy = deliverKey(queue_[i]->platform.get(), true, queue_[i]->order);
        const auto at = std::find_if(queue_.begin(), queue_.end(), [&](const auto& e) { return e.get() == key; });
        if (at == queue_.end()) break;
        i = static_cast<std::size_t>(at - queue_.begin());
        if (copy) {
            *at = std::move(copy);
            ++i;
        } else {
            queue_.erase(at);
        }
    }
    unasked_ = false;
    handing_ = false;
}

void KeyTurns::drop(const Entry* entry) {
    if (turnCopy_ == entry) turnCopy_ = nullptr;
    const auto same = [entry](const auto& e) { return e.get() == entry; };
    if (auto at = std::find_if(queue_.begin(), queue_.end(), same); at != queue_.end()) queue_.erase(at);
    else if (auto was = std::find_if(givenUp_.begin(), givenUp_.end(), same); was != givenUp_.end())
        givenUp_.erase(was);
}

void KeyTurns::insertInOrder(std::unique_ptr<Entry> entry) {
    const auto at = std::find_if(queue_.begin(), queue_.end(),
                                 [order = entry->order](const auto& e) { return e->order > order; });
    queue_.insert(at, std::move(entry));
}

void KeyTurns::restore(Entry* entry) {
    entry->givenUp = false;
    const auto same = [entry](const auto& e) { return e.get() == entry; };
    if (auto was = std::find_if(givenUp_.begin(), givenUp_.end(), same); was != givenUp_.end()) {
        auto back = std::move(*was);
        givenUp_.erase(was);
        insertInOrder(std::move(back));
    }
}

void KeyTurns::reclaimGone() {
    for (auto it = asked_.begin(); it != asked_.end();) {
        Entry* entry = *it;
        if (entry->window) {
            ++it;
            continue;
        }
        // The bridge drops the copies of a window that went: the key as it
        // came goes on in its turn, to where the keyboard is then.
        it = asked_.erase(it);
        entry->kind = Entry::Kind::platform;
        if (entry->givenUp) restore(entry);
    }
}

void KeyTurns::tick() {
    // A tick that comes late, the program stopped or busy, counts as one.
    const auto now = Clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_);
    lastTick_ = now;
    running_ += std::clamp<std::int64_t>(since.count(), 0, copyTick.count());
    if (!queue_.empty() && queue_.front()->awaited() && running_ - queue_.front()->asked >= copyWait_.count())
        // Behind a copy the filter posted before the time ran out.
        QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
    armCopyTimer();
}

void KeyTurns::pump() {
    reclaimGone();
    while (!turnPending_ && !queue_.empty()) {
        if (queue_.front()->awaited()) {
            if (running_ - queue_.front()->asked < copyWait_.count()) {
                handToBridge();
                armCopyTimer();
                return;
            }
            // The filter kept the key, it seems: what is behind goes on. Its
            // copy may still come, and then takes its place.
            auto entry = std::move(queue_.front());
            queue_.pop_front();
            if (turnCopy_ == entry.get()) turnCopy_ = nullptr;
            entry->givenUp = true;
            givenUp_.push_back(std::move(entry));
            if (givenUp_.size() > mostGivenUp) {
                const Entry* oldest = givenUp_.front().get();
                std::erase(asked_, oldest);
                givenUp_.pop_front();
            }
            continue;
        }
        if (VelmarPlatform::FocusSteps::pending() && turnsForSteps_ < mostTurnsForAStep) {
            ++turnsForSteps_;
            waitTurn();
            return;
        }
        turnsForSteps_ = 0;
        auto entry = std::move(queue_.front());
        queue_.pop_front();
        deliver(*entry);
    }
    armCopyTimer();
}

void KeyTurns::deliverPlatform(void* raw, std::uint64_t order, QWindow* lay) {
    auto& event = *static_cast<PlatformEvent*>(raw);
    if (event.type == Platform::Key) {
        deliverKey(&event, false, order, lay);
        return;
    }
    // A pointer's moves and crossings open nothing.
    const bool acts = event.type != Platform::Enter && event.type != Platform::Leave &&
                      !(event.type == Platform::Mouse &&
                        static_cast<const Platform::MouseEvent&>(event).buttonType == QEvent::MouseMove);
    QWindow* window = nullptr;
    if (event.type == Platform::Mouse || event.type == Platform::Wheel || event.type == Platform::Touch ||
        event.type == Platform::Tablet)
        window = static_cast<const Platform::UserEvent&>(event).window.data();
    handleInTurn(acts, window, [&] { QGuiApplicationPrivate::processWindowSystemEvent(&event); });
}

void KeyTurns::handleInTurn(bool acts, QWindow* window, const std::function<void()>& handle) {
    const std::uint64_t turn = beginTurn(acts);
    const int outer = handlingLevel_;
    QWindow* outerWindow = handlingWindow_;
    handlingLevel_ = loopLevel();
    handlingWindow_ = window;
    handle();
    handlingLevel_ = outer;
    handlingWindow_ = outerWindow;
    endTurnLater(turn);
}

void KeyTurns::deliver(Entry& entry) {
    if (entry.kind == Entry::Kind::platform) {
        deliverPlatform(entry.platform.get(), entry.order, entry.under.data());
        return;
    }
    // A copy goes to the window decided now, a commit to its focus.
    QWindow* window = entry.opener && entry.window
                          ? entry.window.data()
                          : decide(entry.window.data(), entry.hadWindow && !entry.window, entry.under.data());
    QObject* receiver = window;
    if (entry.kind == Entry::Kind::commit)
        receiver = window == nullptr || window == QGuiApplication::focusWindow() ? QGuiApplication::focusObject()
                                                                                 : window->focusObject();
    if (receiver == nullptr || blocked(window)) return;
    handleInTurn(true, window, [&] {
        const QEvent* outerResend = resending_;
        resending_ = entry.event.get();
        QCoreApplication::sendEvent(receiver, entry.event.get());
        resending_ = outerResend;
    });
}

std::unique_ptr<KeyTurns::Entry> KeyTurns::deliverKey(void* key, bool provisional, std::uint64_t order,
                                                      QWindow* lay) {
    auto& event = *static_cast<PlatformKey*>(key);
    if (!provisional) {
        QWindow* named = event.nullWindow() ? nullptr : event.window.data();
        // Sent to a window that was deleted since (a sheet that finished).
        const bool went = !event.nullWindow() && named == nullptr;
        if (QWindow* window = decide(named, went, lay); window != named && window != nullptr) {
            event.window = window;
            event.flags &= ~PlatformEvent::NullWindow;
        }
    }
    // The rule that reports where the key got to sees it first, ahead of a
    // bridge that began to listen since; not inside a filter's own turn.
    if (handlingLevel_ < 0 && delivering_ == nullptr) KeyRepeats::goFirst();
    // Before Qt may throw it away for a blocked window.
    if (event.keyType == QEvent::KeyRelease)
        KeyRepeats::platformReleased(event.nativeScanCode, event.key, event.timestamp);
    QWindow* window = event.window.data();
    const bool awaitable = window != nullptr && !blocked(window) && window->inherits("QWidgetWindow");
    Delivery delivery;
    delivery.type = static_cast<int>(event.keyType);
    delivery.key = event.key;
    delivery.window = window;
    delivery.provisional = provisional;
    // The key's handling may close its window.
    const QPointer<QWindow> target(window);
    if (awaitable) window->installEventFilter(probe_.get());
    delivery.outer = delivering_;
    delivering_ = &delivery;
    const std::uint64_t turn = provisional ? 0 : beginTurn(true);
    const std::uint64_t openingsBefore = openings_;
    const int outer = handlingLevel_;
    QWindow* outerWindow = handlingWindow_;
    if (!provisional) {
        handlingLevel_ = loopLevel();
        handlingWindow_ = window;
    }
    // Kept as it goes to the bridge: should its window go before the copy
    // comes, the bridge drops the copy and the key is handed on again.
    std::unique_ptr<PlatformEvent> asKept = awaitable ? heldCopy(event) : nullptr;
    QGuiApplicationPrivate::processWindowSystemEvent(&event);
    handlingLevel_ = outer;
    handlingWindow_ = outerWindow;
    delivering_ = delivery.outer;
    if (awaitable && target) target->removeEventFilter(probe_.get());
    std::unique_ptr<Entry> copy;
    if (delivery.held) {
        copy = std::make_unique<Entry>();
        copy->kind = Entry::Kind::copy;
        copy->event = std::move(delivery.held);
        copy->sentTo(target.data());
    } else if (awaitable && delivery.atWindow && !delivery.passed && !delivery.taken &&
               (QAccessible::isActive() || standInBridge_)) {
        // A filter ahead of the widgets took it while a screen reader
        // listens: the reader's bridge, which hands on a copy later. Other
        // filters keep what they take.
        copy = std::make_unique<Entry>();
        copy->kind = Entry::Kind::copy;
        copy->sentTo(target.data());
        copy->type = delivery.type;
        copy->key = delivery.key;
        copy->asked = running_;
        copy->platform = std::move(asKept);
        asked_.push_back(copy.get());
    }
    if (copy) {
        copy->order = order;
        copy->opener = openings_ != openingsBefore;
        // Its window gone already (the key closed it): handed on again.
        if (copy->awaited() && !copy->window) {
            std::erase(asked_, copy.get());
            copy->kind = Entry::Kind::platform;
        }
    }
    if (!provisional) {
        // The key in its turn was the first.
        if (copy) {
            turnCopy_ = copy.get();
            queue_.push_front(std::move(copy));
        }
        armCopyTimer();
        endTurnLater(turn);
    }
    return copy;
}

QWindow* KeyTurns::decide(QWindow* named, bool went, QWindow* lay) {
    // An open popup (a menu, a combo box's list) has the keyboard, as its
    // grab gives it every key typed since: the keys typed before it came go
    // to it too, its shortcuts and the routing's included.
    std::erase_if(popups_, [](const QPointer<QWindow>& p) { return !p || !p->isVisible(); });
    if (!popups_.empty() && (went || (named != nullptr && named->type() != Qt::Popup))) return popups_.back().data();
    // A window a key or click before opened takes what was typed for the
    // windows it came over, once Qt gives it the keyboard: the window
    // manager may not have made it the key window yet.
    if (QWindow* opened = opened_.window.data(); opened != nullptr && opened != named && opened->isVisible() &&
                                                 !blocked(opened)) {
        const bool from = std::any_of(opened_.from.begin(), opened_.from.end(),
                                      [named](const QPointer<QWindow>& w) { return w && w == named; });
        const bool over = named == nullptr || from || !named->isVisible() ||
                          (blocked(named) && QGuiApplication::modalWindow() == opened);
        if (over) {
            if (QGuiApplication::focusWindow() != opened)
                QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
                    opened, Qt::ActiveWindowFocusReason);
            return opened;
        }
    }
    // Blocked by a window no input before it opened (an alert the program put
    // up): Qt throws it away.
    if (!went && (named == nullptr || named->isVisible())) return named;
    // Its window went, hidden or deleted: to the one that has the keyboard,
    // else the one it lay on.
    if (QWindow* focus = QGuiApplication::focusWindow(); focus != nullptr && focus->isVisible() && !blocked(focus))
        return focus;
    for (QWindow* w = went ? lay : named->transientParent(); w != nullptr; w = w->transientParent())
        if (w->isVisible() && !blocked(w)) return w;
    return named;
}

void KeyTurns::shown(QWindow* window, bool raised) {
    if (!raised && window->type() == Qt::Popup && window->parent() == nullptr) {
        std::erase_if(popups_, [window](const QPointer<QWindow>& p) { return !p || p == window; });
        popups_.emplace_back(window);
    }
    // Opened by the input being handled now, or by what its handling posted
    // before its turn ended (not a timer's, which the program set of its
    // own); not by a loop it started.
    const bool handling = handlingLevel_ >= 0 && loopLevel() == handlingLevel_;
    if (!handling && !(turnPending_ && inputTurn_ && loopLevel() == turnLevel_ && inPostedEvent())) return;
    if (!takesKeys(*window)) return;
    // The keys typed for the window the input went to, or for the one that
    // had the keyboard, go to it; a popup's are those of the window under it.
    Opened opened{window, {}, false};
    const auto over = [&](QWindow* w) {
        if (w == nullptr || w == window) return;
        opened.from.emplace_back(w);
        if (w->type() == Qt::Popup)
            for (QWindow* below = w->transientParent(); below != nullptr; below = below->transientParent())
                opened.from.emplace_back(below);
    };
    over(handlingWindow_);
    if (delivering_ != nullptr) over(delivering_->window);
    over(QGuiApplication::focusWindow());
    for (const auto& popup : popups_) over(popup.data());
    opened_ = std::move(opened);
    ++openings_;
    // The copy of the key whose turn it is, still awaited, opened it.
    if (!handling && turnCopy_ != nullptr)
        for (const auto& entry : queue_)
            if (entry.get() == turnCopy_) entry->opener = true;
}

std::uint64_t KeyTurns::beginTurn(bool acts) {
    turnPending_ = true;
    inputTurn_ = acts;
    turnCopy_ = nullptr;
    turnLevel_ = loopLevel();
    const std::uint64_t turn = ++turn_;
    // A loop the handling starts turns too: what comes behind is its own.
    const int level = loopLevel();
    QMetaObject::invokeMethod(
        this,
        [this, turn, level] {
            if (turn == turn_ && loopLevel() > level) endTurn(turn);
        },
        Qt::QueuedConnection);
    return turn;
}

// The turn ends behind what the handling posted.
void KeyTurns::endTurnLater(std::uint64_t turn) {
    QMetaObject::invokeMethod(this, [this, turn] { endTurn(turn); }, Qt::QueuedConnection);
}

void KeyTurns::waitTurn() {
    turnPending_ = true;
    endTurnLater(++turn_);
}

void KeyTurns::endTurn(std::uint64_t turn) {
    if (turn != turn_) return;
    turnPending_ = false;
    inputTurn_ = false;
    turnCopy_ = nullptr;
    pump();
}

void KeyTurns::armCopyTimer() {
    if (!bridgeTakesKeys()) {
        copyTimer_->stop();
        return;
    }
    if (copyTimer_->isActive()) return;
    lastTick_ = Clock::now();
    copyTimer_->start(copyTick);
}

VELMAR_ANY_QOBJECT bool KeyTurns::offered(QObject* receiver, QKeyEvent& event) {
    KeyTurns* turns = rule();
    if (turns == nullptr || &event == turns->resending_) return false;
    const int type = event.type();
    if (Delivery* d = turns->delivering_; d != nullptr) {
        if (type == QEvent::ShortcutOverride) {
            // Handed to the bridge ahead of its turn: its shortcuts and the
            // program's routing are tried on its copy, in its turn.
            if (!d->provisional || !event.spontaneous() || d->key != event.key()) return false;
            event.accept();
            return true;
        }
        if (d->type == type && d->key == event.key()) {
            // The platform's key, or a copy the filter hands on at once.
            if (event.spontaneous() && receiver == d->window) d->atWindow = true;
            return false;
        }
    }
    if (type == QEvent::ShortcutOverride || event.spontaneous() || receiver == nullptr || !receiver->isWindowType())
        return false;
    return turns->copyOffered(receiver, event);
}

bool KeyTurns::copyOffered(QObject* receiver, QKeyEvent& event) {
    reclaimGone();
    auto* window = static_cast<QWindow*>(receiver);
    // The bridge hands its copies on in the order it was asked: this one is
    // the first key asked of its kind, and those asked before it whose
    // copies did not come were kept.
    const auto match = std::find_if(asked_.begin(), asked_.end(), [&](const Entry* e) {
        return e->type == event.type() && e->key == event.key();
    });
    Entry* entry = nullptr;
    if (match == asked_.end()) {
        // Not one it was asked about that we know of: behind what waits.
        auto come = std::make_unique<Entry>();
        come->kind = Entry::Kind::copy;
        come->order = ++order_;
        entry = come.get();
        queue_.push_back(std::move(come));
    } else {
        entry = *match;
        const std::vector<Entry*> kept(asked_.begin(), match);
        asked_.erase(asked_.begin(), match + 1);
        for (const Entry* k : kept) drop(k);
        // Later than its wait: it takes its place among what is left.
        if (entry->givenUp) restore(entry);
        entry->platform.reset();
    }
    entry->sentTo(window);
    entry->event.reset(event.clone());
    pump();
    return true;
}

bool KeyTurns::commitOffered(QEvent& event) {
    if (&event == resending_ || delivering_ != nullptr || (handlingLevel_ >= 0 && loopLevel() == handlingLevel_))
        return false;
    if (queue_.empty() && !turnPending_ && !userInputQueued()) return false;
    // Behind the platform's input still queued, and then behind what waits.
    QWindowSystemInterfacePrivate::windowSystemEventQueue.append(
        new Commit(std::unique_ptr<QEvent>(event.clone()), QGuiApplication::focusWindow()));
    if (auto* dispatcher = QGuiApplicationPrivate::qt_qpa_core_dispatcher()) dispatcher->wakeUp();
    return true;
}

VELMAR_ANY_QOBJECT bool KeyTurns::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
            if (watched->isWindowType()) shown(static_cast<QWindow*>(watched));
            return false;
        case QEvent::InputMethod: return commitOffered(*event);
        default: return false;
    }
}

void KeyTurns::raised(QWindow* window) {
    KeyTurns* turns = rule();
    if (turns != nullptr && window != nullptr && window->isVisible()) turns->shown(window, true);
}

void KeyTurns::taken(const QKeyEvent& event) {
    KeyTurns* turns = rule();
    if (turns == nullptr) return;
    if (Delivery* d = turns->delivering_; d != nullptr && d->type == event.type() && d->key == event.key())
        d->taken = true;
}

}  // namespace VelmarQtPlatform
