#pragma once
// The workspace as the control host sees it. The host calls from its
// worker threads; each call is handed to the main thread, where the
// workspace and onboarding models live, and waited for. Both models are
// held weakly: once either is gone the calls fail with "The app closed".
// start_agent data is checked by the host's one argument validator again
// here, at the door of the launcher, so nothing unchecked reaches it.
#include <atomic>
#include <functional>
#include <memory>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Executor.h"
#include "Velmarix/ControlHost/MCPControlWorkspace.h"

namespace Velmarix {

class WorkspaceModel;

class WorkspaceControlBridge : public MCPControlWorkspace, public std::enable_shared_from_this<WorkspaceControlBridge> {
public:
    WorkspaceControlBridge(VelmarPlatform::Executor& main, std::weak_ptr<WorkspaceModel> workspace,
                           std::weak_ptr<VelmarOnboarding::OnboardingModel> setup, std::function<bool()> canUse);
    ~WorkspaceControlBridge() override;

    bool ready() override;
    Result<std::vector<VelmarCore::VelmarProject>> inventory() override;
    Result<std::set<std::string>> active(const VelmarCore::VelmarProject& project) override;
    Result<VelmarCore::AgentSession> launch(const VelmarCore::VelmarProject& project,
                                            const std::optional<std::string>& harnessID,
                                            const VelmarCore::AgentControlProvenance& provenance,
                                            const std::string& instructions,
                                            const std::optional<std::string>& name) override;
    Result<void> restart(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) override;
    Result<void> terminate(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) override;
    VelmarControl::JSONObject workspace(const VelmarCore::UUID& projectID) override;
    Result<std::set<VelmarCore::UUID>> backgroundDelivery(
        const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session,
        const std::optional<std::string>& endpoint,
        const std::vector<VelmarControl::ControlBackgroundEvent>& events) override;
    void backgroundCleanup(const std::set<VelmarCore::UUID>& pendingEventIDs) override;

    // Ends every wait: calls still waiting fail with "The app closed".
    void close();

    static VelmarControl::ControlFailure appClosed();
    // The launch's data under the start_agent argument rules.
    static Result<void> checkLaunch(const std::optional<std::string>& harnessID, const std::string& instructions,
                                    const std::optional<std::string>& name);

private:
    // Runs `work` on the main thread and waits for the value it hands to
    // its completion; none when the bridge closed first. Nothing of the
    // waiting frame is shared with the work, so a late completion is safe.
    template <typename T>
    std::optional<T> onMain(std::function<void(std::function<void(T)>)> work);

    VelmarPlatform::Executor& main_;
    std::weak_ptr<WorkspaceModel> workspace_;
    std::weak_ptr<VelmarOnboarding::OnboardingModel> setup_;
    std::function<bool()> canUse_;
    std::atomic<bool> closed_{false};
};

}  // namespace Velmarix
