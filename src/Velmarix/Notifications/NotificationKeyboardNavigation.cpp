/*
 * Keeps keyboard focus among the sidebar's buttons by working on a list of ids instead of widgets,
 * so a target can be chosen before its button exists. request() stores the target as pending under
 * a new intent and posts the work; fulfill() later focuses the button and turns the pending id
 * into the selected one. In between, a handoff holder keeps the keyboard for the sidebar. begin()
 * opens a session and remembers the earlier focus, and leave() ends it and may give that focus
 * back. Posted steps compare their intent with the current one, so outdated ones do nothing.
 */
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"

#include <algorithm>

#include "Velmarix/Hotkeys/HotkeyBinding.h"

namespace Velmarix {

using VelmarCore::UUID;

// Callbacks hold this pointer weakly, so they turn into no-ops once the object is gone. Locking
// keeps the pointer alive, not the object, so callbacks must run on the thread that destroys it.
NotificationKeyboardNavigation::NotificationKeyboardNavigation()
    : alive_(std::make_shared<NotificationKeyboardNavigation*>(this)) {}

// Only the monitor is removed here. Giving focus back and calling onEnd belong to leave().
NotificationKeyboardNavigation::~NotificationKeyboardNavigation() {
    if (mouseMonitor_ && windows) windows->removeMouseMonitor(*mouseMonitor_);
}

// ---- the order ------------------------------------------------------------------------------------

std::vector<NotificationFocusID> NotificationKeyboardNavigation::focusOrder(
    const std::vector<VelmarNotifications::AgentToast>& toasts) {
    // A toast that is not completed, with one single-choice question of two options, gives open,
    // choice-0-0, choice-0-1, terminal, and then back at the end of the whole list.
    std::vector<NotificationFocusID> out;
    for (const auto& toast : toasts) {
        out.push_back({toast.id, "open"});
        if (toast.question) {
            const auto& questions = toast.question->questions;
            for (std::size_t q = 0; q < questions.size(); ++q)
                for (std::size_t o = 0; o < questions[q].options.size(); ++o)
                    out.push_back({toast.id, "choice-" + std::to_string(q) + "-" + std::to_string(o)});
            out.push_back({toast.id, "terminal"});
            // The size is tested first, so front() is not reached for an empty list. No questions,
            // or several, also bring a send button.
            if (questions.size() != 1 || questions.front().isMultiSelect()) out.push_back({toast.id, "send"});
        }
        if (toast.status == VelmarCore::AgentStatus::completed) out.push_back({toast.id, "acknowledge"});
    }
    // Being added unconditionally, this entry keeps the order from ever being empty, and update()
    // relies on that when it takes the front.
    out.push_back(NotificationFocusID::back());
    return out;
}

void NotificationKeyboardNavigation::update(const std::vector<VelmarNotifications::AgentToast>& toasts) {
    auto order = focusOrder(toasts);
    // An equal order leaves a pending request and its intent untouched.
    if (order == order_) return;
    // A pending target goes before the selected one, because that is where focus is heading.
    const auto preferred = pending_ ? pending_ : selected_;
    order_ = std::move(order);
    const auto contains = [this](const NotificationFocusID& id) {
        return std::find(order_.begin(), order_.end(), id) != order_.end();
    };
    // Focus goes to the first button, not to a neighbour of the one that went.
    if (active_ && preferred && !contains(*preferred)) request(order_.front());
    // Read after the request above, which may have moved focus to the handoff. A button that has
    // lost its id but still holds focus stays registered; otherwise ownsKeyboard() would take the
    // keyboard for lost.
    const auto focused = window_ && windows ? windows->holder(*window_) : NotificationFocusHolder{};
    std::erase_if(controls_, [&](const auto& entry) {
        if (contains(entry.first)) return false;
        return !(focused.kind == NotificationFocusHolder::Kind::button && focused.button == entry.second);
    });
}

// ---- buttons --------------------------------------------------------------------------------------

void NotificationKeyboardNavigation::registerButton(NotificationKeyboardButton& button, const NotificationFocusID& id) {
    controls_[id] = &button;
    // This is how a target requested before its button was built still gets focus.
    if (pending_ && *pending_ == id) scheduleFulfil();
}

void NotificationKeyboardNavigation::unregisterButton(const NotificationKeyboardButton& button,
                                                      const NotificationFocusID& id) {
    // A replacement may already be registered under the same id, so the entry goes only if it
    // still points to this button.
    const auto it = controls_.find(id);
    if (it != controls_.end() && it->second == &button) controls_.erase(it);
}

void NotificationKeyboardNavigation::forget(const NotificationKeyboardButton& button) {
    // Removes the button under whatever id it has. The map holds plain pointers, so a button must
    // be taken out before it is destroyed.
    std::erase_if(controls_, [&](const auto& entry) { return entry.second == &button; });
}

NotificationKeyboardButton* NotificationKeyboardNavigation::registered(const NotificationFocusID& id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Unlike registered(), this gives a button only if it can take focus now: in the session's window,
// enabled and not hidden.
NotificationKeyboardButton* NotificationKeyboardNavigation::available(const NotificationFocusID& id) const {
    auto* button = registered(id);
    if (!button || !window_ || windowOf(*button) != window_ || !button->buttonEnabled() || button->buttonHidden())
        return nullptr;
    return button;
}

// The handoff counts as ours, since focus is then between two buttons. A focused button counts
// only if it is registered here.
bool NotificationKeyboardNavigation::ownsKeyboard(std::optional<WorkspaceWindow> window) const {
    if (!active_ || !window || !window_ || *window != *window_ || !windows) return false;
    const auto holder = windows->holder(*window);
    if (holder.kind == NotificationFocusHolder::Kind::handoff) return true;
    if (holder.kind != NotificationFocusHolder::Kind::button) return false;
    return std::any_of(controls_.begin(), controls_.end(), [&](const auto& e) { return e.second == holder.button; });
}

// ---- start and end --------------------------------------------------------------------------------

void NotificationKeyboardNavigation::begin(WorkspaceWindow window) {
    window_ = window;
    // Has to happen before any focus moves, or the sidebar would remember itself as the place to
    // return to.
    previous_ = windows ? windows->remember(window) : nullptr;
    active_ = true;
    if (onBegin) onBegin();
    if (!mouseMonitor_ && windows) {
        std::weak_ptr<NotificationKeyboardNavigation*> weak = alive_;
        mouseMonitor_ = windows->installMouseMonitor([weak](std::optional<WorkspaceWindow> w, double x, double y) {
            if (auto self = weak.lock()) (*self)->mouseDown(w, x, y);
        });
    }
}

void NotificationKeyboardNavigation::enter(WorkspaceWindow window) {
    if (!active_) begin(window);
    // request() does not take focus from other content, and fulfill() gives up unless the sidebar
    // owns the keyboard. So the handoff is taken here first.
    if (windows && window_) (void)windows->focusHandoff(*window_);
    request(order_.front());
}

void NotificationKeyboardNavigation::enterByMouse(NotificationKeyboardButton& button) {
    const auto window = windowOf(button);
    if (!window) return;
    if (!active_) begin(*window);
    pending_.reset();
    activatePending_ = false;
    // Makes a fulfilment that is already posted outdated, so it cannot pull focus away from the
    // clicked button.
    intent_ = UUID::random();
    if (windows) (void)windows->focusButton(*window, button);
}

void NotificationKeyboardNavigation::leave(bool restoring, bool resumeContent) {
    if (!active_) return;
    const auto previous = previous_;
    const auto window = window_;
    // Asked before active_ is cleared, because ownsKeyboard() is false for an inactive session.
    const bool owned = ownsKeyboard(window);
    active_ = false;
    pending_.reset();
    selected_.reset();
    previous_.reset();
    activatePending_ = false;
    intent_ = UUID::random();
    if (mouseMonitor_ && windows) windows->removeMouseMonitor(*mouseMonitor_);
    mouseMonitor_.reset();
    // Called after the state is reset, so the callback already finds the session ended.
    if (resumeContent && onEnd) onEnd();
    // Focus is touched only in an existing key window without a sheet.
    const bool usable = windows && window && windows->exists(*window) && windows->isKey(*window) &&
                        !windows->hasSheet(*window);
    if (restoring) {
        if (!usable) return;
        // The earlier holder is tried first. If the window itself had focus, clearing is enough;
        // if nothing was remembered or the attempt fails, the fallback decides.
        if (previous && !previous->windowItself() && previous->restorable(*window) && previous->restore()) return;
        if (previous && previous->windowItself() && windows->clearFocus(*window)) return;
        if (fallback) fallback();
        return;
    }
    // If focus has already gone elsewhere, for example through a click, it is left there.
    if (owned && usable) (void)windows->clearFocus(*window);
}

// ---- requests -------------------------------------------------------------------------------------

void NotificationKeyboardNavigation::post(std::function<void()> work) {
    if (main) main->post(std::move(work));
}

void NotificationKeyboardNavigation::request(const NotificationFocusID& id) {
    pending_ = id;
    // A key press meant for the previous target must not press the new one.
    activatePending_ = false;
    intent_ = UUID::random();
    if (active_ && windows && window_ && windows->exists(*window_)) {
        // The handoff is taken only if the sidebar has the keyboard or nobody does, so a changed
        // list does not interrupt typing elsewhere.
        const auto holder = windows->holder(*window_);
        if (ownsKeyboard(window_) || holder.kind == NotificationFocusHolder::Kind::none)
            (void)windows->focusHandoff(*window_);
    }
    // Posted ahead of the fulfilment, so a queue that runs in order reveals the item before its
    // button is looked up.
    revealPending();
    scheduleFulfil();
}

void NotificationKeyboardNavigation::revealPending() {
    std::weak_ptr<NotificationKeyboardNavigation*> weak = alive_;
    post([weak, intent = intent_] {
        auto self = weak.lock();
        if (!self) return;
        auto& n = **self;
        // The back button belongs to no notification, so there is nothing to reveal for it.
        if (!n.active_ || n.intent_ != intent || !n.pending_ || !n.pending_->item || !n.ownsKeyboard(n.window_)) return;
        if (n.reveal) n.reveal(*n.pending_->item);
    });
}

void NotificationKeyboardNavigation::scheduleFulfil() {
    std::weak_ptr<NotificationKeyboardNavigation*> weak = alive_;
    post([weak, intent = intent_] {
        if (auto self = weak.lock()) (*self)->fulfill(intent);
    });
}

void NotificationKeyboardNavigation::fulfill(const UUID& intent) {
    if (!active_ || intent_ != intent || !pending_ || !windows || !window_) return;
    const auto window = *window_;
    if (!windows->exists(window) || !windows->isKey(window) || windows->hasSheet(window) || !ownsKeyboard(window))
        return;
    // A target that is present but disabled is passed over by moving forward, which starts a new
    // request.
    if (auto* button = registered(*pending_); button && windowOf(*button) == window_ && !button->buttonEnabled())
        return move(false);
    auto* button = available(*pending_);
    // The target stays pending here, and registerButton() schedules another try when its button
    // appears.
    if (!button) return;
    button->scrollIntoView();
    if (!windows->focusButton(window, *button)) return;
    // Copied before the reset, and the click comes last, because its handler may change the list
    // or end the session.
    const bool press = activatePending_;
    const auto target = *pending_;
    pending_.reset();
    activatePending_ = false;
    selected_ = target;
    if (press) button->performClick();
}

void NotificationKeyboardNavigation::move(bool backward) {
    const auto current = pending_ ? *pending_ : selected_ ? *selected_ : NotificationFocusID::back();
    const auto found = std::find(order_.begin(), order_.end(), current);
    const long n = static_cast<long>(order_.size());
    const long index = found == order_.end() ? 0 : static_cast<long>(found - order_.begin());
    for (long k = 1; k <= n; ++k) {
        // The remainder of a negative number is negative in C++, hence the second addition: with
        // five entries, one step back from 0 gives -1 and then 4, the last entry.
        const long at = (((backward ? index - k : index + k) % n) + n) % n;
        const auto& candidate = order_[static_cast<std::size_t>(at)];
        // Only a button known to be disabled is skipped. An entry without a button yet can still
        // be requested and waits for it.
        if (auto* button = registered(candidate); button && !button->buttonEnabled()) continue;
        request(candidate);
        return;
    }
}

void NotificationKeyboardNavigation::mouseDown(std::optional<WorkspaceWindow> window, double x, double y) {
    if (!active_ || !window || window != window_ || !host) return;
    // A click outside the sidebar chooses its own focus, so the earlier one is not restored.
    if (!host->containsGlobal(x, y)) leave(false, true);
}

// ---- keys -----------------------------------------------------------------------------------------

bool NotificationKeyboardNavigation::handle(const WorkspaceKeyEvent& event) {
    if (event.type != HotkeyKeyEvent::Type::keyDown) return false;
    // First ends a session whose window or keyboard was lost in the meantime. The check after it
    // then fails, and the key goes on to others.
    if (active_ && window_ && windows) {
        if (!windows->exists(*window_) || !windows->isKey(*window_) || windows->hasSheet(*window_) ||
            !ownsKeyboard(window_))
            leave(false, true);
    }
    if (!ownsKeyboard(event.window) || (windows && event.window && windows->hasSheet(*event.window))) return false;
    const auto modifiers = event.modifierFlags & HotkeyBinding::modifierMask;
    constexpr auto others = HotkeyBinding::control | HotkeyBinding::option | HotkeyBinding::command;
    if (event.keyCode == tab) {
        if (modifiers & others) return false;
        move(modifiers == HotkeyBinding::shift);
        return true;
    }
    // Shift counts too, so Shift with Return or Escape is not consumed.
    if (modifiers) return false;
    if (event.keyCode == escape) {
        leave(true, true);
        return true;
    }
    if (event.keyCode == returnKey || event.keyCode == keypadEnter || event.keyCode == space) {
        // Repeats are consumed without effect, so holding the key presses the button once.
        if (event.isRepeat) return true;
        if (pending_) {
            // The target has no focus yet, so the press is remembered and carried out by
            // fulfill().
            activatePending_ = true;
        } else if (selected_) {
            auto* button = available(*selected_);
            const auto holder = windows && window_ ? windows->holder(*window_) : NotificationFocusHolder{};
            // Clicks only if the selected button really holds focus. The key is consumed either
            // way, so it does not reach the content behind.
            if (button && holder.kind == NotificationFocusHolder::Kind::button && holder.button == button)
                button->performClick();
        }
        return true;
    }
    return false;
}

}  // namespace Velmarix
