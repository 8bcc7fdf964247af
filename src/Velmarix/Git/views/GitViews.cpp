#include "Velmarix/Git/views/GitViews.h"

#include "Velmarix/Git/views/GitHistoryView.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

QWidget* makeGitHistoryView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new GitHistoryView(workspace.gitHistory(), setup, [&workspace] { workspace.closeSelectedTab(); }, parent);
}

}  // namespace Velmarix
