/*
 * Builds the two git widgets from the workspace: the history tab and the modal branch dialog. Both
 * reach back into the workspace through lambdas that hold it by reference, to close the tab or to
 * report a switched project. The workspace must therefore outlive both widgets.
 */
#include "Velmarix/Git/views/GitViews.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Git/views/GitHistoryView.h"
#include "Velmarix/Git/views/ProjectBranchSettingsView.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

QWidget* makeGitHistoryView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new GitHistoryView(workspace.gitHistory(), setup, [&workspace] { workspace.closeSelectedTab(); }, parent);
}

namespace {

// The branch model lives as long as its window.
class ProjectBranchDialog final : public QDialog {
public:
    ProjectBranchDialog(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                        const VelmarCore::VelmarProject& project, QWidget* parent)
        : QDialog(parent),
          model_({&workspace.mainExecutor(), {}, nullptr, workspace.restorationSessions()}) {
        setObjectName("projectBranchDialog");
        setPlainWindowTitle(this, QString::fromStdString(setup.text("project.branch.title", project.name())));
        setModal(true);
        applyDarkScheme(this);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 18, 20, 16);
        section_ = new ProjectBranchSettingsView(setup, model_, project, false,
                                                 [&workspace](const VelmarCore::VelmarProject& switched) {
                                                     workspace.projectBranchChanged(switched);
                                                 },
                                                 this);
        column->addWidget(section_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
        // The Close button has the reject role, so its click arrives here as rejected, the same
        // way out as Escape.
        QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addWidget(buttons);
        // Measured after the section and the buttons are in the layout, so the height covers both;
        // the width starts at 520 whatever the hint says.
        resize(520, sizeHint().height());
        // Loading starts last, when the section that was given the model is already built.
        model_.load(project.rootPath());
    }

private:
    ProjectBranchModel model_;
    ProjectBranchSettingsView* section_ = nullptr;
};

}  // namespace

QDialog* makeProjectBranchDialog(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 const VelmarCore::VelmarProject& project, QWidget* parent) {
    // Returned without being shown, so the caller has to open it. A given parent deletes it with
    // its other children; with a null parent the caller must.
    return new ProjectBranchDialog(setup, workspace, project, parent);
}

}  // namespace Velmarix
