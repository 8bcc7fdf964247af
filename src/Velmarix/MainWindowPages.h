#pragma once

// The two pages of the main window that show projects: the overview page and
// the terminal page. The root view owns the context and presents the sheets a
// page asks for by setting one of its request properties.

#include <optional>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"

class QWidget;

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

// Each returns a new widget owned by `parent`.
QWidget* makeOverviewPage(MainWindowPageContext& context, QWidget* parent);
QWidget* makeTerminalPage(MainWindowPageContext& context, QWidget* parent);

}  // namespace Velmarix
