/*
 * Declares a sheet whose confirm() runs the restart and whose last failure can be read back
 * through errorKey(). The workspace and setup models are held by reference, so both must outlive
 * the sheet, while the request is kept by value.
 */
#pragma once
// The sheet that confirms restarting one running agent and turns a failed
// restart into one line of text.
#include "VelmarProjects/ProjectError.h"
#include "Velmarix/AgentPanes/views/ConfirmationSheet.h"
#include "Velmarix/Workspace/WorkspaceRequests.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

class AgentRestartView : public ConfirmationSheet {
public:
    AgentRestartView(AgentRestartRequest request, WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                     QWidget* parent = nullptr);
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    static std::string restartErrorKey(const VelmarProjects::ProjectError& error);

protected:
    void confirm() override;

private:
    AgentRestartRequest request_;
    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;
    // Empty until a restart fails, and emptied again at the start of the next try.
    std::optional<std::string> errorKey_;
};

QDialog* makeAgentRestartView(const AgentRestartRequest& request, WorkspaceModel& workspace,
                              VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
