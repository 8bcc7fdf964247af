/*
 * Builds toasts, carries them to and from JSON, and finds the moments when an agent starts to ask
 * or completes. The tracker compares each session's reported status with the last one it stored,
 * so observe must be given the statuses in the order they occurred.
 */
#include "VelmarNotifications/AgentToast.h"

namespace VelmarNotifications {

AgentToast::AgentToast(VelmarProject project, AgentSession session, AgentStatus status,
                       std::optional<QuestionRequest> question)
    : AgentToast(UUID::random(), std::move(project), std::move(session), status, std::move(question)) {}

AgentToast::AgentToast(UUID id, VelmarProject project, AgentSession session, AgentStatus status,
                       std::optional<QuestionRequest> question)
    : id(id), project(std::move(project)), session(std::move(session)), status(status), question(std::move(question)) {}

std::string AgentToast::messageKey() const { return "toast." + VelmarCore::AgentStatuses::rawValue(status); }

JSON AgentToast::toJSON() const {
    return VelmarCore::ObjectWriter()
        .set("id", id)
        .set("project", project)
        .set("session", session)
        .set("status", status)
        .set("question", question)
        .json();
}

std::expected<AgentToast, VelmarCore::DecodingError> AgentToast::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<AgentToast>(json, "AgentToast", [](const VelmarCore::ObjectReader& r) {
        // The stored id is kept, since toasts are told apart by it.
        return AgentToast(r.required<UUID>("id"), r.required<VelmarProject>("project"),
                          r.required<AgentSession>("session"), r.required<AgentStatus>("status"),
                          r.optional<QuestionRequest>("question"));
    });
}

std::vector<AgentToast> AgentStatusEventTracker::observe(const VelmarProject& project, const AgentStatuses& statuses) {
    const bool firstSight = initialized_.insert(project.id()).second;
    std::vector<AgentToast> events;
    for (const auto& session : project.sessions) {
        if (session.isTerminal()) continue;
        auto found = statuses.find(session.tmuxName());
        // A missing or unknown status leaves the stored one alone, so question, unknown, question
        // gives one toast, not two.
        if (found == statuses.end() || found->second == AgentStatus::unknown) continue;
        const AgentStatus status = found->second;
        std::optional<AgentStatus> old;
        if (auto it = previous_.find(session.id()); it != previous_.end()) old = it->second;
        previous_[session.id()] = status;
        // A session added to a known project has no old status; an empty optional differs from
        // every status, so its first report can raise a toast.
        if (!firstSight && old != status && (status == AgentStatus::question || status == AgentStatus::completed))
            events.emplace_back(project, session, status);
    }
    return events;
}

}  // namespace VelmarNotifications
