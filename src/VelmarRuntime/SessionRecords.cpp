/*
 * Converts an agent status to its text and back.
 */
#include "VelmarRuntime/SessionRecords.h"

namespace VelmarRuntime {

std::string_view toString(AgentStatus status) {
    switch (status) {
    case AgentStatus::idle: return "idle";
    case AgentStatus::working: return "working";
    case AgentStatus::question: return "question";
    case AgentStatus::completed: return "completed";
    case AgentStatus::unknown: return "unknown";
    }
    return "unknown";
}

// Compares with `toString`, so both directions share one spelling. Matching is exact: "Working"
// gives `nullopt`. A new status must also be added to this list.
std::optional<AgentStatus> agentStatusFromRaw(std::string_view text) {
    for (auto status : {AgentStatus::idle, AgentStatus::working, AgentStatus::question, AgentStatus::completed,
                        AgentStatus::unknown})
        if (toString(status) == text) return status;
    return std::nullopt;
}

}  // namespace VelmarRuntime
