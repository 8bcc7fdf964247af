#pragma once
// Keyboard navigation of the notification sidebar, in the least form the
// workspace needs until the sidebar's controls exist: the toasts in order,
// the selected one, and the window whose keyboard the sidebar holds from
// `enter` until `leave`. Up and down move, Escape leaves and gives the
// keyboard back.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarNotifications/AgentToast.h"
#include "Velmarix/Hotkeys/WorkspaceFocus.h"
#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"

namespace Velmarix {

class NotificationKeyboardNavigation {
public:
    static constexpr std::uint16_t upArrow = 126;
    static constexpr std::uint16_t downArrow = 125;
    static constexpr std::uint16_t escape = 53;

    std::function<void()> onBegin;
    std::function<void()> onEnd;
    // The previous focus holder cannot take the keyboard back.
    std::function<void()> fallback;
    std::function<void(const VelmarCore::UUID&)> reveal;
    // Asked when leaving without restoring; absent: no window is touched.
    WorkspaceFocus* focus = nullptr;

    bool active() const { return window_.has_value(); }
    bool ownsKeyboard(std::optional<WorkspaceWindow> window) const {
        return window_ && window && *window == *window_;
    }
    const std::optional<VelmarCore::UUID>& selected() const { return selected_; }
    const std::vector<VelmarCore::UUID>& order() const { return order_; }

    void update(const std::vector<VelmarNotifications::AgentToast>& toasts) {
        order_.clear();
        for (const auto& toast : toasts) order_.push_back(toast.id);
        if (selected_ && std::find(order_.begin(), order_.end(), *selected_) == order_.end()) selected_.reset();
        if (active() && !selected_ && !order_.empty()) selected_ = order_.front();
    }
    void enter(WorkspaceWindow window) {
        window_ = window;
        selected_ = order_.empty() ? std::nullopt : std::optional(order_.front());
        if (onBegin) onBegin();
    }
    bool handle(const WorkspaceKeyEvent& event) {
        if (!active() || event.type != HotkeyKeyEvent::Type::keyDown) return false;
        if (event.keyCode == escape) {
            leave(true, true);
            return true;
        }
        if (event.keyCode != upArrow && event.keyCode != downArrow) return false;
        if (order_.empty()) return true;
        auto at = selected_ ? std::find(order_.begin(), order_.end(), *selected_) : order_.end();
        std::size_t index = at == order_.end() ? 0 : static_cast<std::size_t>(at - order_.begin());
        if (at != order_.end()) {
            if (event.keyCode == downArrow && index + 1 < order_.size()) ++index;
            if (event.keyCode == upArrow && index > 0) --index;
        }
        selected_ = order_[index];
        return true;
    }
    void leave(bool restoring, bool resumeContent) {
        if (!active()) return;
        const auto window = *window_;
        window_.reset();
        selected_.reset();
        if (resumeContent && onEnd) onEnd();
        if (restoring) {
            // This form keeps no previous focus holder to give the keyboard back to.
            if (fallback) fallback();
        } else if (focus && !focus->sheetAttached(window)) {
            (void)focus->clearFocus(window);
        }
    }

private:
    std::vector<VelmarCore::UUID> order_;
    std::optional<VelmarCore::UUID> selected_;
    std::optional<WorkspaceWindow> window_;
};

}  // namespace Velmarix
