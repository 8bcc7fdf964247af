#include "VelmarQtPlatform/KeyDownOffers.h"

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
    return {event.key(), static_cast<int>(event.modifiers()), event.text(), event.isAutoRepeat()};
}

KeyDownOffers::KeyDown* KeyDownOffers::find(const Identity& identity) {
    const auto found = std::find_if(keyDowns_.begin(), keyDowns_.end(),
                                    [&](const KeyDown& down) { return down.identity == identity; });
    return found == keyDowns_.end() ? nullptr : &*found;
}

VELMAR_ANY_QOBJECT std::optional<bool> KeyDownOffers::earlier(QObject* receiver, const QKeyEvent& event) {
    KeyDown* down = find(identity(event));
    if (!down) return std::nullopt;
    if (&event == down->last && handedOn(down->receiver.data(), receiver)) {
        down->receiver = receiver;
        return down->taken;
    }
    down->last = &event;
    down->receiver = receiver;
    if (event.type() == QEvent::ShortcutOverride) {
        // The platform's own override begins a key-down; one that is not
        // spontaneous repeats it while its press is still to come.
        if (event.spontaneous() || down->unpressed == 0) return std::nullopt;
        return down->taken;
    }
    // A press without an override before it is a first offer.
    if (down->unpressed == 0) return std::nullopt;
    --down->unpressed;
    return down->taken;
}

VELMAR_ANY_QOBJECT void KeyDownOffers::answer(QObject* receiver, const QKeyEvent& event, bool taken) {
    const Identity id = identity(event);
    // Done key-downs of other keys are forgotten; their presses came.
    std::erase_if(keyDowns_, [&](const KeyDown& down) { return down.unpressed == 0 && !(down.identity == id); });
    KeyDown* down = find(id);
    if (!down) {
        down = &keyDowns_.emplace_back();
        down->identity = id;
    }
    down->taken = taken;
    down->last = &event;
    down->receiver = receiver;
    if (event.type() == QEvent::ShortcutOverride) ++down->unpressed;
}

void KeyDownOffers::released(const QKeyEvent& event) {
    // The platform's release ends every key-down of its key. A bridge's copy
    // of one may come after the key was pressed again, so it ends none.
    if (!event.spontaneous()) return;
    std::erase_if(keyDowns_, [&](const KeyDown& down) { return down.identity.key == event.key(); });
}

}  // namespace VelmarQtPlatform
