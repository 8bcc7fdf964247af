#pragma once
// The sheets that edit and delete projects and create and delete personas: stand-ins until the views exist. A page is an empty
// widget that shows and does nothing, so no one takes it for the feature; a
// sheet gives no dialog, so the root view ends the request at once.

#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Workspace/WorkspaceRequests.h"

class QWidget;
class QDialog;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makePersonaDeletionView(const PersonaDeletionRequest& request, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject& project, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
