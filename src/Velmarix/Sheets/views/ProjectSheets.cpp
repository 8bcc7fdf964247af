#include "Velmarix/Sheets/views/ProjectSheets.h"

#include "Velmarix/Git/views/GitViews.h"

namespace Velmarix {

QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel&, WorkspaceModel&, const VelmarCore::VelmarProject&,
                                 QWidget*) {
    return nullptr;
}
// Until the edit sheet exists, editing a project shows its branch section.
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const VelmarCore::VelmarProject& project, QWidget* parent) {
    return makeProjectBranchDialog(setup, workspace, project, parent);
}
QDialog* makePersonaDeletionView(const PersonaDeletionRequest&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                 QWidget*) {
    return nullptr;
}
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                 QWidget*) {
    return nullptr;
}

}  // namespace Velmarix
