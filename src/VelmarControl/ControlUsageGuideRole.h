#pragma once
// The role a usage guide is written for: a Persona coordinating workers, or
// an ordinary agent.
#include <array>
#include <optional>
#include <string_view>

namespace VelmarControl {

enum class ControlUsageGuideRole { persona, agent };

inline constexpr std::array<ControlUsageGuideRole, 2> allControlUsageGuideRoles{
    ControlUsageGuideRole::persona, ControlUsageGuideRole::agent};

std::string_view toString(ControlUsageGuideRole role);
bool fromString(std::string_view text, ControlUsageGuideRole& role);
std::optional<ControlUsageGuideRole> controlUsageGuideRole(std::string_view rawValue);

}  // namespace VelmarControl
