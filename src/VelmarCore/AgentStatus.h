#pragma once
// The state of an agent as its harness reports it through the pane option.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

enum class AgentStatus { idle, working, question, completed, unknown };

std::string_view toString(AgentStatus status);
bool fromString(std::string_view text, AgentStatus& status);

namespace AgentStatuses {
// Whole text, case-sensitive, untrimmed; anything else gives nothing.
std::optional<AgentStatus> fromRawValue(std::string_view text);
std::string rawValue(AgentStatus status);
std::string localizationKey(AgentStatus status);  // "agent.status.<raw>"
}  // namespace AgentStatuses

}  // namespace VelmarCore
