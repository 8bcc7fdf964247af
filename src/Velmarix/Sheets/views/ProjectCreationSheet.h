#pragma once
// The new-project sheet the main window presents while the workspace
// model's `projectCreationPresented` is set: a project from a folder, or
// from a git clone into a new folder. It closes itself and clears the flag.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Velmarix/Sheets/ProjectCreationModel.h"

namespace Velmarix {

class WorkspaceModel;

struct ProjectCreationSheetOptions {
    // The application's creation-task registry; default: run at once.
    StartCreationTask startTask;
    BackgroundRunner background;  // default: a thread per call
    std::shared_ptr<VelmarRuntime::GitCloning> cloner;
    std::shared_ptr<VelmarRuntime::GitRemoteBranchListing> branchReader;
    // Asks for a folder (folders only); default: Qt's directory dialog.
    std::function<void(std::function<void(std::optional<std::string>)>)> chooseFolder;
};

class ProjectCreationView : public QDialog {
public:
    ProjectCreationView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                        VelmarPlatform::Executor& main, ProjectCreationSheetOptions options, QWidget* parent = nullptr);
    ~ProjectCreationView() override;
    ProjectCreationModel& model() const { return *model_; }
    void chooseDirectory(bool forClone);

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;

private:
    void refresh();
    void close(bool accepted);

    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;
    ProjectCreationSheetOptions options_;
    std::shared_ptr<ProjectCreationModel> model_;
    std::vector<VelmarPlatform::Connection> connections_;
    struct Widgets;
    std::unique_ptr<Widgets> w_;
    bool closing_ = false;
};

class ProjectCreationTasks;
// The application's creation-task registry as the sheet's task starter.
StartCreationTask startRegisteredCreationTask(ProjectCreationTasks& registry);

QDialog* makeProjectCreationSheet(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                  VelmarPlatform::Executor& main, ProjectCreationSheetOptions options, QWidget* parent);
// The main window's sheet, with the application's defaults.
QDialog* makeProjectCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace, QWidget* parent);

}  // namespace Velmarix
