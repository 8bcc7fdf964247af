/*
 * Converts between guide roles and their exact, case-sensitive names "persona" and "agent".
 */
#include "VelmarControl/ControlUsageGuideRole.h"

namespace VelmarControl {

std::string_view toString(ControlUsageGuideRole role) {
    return role == ControlUsageGuideRole::persona ? "persona" : "agent";
}

bool fromString(std::string_view text, ControlUsageGuideRole& role) {
    if (text == "persona") {
        role = ControlUsageGuideRole::persona;
        return true;
    }
    if (text == "agent") {
        role = ControlUsageGuideRole::agent;
        return true;
    }
    // The caller's role is left untouched on this path, so the result must be checked before role
    // is used.
    return false;
}

std::optional<ControlUsageGuideRole> controlUsageGuideRole(std::string_view rawValue) {
    ControlUsageGuideRole role{};
    if (!fromString(rawValue, role)) return std::nullopt;
    return role;
}

}  // namespace VelmarControl
