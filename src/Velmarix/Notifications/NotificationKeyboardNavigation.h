#pragma once
// Keyboard navigation of the notification sidebar. A hotkey puts the
// keyboard into the sidebar's first button, Tab and Shift-Tab walk every
// button of every card (in an order built from the notifications, so a
// button not built yet can be a target), Return, Enter or Space press the
// focused one and Escape gives the keyboard back to where it was. While the
// target button does not hold focus yet, an invisible responder holds the
// keyboard so that no key reaches the terminal. Main thread only; deferred
// steps go through the main executor and carry the token of their request.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarNotifications/AgentToast.h"
#include "VelmarPlatform/Executor.h"
#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"
#include "Velmarix/Notifications/NotificationFocusID.h"
#include "Velmarix/Notifications/NotificationKeyboardWindow.h"

namespace Velmarix {

class NotificationKeyboardNavigation {
public:
    static constexpr std::uint16_t tab = 48;
    static constexpr std::uint16_t escape = 53;
    static constexpr std::uint16_t returnKey = 36;
    static constexpr std::uint16_t keypadEnter = 76;
    static constexpr std::uint16_t space = 49;

    NotificationKeyboardNavigation();
    ~NotificationKeyboardNavigation();
    NotificationKeyboardNavigation(const NotificationKeyboardNavigation&) = delete;
    NotificationKeyboardNavigation& operator=(const NotificationKeyboardNavigation&) = delete;

    // Set by the window layer and the workspace model.
    NotificationKeyboardWindows* windows = nullptr;
    VelmarPlatform::Executor* main = nullptr;

    std::function<void()> onBegin;
    std::function<void()> onEnd;
    // The previous focus holder cannot take the keyboard back.
    std::function<void()> fallback;
    std::function<void(const VelmarCore::UUID&)> reveal;
    // The sidebar's area; the host sets and clears it.
    NotificationKeyboardAnchor* host = nullptr;

    bool active() const { return active_; }
    const std::optional<WorkspaceWindow>& window() const { return window_; }
    const std::vector<NotificationFocusID>& order() const { return order_; }
    const std::optional<NotificationFocusID>& pending() const { return pending_; }
    const std::optional<NotificationFocusID>& selected() const { return selected_; }
    bool activatePending() const { return activatePending_; }

    void enter(WorkspaceWindow window);
    void enterByMouse(NotificationKeyboardButton& button);
    void leave(bool restoring, bool resumeContent);
    bool handle(const WorkspaceKeyEvent& event);
    void update(const std::vector<VelmarNotifications::AgentToast>& toasts);
    bool ownsKeyboard(std::optional<WorkspaceWindow> window) const;
    void registerButton(NotificationKeyboardButton& button, const NotificationFocusID& id);
    void unregisterButton(const NotificationKeyboardButton& button, const NotificationFocusID& id);
    // A button going away: every entry holding it is cleared.
    void forget(const NotificationKeyboardButton& button);
    // The button reports that it took the focus.
    void setSelected(const NotificationFocusID& id) { selected_ = id; }
    // Scrolls to and focuses a target that waits for its button (the host
    // schedules it after each update).
    void revealPending();

    // Buttons hold this to learn whether the navigation is still there.
    std::weak_ptr<NotificationKeyboardNavigation*> liveness() const { return alive_; }
    // The focus order of a list of notifications (pure).
    static std::vector<NotificationFocusID> focusOrder(const std::vector<VelmarNotifications::AgentToast>& toasts);

private:
    void begin(WorkspaceWindow window);
    void request(const NotificationFocusID& id);
    void move(bool backward);
    NotificationKeyboardButton* registered(const NotificationFocusID& id) const;
    NotificationKeyboardButton* available(const NotificationFocusID& id) const;
    std::optional<WorkspaceWindow> windowOf(const NotificationKeyboardButton& button) const {
        return windows ? windows->windowOf(button) : std::nullopt;
    }
    void scheduleFulfil();
    void fulfill(const VelmarCore::UUID& intent);
    void post(std::function<void()> work);
    void mouseDown(std::optional<WorkspaceWindow> window, double x, double y);

    std::map<NotificationFocusID, NotificationKeyboardButton*> controls_;
    std::vector<NotificationFocusID> order_{NotificationFocusID::back()};
    std::optional<WorkspaceWindow> window_;
    std::shared_ptr<RememberedFocus> previous_;
    std::optional<int> mouseMonitor_;
    std::optional<NotificationFocusID> pending_;
    std::optional<NotificationFocusID> selected_;
    bool activatePending_ = false;
    VelmarCore::UUID intent_ = VelmarCore::UUID::random();
    bool active_ = false;
    std::shared_ptr<NotificationKeyboardNavigation*> alive_;
};

}  // namespace Velmarix
