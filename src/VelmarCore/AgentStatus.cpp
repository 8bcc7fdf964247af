/*
 * Maps agent states to fixed words and back. The switch in toString() is the one source of the
 * words; parsing searches the list of states for a matching word, and the localization key is
 * built from the same text.
 */
#include "VelmarCore/AgentStatus.h"

#include <array>

namespace VelmarCore {
namespace {
// A state missing from this list could be written by toString() but never parsed back.
constexpr std::array<AgentStatus, 5> allStatuses{AgentStatus::idle, AgentStatus::working, AgentStatus::question,
                                                 AgentStatus::completed, AgentStatus::unknown};
}

std::string_view toString(AgentStatus status) {
    switch (status) {
        case AgentStatus::idle: return "idle";
        case AgentStatus::working: return "working";
        case AgentStatus::question: return "question";
        case AgentStatus::completed: return "completed";
        case AgentStatus::unknown: return "unknown";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

// Leaves the output untouched when nothing matches.
bool fromString(std::string_view text, AgentStatus& status) {
    for (auto candidate : allStatuses) {
        if (toString(candidate) == text) {
            status = candidate;
            return true;
        }
    }
    return false;
}

namespace AgentStatuses {

std::optional<AgentStatus> fromRawValue(std::string_view text) {
    AgentStatus status{};
    // The text "unknown" yields a state, whereas "Working" yields nothing.
    if (!fromString(text, status)) return std::nullopt;
    return status;
}

std::string rawValue(AgentStatus status) { return std::string(toString(status)); }
std::string localizationKey(AgentStatus status) { return "agent.status." + rawValue(status); }

}  // namespace AgentStatuses
}  // namespace VelmarCore
