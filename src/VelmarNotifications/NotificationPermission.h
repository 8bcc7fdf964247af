#pragma once
// The permission to show notifications as the notification service reports
// it. A freedesktop server asks no permission: one that answers is
// `authorized`, none is `denied`; `unknown` until the first read.
#include <optional>
#include <string_view>

namespace VelmarNotifications {

enum class NotificationPermission { unknown, notDetermined, denied, authorized, provisional };

std::string_view toString(NotificationPermission permission);
// Exactly the five case names; anything else gives nothing.
std::optional<NotificationPermission> notificationPermission(std::string_view raw);
// The centre's status numbers 0 to 3; every other number reads as unknown.
NotificationPermission notificationPermission(long status);
// The two states in which notifications are posted.
inline bool permits(NotificationPermission p) {
    return p == NotificationPermission::authorized || p == NotificationPermission::provisional;
}

}  // namespace VelmarNotifications
