#include "VelmarQtPlatform/KeyTurns.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWindow>

// Qt's platform entry: the one place where every key of the platform passes
// before Qt handles it, and where Qt handles it when it is handed on.
#include <private/qguiapplication_p.h>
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

using PlatformKey = QWindowSystemInterfacePrivate::KeyEvent;
using PlatformMouse = QWindowSystemInterfacePrivate::MouseEvent;

bool blocked(QWindow* window) {
    auto* gui = QGuiApplicationPrivate::instance();
    return window != nullptr && gui != nullptr && gui->isWindowBlocked(window);
}

}  // namespace

// A key, or a mouse event that came behind keys still waiting.
struct KeyTurns::Key {
    explicit Key(const PlatformKey& key) : key(key) {}
    explicit Key(const PlatformMouse& mouse) : mouse(mouse) {}
    std::optional<PlatformKey> key;
    std::optional<PlatformMouse> mouse;
    bool release() const { return key && key->keyType == QEvent::KeyRelease; }
};

// The key being handed on now: where it got to.
struct KeyTurns::Delivery {
    int type = 0;
    int key = 0;
    QWindow* window = nullptr;
    bool atWindow = false;  // the platform's event reached its window
    // It passed every filter of the application there (or a copy of it
    // did): nothing holds it back.
    bool passed = false;
    bool taken = false;  // the program's own rule took it on purpose
    Delivery* outer = nullptr;
};

class KeyTurns::Handler final : public QWindowSystemEventHandler {
public:
    explicit Handler(KeyTurns& turns) : turns_(turns) {}
    bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override {
        if (event->type == QWindowSystemInterfacePrivate::Key && turns_.arrived(event)) return true;
        if (event->type == QWindowSystemInterfacePrivate::Mouse && turns_.arrivedMouse(event)) return true;
        return QWindowSystemEventHandler::sendEvent(event);
    }

private:
    KeyTurns& turns_;
};

KeyTurns::KeyTurns(QObject* parent) : QObject(parent), handler_(std::make_unique<Handler>(*this)) {
    copyTimer_ = new QTimer(this);
    copyTimer_->setSingleShot(true);
    copyTimer_->setInterval(copyWait);
    connect(copyTimer_, &QTimer::timeout, this, [this] {
        // The filter kept the key: no copy comes.
        if (!awaitedCopy_) return;
        awaitedCopy_.reset();
        release();
    });
    QWindowSystemInterfacePrivate::installWindowSystemEventHandler(handler_.get());
}

KeyTurns::~KeyTurns() { QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(handler_.get()); }

void KeyTurns::install() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || rule()) return;
    rule() = new KeyTurns(app);
}

void KeyTurns::setCopyWait(std::chrono::milliseconds wait) {
    KeyTurns* turns = rule();
    if (turns == nullptr) return;
    if (turns->copyTimer_->isActive()) turns->copyTimer_->start(wait);
    else turns->copyTimer_->setInterval(wait);
}

bool KeyTurns::holding() {
    const KeyTurns* turns = rule();
    return turns != nullptr && (!turns->held_.empty() || turns->turnPending_ || turns->awaitedCopy_);
}

// A key-down waits for the copy of the press before it: that copy types
// where the focus is when it comes. A release goes on behind it, since
// the filter keeps its copies in order, and a screen reader that answers
// slowly is not waited for twice a key.
bool KeyTurns::mustWait(bool release) const {
    return turnPending_ || (awaitedCopy_ && !release) || VelmarPlatform::FocusSteps::pending();
}

bool KeyTurns::arrived(void* raw) {
    auto& event = *static_cast<PlatformKey*>(raw);
    if (held_.empty() && !mustWait(event.keyType == QEvent::KeyRelease)) {
        deliver(std::make_unique<Key>(event), false);
        return true;
    }
    held_.push_back(std::make_unique<Key>(event));
    // Held behind a focus step alone: a turn lets it run.
    if (!turnPending_ && !awaitedCopy_) waitTurn();
    return true;
}

bool KeyTurns::arrivedMouse(void* raw) {
    // A click behind keys that wait acts after them, on what they left.
    if (held_.empty() && !turnPending_ && !awaitedCopy_) return false;
    held_.push_back(std::make_unique<Key>(*static_cast<PlatformMouse*>(raw)));
    if (!turnPending_ && !awaitedCopy_) waitTurn();
    return true;
}

void KeyTurns::deliver(std::unique_ptr<Key> key, bool held) {
    if (key->mouse) {
        QGuiApplicationPrivate::processWindowSystemEvent(&*key->mouse);
        return;
    }
    PlatformKey& event = *key->key;
    // A modal window an earlier key opened takes the keys queued behind it.
    if (held && blocked(event.window.data()))
        if (QWindow* modal = QGuiApplication::modalWindow(); modal != nullptr && !blocked(modal)) event.window = modal;
    // Before Qt may throw it away for a blocked window.
    if (event.keyType == QEvent::KeyRelease)
        KeyRepeats::platformReleased(event.nativeScanCode, event.key, event.timestamp);
    QWindow* window = event.window.data();
    const bool awaitable = window != nullptr && !blocked(window) && window->inherits("QWidgetWindow");
    Delivery delivery{static_cast<int>(event.keyType), event.key, window};
    // The window's own filters come after the application's: a key that
    // reaches this one passed them all.
    if (awaitable) window->installEventFilter(this);
    delivery.outer = delivering_;
    delivering_ = &delivery;
    turnPending_ = true;
    const std::uint64_t turn = ++turn_;
    // A modal loop the key starts turns too: the keys behind it are its own.
    const int level = QThread::currentThread()->loopLevel();
    QMetaObject::invokeMethod(
        this,
        [this, turn, level] {
            if (turn == turn_ && QThread::currentThread()->loopLevel() > level) endTurn(turn);
        },
        Qt::QueuedConnection);
    QGuiApplicationPrivate::processWindowSystemEvent(&event);
    delivering_ = delivery.outer;
    // A filter ahead of the widget took it to hand on a copy later.
    if (awaitable && delivery.type == QEvent::KeyPress && delivery.atWindow && !delivery.passed && !delivery.taken) {
        awaitedCopy_ = Copy{delivery.type, delivery.key};
        copyTimer_->start();
    }
    // The turn ends behind what the key posted.
    QMetaObject::invokeMethod(this, [this, turn] { endTurn(turn); }, Qt::QueuedConnection);
}

void KeyTurns::startTurn() {
    turnPending_ = true;
    const std::uint64_t turn = ++turn_;
    // Once the copy being handed on now was handled, behind what it posted.
    QMetaObject::invokeMethod(
        this,
        [this, turn] {
            if (turn != turn_) return;
            QMetaObject::invokeMethod(this, [this, turn] { endTurn(turn); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void KeyTurns::waitTurn() {
    turnPending_ = true;
    const std::uint64_t turn = ++turn_;
    QMetaObject::invokeMethod(this, [this, turn] { endTurn(turn); }, Qt::QueuedConnection);
}

void KeyTurns::endTurn(std::uint64_t turn) {
    if (turn != turn_) return;
    turnPending_ = false;
    release();
}

void KeyTurns::release() {
    while (!held_.empty() && !turnPending_ && (!awaitedCopy_ || held_.front()->release())) {
        if (VelmarPlatform::FocusSteps::pending() && turnsForSteps_ < mostTurnsForAStep) {
            ++turnsForSteps_;
            waitTurn();
            return;
        }
        turnsForSteps_ = 0;
        auto key = std::move(held_.front());
        held_.pop_front();
        deliver(std::move(key), true);
    }
}

VELMAR_ANY_QOBJECT void KeyTurns::offered(const QObject* receiver, const QKeyEvent& event) {
    KeyTurns* turns = rule();
    if (turns == nullptr) return;
    const int type = event.type();
    if (Delivery* d = turns->delivering_; d != nullptr && d->type == type && d->key == event.key()) {
        if (event.spontaneous() && receiver == d->window) d->atWindow = true;
        return;
    }
    if (event.spontaneous() || !turns->awaitedCopy_) return;
    if (turns->awaitedCopy_->type != type || turns->awaitedCopy_->key != event.key()) return;
    // The copy came: the key is handed on now, and the next one's turn
    // comes behind what it does.
    turns->awaitedCopy_.reset();
    turns->copyTimer_->stop();
    turns->startTurn();
}

bool KeyTurns::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (Delivery* d = delivering_; d != nullptr && watched == d->window && d->type == type && d->key == key.key())
        d->passed = true;
    return false;
}

void KeyTurns::taken(const QKeyEvent& event) {
    KeyTurns* turns = rule();
    if (turns == nullptr) return;
    if (Delivery* d = turns->delivering_; d != nullptr && d->type == event.type() && d->key == event.key())
        d->taken = true;
}

}  // namespace VelmarQtPlatform
