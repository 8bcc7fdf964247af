#pragma once
// The sheet that confirms ending one session of a project: an agent, a
// terminal or a persona's session (whose persona stays).
#include "Velmarix/AgentPanes/views/ConfirmationSheet.h"
#include "Velmarix/Workspace/views/MainWindowPageContext.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

class ResourceTerminationView : public ConfirmationSheet {
public:
    ResourceTerminationView(ResourceTerminationRequest request, WorkspaceModel& workspace,
                            VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr);
    bool failed() const { return failed_; }

protected:
    void confirm() override;

private:
    ResourceTerminationRequest request_;
    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;
    bool failed_ = false;
};

QDialog* makeResourceTerminationView(const ResourceTerminationRequest& request, WorkspaceModel& workspace,
                                     VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
