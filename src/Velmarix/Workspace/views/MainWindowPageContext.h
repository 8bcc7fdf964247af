#pragma once

// What the pages of the main window share with the root view that owns
// them: the models and the request properties through which a page asks the
// root view to present one of its sheets.

#include <optional>

#include "VelmarCore/AgentSession.h"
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

struct MainWindowPageContext {
    WorkspaceModel& workspace;
    VelmarOnboarding::OnboardingModel& model;
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> editingProject;
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> deletingProject;
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> appletProject;
    VelmarPlatform::Property<std::optional<ResourceTerminationRequest>> endingResource;
};

}  // namespace Velmarix
