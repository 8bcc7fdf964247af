#pragma once
// The identity of one focusable button of the notification sidebar: the
// notification it belongs to (none for the sidebar's own) and its action.
#include <compare>
#include <optional>
#include <string>

#include "VelmarCore/UUID.h"

namespace Velmarix {

struct NotificationFocusID {
    std::optional<VelmarCore::UUID> item;
    std::string action;

    static NotificationFocusID back() { return {std::nullopt, "back"}; }
    bool operator==(const NotificationFocusID&) const = default;
    auto operator<=>(const NotificationFocusID&) const = default;
};

}  // namespace Velmarix
