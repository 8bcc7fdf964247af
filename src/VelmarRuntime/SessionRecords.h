#pragma once
// The project and session values the launcher reads. They carry only the
// fields the launcher uses and stand in until the shared core records exist;
// the launcher's code names them exactly as those records do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"

namespace VelmarRuntime {

struct LocalModelBinding {
    std::string engineID;
    std::string modelID;
    bool operator==(const LocalModelBinding&) const = default;
};

enum class ProjectSessionKind { agent, terminal };

enum class AgentStatus { idle, working, question, completed, unknown };
std::string_view toString(AgentStatus status);
std::optional<AgentStatus> agentStatusFromRaw(std::string_view text);

struct AgentSession {
    VelmarCore::UUID id;
    std::int64_t number = 0;
    std::string tmuxName;  // "agent-" + lower-case id; made by `withID`
    std::string runtimePath;
    std::string shellPath;
    std::string harnessPath;
    std::optional<VelmarCore::UUID> personaID;
    std::optional<std::string> harnessID;
    std::optional<std::string> resumeConversationID;
    std::optional<LocalModelBinding> localModel;
    std::optional<ProjectSessionKind> kind;
    std::optional<std::string> openCodeDatabasePath;
    std::optional<std::int64_t> openCodeMajorVersion;
    std::optional<std::string> initialTaskInstructions;
    std::optional<bool> assistant;

    static AgentSession withID(const VelmarCore::UUID& id) {
        AgentSession session;
        session.id = id;
        session.tmuxName = "agent-" + id.lowercaseString();
        return session;
    }
    bool isTerminal() const { return kind == ProjectSessionKind::terminal; }
    bool isAssistant() const { return assistant.value_or(false) && personaID.has_value(); }
    bool operator==(const AgentSession&) const = default;
};

struct VelmarProject {
    VelmarCore::UUID id;
    std::string rootPath;
    std::string harnessID;
    std::vector<AgentSession> sessions;

    const AgentSession* session(const VelmarCore::UUID& sessionID) const {
        for (const auto& s : sessions)
            if (s.id == sessionID) return &s;
        return nullptr;
    }
    // The session's own harness, else the project's.
    std::string harnessOf(const AgentSession& s) const { return s.harnessID.value_or(harnessID); }
};

}  // namespace VelmarRuntime
