#include "Velmarix/Sheets/views/ProjectSheets.h"

namespace Velmarix {

QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel&, WorkspaceModel&, const VelmarCore::VelmarProject&,
                                 QWidget*) {
    return nullptr;
}
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel&, WorkspaceModel&, const VelmarCore::VelmarProject&,
                             QWidget*) {
    return nullptr;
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
