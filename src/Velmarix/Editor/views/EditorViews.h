#pragma once
// The editor tab's page for the window: the editor pane over the
// workspace's editor model, holding the editor's one web view while shown.

class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QWidget* makeProjectEditorView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
