/*
 * Turns the overview's callback calls into blocking ones that return a Result. A worker's call is
 * posted to the main executor, the overview answers through a callback, and the worker wakes with
 * the value or a ControlFailure. Live names, background delivery and its cleanup skip that path
 * and use the tmux sessions on the calling thread. A launch has one more step between: the
 * overview is given a check that ties the task to the new session.
 */
#pragma once
// The control host's workspace over the real project overview and launcher,
// doing what the workspace model's callbacks do: the projects as the
// overview gives them to the control plane, live names from tmux, and a
// start that checks the reserved worker and reserves its task in the ledger
// before the agent program runs. Host workers call it; the work runs on the
// main executor, which the test keeps turning.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Velmarix/ControlHost/MCPControlHost.h"
#include "Velmarix/Overview/ProjectOverviewModel.h"
#include "VelmarControl/ControlLedger.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarRuntime/TmuxProjectSessions.h"

namespace Velmarix::testing {

// Keeps the main executor and the onboarding model by reference, so both must outlive it. The
// calls that go through onMain must come from a thread other than the one turning the executor:
// that thread would wait for work it has to run itself.
class LaunchAdapter : public MCPControlWorkspace {
public:
    LaunchAdapter(VelmarPlatform::Executor& main, std::shared_ptr<ProjectOverviewModel> overview,
                  std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions,
                  const VelmarOnboarding::OnboardingModel& setup, std::shared_ptr<VelmarControl::ControlLedger> ledger)
        : main_(main), overview_(std::move(overview)), sessions_(std::move(sessions)), setup_(setup),
          ledger_(std::move(ledger)) {}

    bool ready() override { return true; }

    Result<std::vector<VelmarCore::VelmarProject>> inventory() override {
        return onMain<std::vector<VelmarCore::VelmarProject>>([this](auto done) {
            overview_->controlProjects([done](ProjectOverviewModel::Result<std::vector<VelmarCore::VelmarProject>> got) {
                if (got) return done(std::move(*got));
                done(std::unexpected(VelmarControl::ControlFailure("unavailable", "The projects could not be read")));
            });
        });
    }
    Result<std::set<std::string>> active(const VelmarCore::VelmarProject& project) override {
        auto live = sessions_->active(project);
        // A failed read stays a failure; an empty set would say that no agent of the project is
        // running.
        if (!live) return std::unexpected(VelmarControl::ControlFailure("unavailable", "tmux could not be read"));
        return *live;
    }
    Result<VelmarCore::AgentSession> launch(const VelmarCore::VelmarProject& project,
                                            const std::optional<std::string>& harnessID,
                                            const VelmarCore::AgentControlProvenance& provenance,
                                            const std::string& instructions,
                                            const std::optional<std::string>& name) override {
        std::optional<VelmarCore::AgentLaunchConfiguration> configuration;
        if (harnessID) configuration = VelmarCore::AgentLaunchConfiguration(*harnessID, std::nullopt);
        // Handed to the overview along with the launch. It holds its own copy of the provenance to
        // compare with the session it is given, and an error from it is a LaunchControlError
        // rather than a ControlFailure.
        auto reserved = [this, provenance](const VelmarCore::AgentSession& session) -> VelmarProjects::ProjectResult<> {
            // Accepts just a plain agent: no persona, no terminal, and the very provenance of this
            // launch with a task in it. The order counts, as the provenance is tested for presence
            // before it is compared. A launch without a task id ends here as "invalid_resource"
            // and the ledger is not touched, so the dereference below always has a value.
            if (session.personaID() || session.isTerminal() || !session.controlProvenance() ||
                !(*session.controlProvenance() == provenance) || !provenance.taskID)
                return std::unexpected(VelmarRuntime::LaunchControlError{"invalid_resource", "Invalid reserved worker"});
            auto stored = ledger_->reserveTask(*provenance.taskID, session.id());
            if (!stored) {
                // The ledger's error goes through safeError, and its code and message are then
                // carried over into the error type this callback must return.
                auto error = MCPControlHost::safeError(stored.error());
                return std::unexpected(VelmarRuntime::LaunchControlError{error.code, error.message});
            }
            return {};
        };
        return onMain<VelmarCore::AgentSession>([&, reserved](auto done) {
            overview_->start(
                project, setup_, configuration,
                [done](std::optional<VelmarCore::AgentSession> session) {
                    if (session) return done(std::move(*session));
                    // No session means the launch failed. The callback gets no reason, so the
                    // message is fixed and points to the diagnosis.
                    done(std::unexpected(VelmarControl::ControlFailure(
                        "launch_failed", "The agent could not start. Check Velmarix's start diagnosis.")));
                },
                provenance, instructions, name, reserved);
        });
    }
    Result<void> restart(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) override {
        // The bool just marks success: finish is called with true or with an error, never with
        // false. Below, the error is passed on and the value dropped.
        auto done = onMain<bool>([&](auto finish) {
            overview_->restart(project, session, setup_, std::nullopt, [finish](ProjectOverviewModel::Result<> r) {
                if (r) return finish(true);
                finish(std::unexpected(VelmarControl::ControlFailure("unavailable", "The agent could not restart")));
            });
        });
        if (!done) return std::unexpected(done.error());
        return {};
    }
    Result<void> terminate(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) override {
        auto done = onMain<bool>([&](auto finish) {
            overview_->terminate(project.id(), session.id(), [finish](ProjectOverviewModel::Result<> r) {
                if (r) return finish(true);
                finish(std::unexpected(VelmarControl::ControlFailure("unavailable", "The resource is unavailable")));
            });
        });
        if (!done) return std::unexpected(done.error());
        return {};
    }
    VelmarControl::JSONObject workspace(const VelmarCore::UUID&) override { return {}; }
    Result<std::set<VelmarCore::UUID>> backgroundDelivery(const VelmarCore::VelmarProject& project,
                                                          const VelmarCore::AgentSession& session,
                                                          const std::optional<std::string>& endpoint,
                                                          const std::vector<VelmarControl::ControlBackgroundEvent>& events) override {
        auto delivered = sessions_->deliverBackground(project, session, endpoint, events);
        if (!delivered) return std::unexpected(VelmarControl::ControlFailure("unavailable", "Delivery failed"));
        return *delivered;
    }
    void backgroundCleanup(const std::set<VelmarCore::UUID>& pendingEventIDs) override {
        sessions_->cleanupBackgroundDelivery(pendingEventIDs);
    }

private:
    // Posts `start` to the main executor and waits for the answer it hands to `done`.
    template <typename T, typename Start>
    Result<T> onMain(Start start) {
        // One answer, shared by the waiting worker and the posted work. Shared ownership keeps it
        // alive for whichever finishes last, so an answer that comes after the worker gave up
        // still has a place to go.
        struct Slot {
            std::mutex mutex;
            std::condition_variable changed;
            std::optional<Result<T>> value;
        };
        auto slot = std::make_shared<Slot>();
        main_.post([slot, start]() mutable {
            start([slot](Result<T> value) {
                std::lock_guard lock(slot->mutex);
                // Stored under the lock before the notification, so the woken worker finds the
                // value in place.
                slot->value = std::move(value);
                slot->changed.notify_all();
            });
        });
        std::unique_lock lock(slot->mutex);
        // The condition covers an answer that came before the wait began, as well as a wake-up
        // without one. After 60 s the worker reports "unavailable", but the posted work is not
        // cancelled: a restart reported as failed this way may still take place.
        if (!slot->changed.wait_for(lock, std::chrono::seconds(60), [&] { return slot->value.has_value(); }))
            return std::unexpected(VelmarControl::ControlFailure("unavailable", "The app closed"));
        return std::move(*slot->value);
    }

    VelmarPlatform::Executor& main_;
    std::shared_ptr<ProjectOverviewModel> overview_;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions_;
    const VelmarOnboarding::OnboardingModel& setup_;
    std::shared_ptr<VelmarControl::ControlLedger> ledger_;
};

}  // namespace Velmarix::testing
