/*
 * Turns permission states into names and back through one table, and status numbers into states
 * through a switch.
 */
#include "VelmarNotifications/NotificationPermission.h"

#include <array>
#include <utility>

namespace VelmarNotifications {

namespace {

// Both lookups scan this table, so a name written by one is read back by the other. A new
// enumerator needs a row here, or it would be named "unknown".
constexpr std::array<std::pair<NotificationPermission, std::string_view>, 5> names{{
    {NotificationPermission::unknown, "unknown"},
    {NotificationPermission::notDetermined, "notDetermined"},
    {NotificationPermission::denied, "denied"},
    {NotificationPermission::authorized, "authorized"},
    {NotificationPermission::provisional, "provisional"},
}};

}  // namespace

std::string_view toString(NotificationPermission permission) {
    for (const auto& [p, name] : names)
        if (p == permission) return name;
    return "unknown";
}

std::optional<NotificationPermission> notificationPermission(std::string_view raw) {
    for (const auto& [p, name] : names)
        if (name == raw) return p;
    return std::nullopt;
}

// A cast would be wrong: status 2 means authorized, while the enumerator with value 2 is `denied`.
NotificationPermission notificationPermission(long status) {
    switch (status) {
        case 0: return NotificationPermission::notDetermined;
        case 1: return NotificationPermission::denied;
        case 2: return NotificationPermission::authorized;
        case 3: return NotificationPermission::provisional;
        default: return NotificationPermission::unknown;
    }
}

}  // namespace VelmarNotifications
