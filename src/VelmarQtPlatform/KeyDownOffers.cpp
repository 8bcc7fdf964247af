#include "VelmarQtPlatform/KeyDownOffers.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

// The receivers may be Qt WebEngine's objects, built without type information.
#include "VelmarQtPlatform/AnyQObject.h"

namespace VelmarQtPlatform {

namespace {

// `parent` holds `child` somewhere below it: the event went on up.
VELMAR_ANY_QOBJECT bool handedOn(const QObject* child, const QObject* parent) {
    if (!child || !parent || child == parent) return false;
    for (const QObject* o = child->parent(); o; o = o->parent())
        if (o == parent) return true;
    return false;
}

// Key-downs whose copies never came: the screen reader kept them. Copies
// come within the bridge's time-out, so a few suffice.
constexpr std::size_t mostWaiting = 32;

}  // namespace

KeyDownOffers::Identity KeyDownOffers::identity(const QKeyEvent& event) {
    return {event.key(), static_cast<int>(event.modifiers()), event.text(), event.isAutoRepeat()};
}

void KeyDownOffers::forget(std::uint64_t serial) {
    std::erase_if(waiting_, [serial](const Waiting& down) { return down.serial == serial; });
}

VELMAR_ANY_QOBJECT std::optional<bool> KeyDownOffers::earlier(QObject* receiver, const QKeyEvent& event) {
    // Qt hands an event nobody took on to the parents of the focused widget.
    // A later event may lie at the same address, even offered to a parent of
    // the last receiver once the focus moved there: it begins at the focus.
    if (delivery_ && delivery_->event == &event && delivery_->type == event.type() &&
        handedOn(delivery_->receiver.data(), receiver) && receiver != QGuiApplication::focusObject()) {
        delivery_->receiver = receiver;
        return delivery_->taken;
    }
    delivery_.reset();
    const Identity id = identity(event);
    if (event.type() == QEvent::ShortcutOverride) {
        overridden_.reset();
        // The platform's own override begins a key-down.
        if (event.spontaneous()) return std::nullopt;
        // One that is not comes with a copy of a press, for the oldest
        // key-down of that key still waiting for it. The bridge sends its
        // copies in order: those waiting from before it were kept.
        const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                        [&](const Waiting& down) { return down.identity == id; });
        if (found == waiting_.end()) return std::nullopt;
        const bool taken = found->taken;
        waiting_.erase(waiting_.begin(), found + 1);
        overridden_ = Overridden{id, taken, 0};
        delivery_ = Delivery{&event, event.type(), receiver, taken};
        return taken;
    }
    // A press is its override's, which came just before it; a press
    // without one is a first offer.
    if (!overridden_ || !(overridden_->identity == id)) {
        overridden_.reset();
        return std::nullopt;
    }
    const Overridden down = *overridden_;
    overridden_.reset();
    forget(down.serial);
    delivery_ = Delivery{&event, event.type(), receiver, down.taken};
    return down.taken;
}

VELMAR_ANY_QOBJECT void KeyDownOffers::answer(QObject* receiver, const QKeyEvent& event, bool taken) {
    delivery_ = Delivery{&event, event.type(), receiver, taken};
    if (event.type() != QEvent::ShortcutOverride) return;
    const Identity id = identity(event);
    std::uint64_t serial = 0;
    if (event.spontaneous()) {
        serial = ++serial_;
        waiting_.push_back(Waiting{id, taken, false, serial});
        if (waiting_.size() > mostWaiting) waiting_.erase(waiting_.begin());
    }
    overridden_ = Overridden{id, taken, serial};
}

void KeyDownOffers::heard(const QKeyEvent& event) {
    if (event.type() == QEvent::KeyPress) {
        if (event.spontaneous() && overridden_ && overridden_->serial && overridden_->identity == identity(event))
            for (auto& down : waiting_)
                if (down.serial == overridden_->serial) down.pressed = true;
        return;
    }
    if (event.type() != QEvent::KeyRelease) return;
    // A release ends the offers of its key's press.
    delivery_.reset();
    if (overridden_ && overridden_->identity.key == event.key()) overridden_.reset();
    // The platform's release of a key-down that had no press (a shortcut
    // took it at its override): no copy of it will come. One with a press
    // may still have its copy held by the bridge.
    if (event.spontaneous())
        std::erase_if(waiting_, [&](const Waiting& down) { return down.identity.key == event.key() && !down.pressed; });
}

}  // namespace VelmarQtPlatform
