#pragma once
// The sheets that edit and delete projects and create and delete personas.
// Deleting projects and creating and deleting personas are stand-ins until
// their views exist: they give no dialog, so the root view ends the request
// at once. Editing a project shows its branch and text-hook sections; its
// name, abbreviation, colour, root and harness fields are not there yet.
#include <QDialog>

#include <memory>

#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Workspace/WorkspaceRequests.h"

class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;
class ProjectBranchModel;
class ProjectBranchSettingsView;
class TextHookProjectSettingsView;
class TextHookWorkspaceModel;

// The edit-project sheet. The text-hook section is shown only when it is
// given the text-hook model.
class ProjectEditView final : public QDialog {
public:
    ProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace, VelmarCore::VelmarProject project,
                    TextHookWorkspaceModel* textHooks, QWidget* parent = nullptr);
    ~ProjectEditView() override;

    // The project as the overview holds it now, or as the sheet was opened.
    VelmarCore::VelmarProject currentProject() const;
    ProjectBranchModel& branches() const { return *branches_; }
    ProjectBranchSettingsView* branchSection() const { return branchSection_; }
    TextHookProjectSettingsView* textHookSection() const { return textHookSection_; }
    QWidget* textHookHeader() const { return textHookHeader_; }

private:
    WorkspaceModel& workspace_;
    VelmarCore::VelmarProject project_;
    std::unique_ptr<ProjectBranchModel> branches_;
    ProjectBranchSettingsView* branchSection_ = nullptr;
    TextHookProjectSettingsView* textHookSection_ = nullptr;
    QWidget* textHookHeader_ = nullptr;
};

QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makePersonaDeletionView(const PersonaDeletionRequest& request, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject& project, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
