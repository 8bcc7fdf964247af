#include "VelmarQtPlatform/KeyDownOffers.h"

#include <QGuiApplication>
#include <QHashFunctions>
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

}  // namespace

KeyDownOffers::Identity KeyDownOffers::identity(const QKeyEvent& event) {
    return {event.key(), static_cast<std::uint32_t>(event.modifiers().toInt()),
            static_cast<std::uint32_t>(qHash(event.text()))};
}

void KeyDownOffers::wait(const Identity& identity, bool taken, std::uint32_t serial) {
    waiting_.push_back(Waiting{identity, taken, false, serial});
    if (waiting_.size() <= mostWaiting) return;
    // A copy of the oldest may still come (the window was stopped for long):
    // it must not take the answer of a later key-down of its key.
    const Waiting& oldest = waiting_.front();
    const auto same = std::find_if(forgotten_.begin(), forgotten_.end(),
                                   [&](const Forgotten& f) { return f.identity == oldest.identity; });
    if (same != forgotten_.end()) {
        same->taken = oldest.taken;
        ++same->count;
    } else {
        // One per key: only a keyboard's worth.
        if (forgotten_.size() >= mostWaiting) forgotten_.erase(forgotten_.begin());
        forgotten_.push_back(Forgotten{oldest.identity, oldest.taken, 1});
    }
    waiting_.pop_front();
}

std::optional<bool> KeyDownOffers::copied(const Identity& id) {
    const auto gone = std::find_if(forgotten_.begin(), forgotten_.end(),
                                   [&](const Forgotten& f) { return f.identity == id; });
    if (gone != forgotten_.end()) {
        const bool taken = gone->taken;
        if (--gone->count == 0) forgotten_.erase(gone);
        return taken;
    }
    const auto found =
        std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& down) { return down.identity == id; });
    if (found == waiting_.end()) return std::nullopt;
    const bool taken = found->taken;
    // The bridge sends its copies in order: those from before it, and those
    // forgotten, were kept.
    waiting_.erase(waiting_.begin(), found + 1);
    forgotten_.clear();
    return taken;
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
        // key-down of that key still waiting for it.
        const auto given = copied(id);
        if (!given) return std::nullopt;
        const bool taken = *given;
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
    // The press came on to the window's widgets: no bridge holds it.
    if (down.serial)
        std::erase_if(waiting_, [&](const Waiting& w) { return w.serial == down.serial; });
    delivery_ = Delivery{&event, event.type(), receiver, down.taken};
    return down.taken;
}

VELMAR_ANY_QOBJECT void KeyDownOffers::answer(QObject* receiver, const QKeyEvent& event, bool taken) {
    delivery_ = Delivery{&event, event.type(), receiver, taken};
    if (event.type() != QEvent::ShortcutOverride) return;
    const Identity id = identity(event);
    std::uint32_t serial = 0;
    if (event.spontaneous()) {
        if (++serial_ == 0) ++serial_;
        serial = serial_;
        wait(id, taken, serial);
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
        std::erase_if(waiting_,
                      [&](const Waiting& down) { return down.identity.key == event.key() && !down.pressed; });
}

}  // namespace VelmarQtPlatform
