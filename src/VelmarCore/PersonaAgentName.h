#pragma once
// The name given to an agent when it is started, in particular by a
// coordinating persona through the control plane.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore::PersonaAgentName {

inline constexpr std::size_t maximumUTF8Bytes = 80;

// The trimmed, composed name, or nothing when the name is too long, holds a
// control, format or line-break character anywhere, or is blank.
std::optional<std::string> normalized(std::string_view name);

}  // namespace VelmarCore::PersonaAgentName
