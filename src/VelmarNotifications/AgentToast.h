#pragma once
// One in-app notification about one agent session, and the tracker that
// turns the statuses agents report through tmux into new notifications.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarQuestions/QuestionRequest.h"

namespace VelmarNotifications {

using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::JSON;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarQuestions::QuestionRequest;

// Told apart by `id` only; there is no value equality.
struct AgentToast {
    UUID id;
    VelmarProject project;
    AgentSession session;
    AgentStatus status;
    // The only field replaced later: a renewed copy of the same request.
    std::optional<QuestionRequest> question;

    // A fresh random identifier.
    AgentToast(VelmarProject project, AgentSession session, AgentStatus status,
               std::optional<QuestionRequest> question = std::nullopt);
    AgentToast(UUID id, VelmarProject project, AgentSession session, AgentStatus status,
               std::optional<QuestionRequest> question);

    // "toast." and the status's raw value.
    std::string messageKey() const;
    // A question reported through the status, with no request attached.
    bool isQuestionPlaceholder() const { return status == AgentStatus::question && !question; }

    JSON toJSON() const;
    static std::expected<AgentToast, VelmarCore::DecodingError> fromJSON(const JSON& json);
};

// Tmux session name → the status its agent last reported.
using AgentStatuses = std::map<std::string, AgentStatus>;

class AgentStatusEventTracker {
public:
    // New question and completion toasts, in the order of the project's
    // sessions; the first sight of a project only records its statuses.
    std::vector<AgentToast> observe(const VelmarProject& project, const AgentStatuses& statuses);

    const std::set<UUID>& initialized() const { return initialized_; }
    const std::map<UUID, AgentStatus>& previous() const { return previous_; }

private:
    std::set<UUID> initialized_;
    std::map<UUID, AgentStatus> previous_;
};

}  // namespace VelmarNotifications
