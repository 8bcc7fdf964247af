#pragma once
// The assistant tab's model in the least form the workspace needs until the
// conversation view exists: which project, persona and session it shows.
// It reads no journal and sends nothing.
#include <optional>
#include <string_view>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Assistant/AssistantSelection.h"

namespace Velmarix {

class AssistantWorkspaceModel {
public:
    VelmarPlatform::Signal<std::string_view> changed;  // "project", "persona", "session"

    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    const std::optional<VelmarCore::Persona>& persona() const { return persona_; }
    const std::optional<VelmarCore::AgentSession>& session() const { return session_; }
    std::optional<AssistantSelection> selection() const {
        if (!project_ || !persona_) return std::nullopt;
        return AssistantSelection{project_->id(), persona_->id()};
    }

    void open(const VelmarCore::VelmarProject& project, const VelmarCore::Persona& persona,
              const VelmarCore::AgentSession& session) {
        set(project_, std::optional(project), "project");
        set(persona_, std::optional(persona), "persona");
        set(session_, std::optional(session), "session");
    }
    void close() {
        set(project_, std::optional<VelmarCore::VelmarProject>(), "project");
        set(persona_, std::optional<VelmarCore::Persona>(), "persona");
        set(session_, std::optional<VelmarCore::AgentSession>(), "session");
    }

private:
    template <typename T>
    void set(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    std::optional<VelmarCore::VelmarProject> project_;
    std::optional<VelmarCore::Persona> persona_;
    std::optional<VelmarCore::AgentSession> session_;
};

}  // namespace Velmarix
