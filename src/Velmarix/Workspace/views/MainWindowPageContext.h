#pragma once

// What the pages of the main window share with the root view that owns
// them: the models and the request properties through which a page asks the
// root view to present one of its sheets.

#include <functional>
#include <optional>
#include <string>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/NamedWorkspace.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

// A request to end one resource session; the root view shows the
// end-session confirmation for it.
struct ResourceTerminationRequest {
    VelmarCore::VelmarProject project;
    VelmarCore::AgentSession session;
    bool operator==(const ResourceTerminationRequest&) const = default;
};

// Opens the workspace name sheet: a new workspace when `workspace` is none,
// else a new name for it. `save` takes the trimmed name and says whether the
// organization took it; the sheet closes only then. A fresh `id` per request.
struct WorkspaceNameRequest {
    VelmarCore::UUID id;
    std::optional<VelmarCore::NamedWorkspace> workspace;
    std::function<bool(const std::string&)> save;
    bool operator==(const WorkspaceNameRequest& other) const { return id == other.id; }
};

// Asks to confirm deleting a named workspace; `confirm` runs on the
// destructive answer only.
struct WorkspaceDeletionRequest {
    VelmarCore::NamedWorkspace workspace;
    std::function<void()> confirm;
    bool operator==(const WorkspaceDeletionRequest& other) const { return workspace.id == other.workspace.id; }
};

struct MainWindowPageContext {
    WorkspaceModel& workspace;
    VelmarOnboarding::OnboardingModel& model;
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> editingProject;
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> deletingProject;
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> appletProject;
    VelmarPlatform::Property<std::optional<ResourceTerminationRequest>> endingResource;
    // Last, with defaults, so that existing brace-initialised contexts stay valid.
    VelmarPlatform::Property<std::optional<WorkspaceNameRequest>> namingWorkspace{};
    VelmarPlatform::Property<std::optional<WorkspaceDeletionRequest>> deletingWorkspace{};
};

}  // namespace Velmarix
