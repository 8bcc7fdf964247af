/*
 * Lets threads other than the main one read and change the workspace, whose models are worked on
 * the main thread. Calls that need the models there hand a piece of work to onMain, which posts it
 * to the main executor and blocks until the work calls done; session queries and background
 * deliveries run on the caller's own thread instead. The bridge has to be built on the main
 * thread, as its constructor marks that thread. It holds the models weakly, and close() ends the
 * waits, so an unanswered call comes back as a failure, false or an empty object.
 */
#include "Velmarix/Workspace/WorkspaceControlBridge.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VelmarControl/ControlTool.h"
#include "Velmarix/ControlHost/MCPControlArguments.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarControl::ControlFailure;
using VelmarControl::JSONValue;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// One thread is the main one: the bridge is made there.
thread_local bool onMainThread = false;

ControlFailure sessionFailure(const VelmarRuntime::SessionError& error) {
    return ControlFailure("unavailable", VelmarRuntime::describe(error));
}

}  // namespace

WorkspaceControlBridge::WorkspaceControlBridge(VelmarPlatform::Executor& main, std::weak_ptr<WorkspaceModel> workspace,
                                               std::weak_ptr<VelmarOnboarding::OnboardingModel> setup,
                                               std::function<bool()> canUse)
    : main_(main), workspace_(std::move(workspace)), setup_(std::move(setup)), canUse_(std::move(canUse)) {
    onMainThread = true;
}

WorkspaceControlBridge::~WorkspaceControlBridge() { close(); }

// Sets a flag and wakes nobody: a waiting call sees it at its next look, about 20 ms later at
// most. Work already posted is not withdrawn and may still run.
void WorkspaceControlBridge::close() { closed_ = true; }

ControlFailure WorkspaceControlBridge::appClosed() { return ControlFailure("unavailable", "The app closed"); }

// Runs the values through the argument check of the startAgent tool, so a launch through the
// bridge meets the same rules. Absent options leave their keys out, and the checked arguments
// themselves are dropped.
WorkspaceControlBridge::Result<void> WorkspaceControlBridge::checkLaunch(const std::optional<std::string>& harnessID,
                                                                        const std::string& instructions,
                                                                        const std::optional<std::string>& name) {
    VelmarControl::JSONObject values{{"instructions", JSONValue::string(instructions)}};
    if (harnessID) values.emplace("harnessID", JSONValue::string(*harnessID));
    if (name) values.emplace("name", JSONValue::string(*name));
    auto checked = MCPControlArguments::make(VelmarControl::ControlTool::startAgent, std::move(values));
    if (!checked) return std::unexpected(ControlFailure(checked.error()));
    return {};
}

// Runs work on the main thread and returns what it passes to done. Nullopt means that no answer
// came; it is kept apart from a failure, which travels inside T when T is a Result.
template <typename T>
std::optional<T> WorkspaceControlBridge::onMain(std::function<void(std::function<void(T)>)> work) {
    if (closed_) return std::nullopt;
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    // Shared with the callback, because the caller may give up and return while the work has yet
    // to answer.
    auto slot = std::make_shared<Slot>();
    auto finished = [slot](T value) {
        std::lock_guard lock(slot->mutex);
        // The first answer stands; a later call of done is dropped.
        if (slot->value) return;
        slot->value = std::move(value);
        slot->done.notify_all();
    };
    // Posting and waiting here would block the very thread that has to run the work.
    if (onMainThread) {
        // Asked on the main thread only for answers that need no wait.
        work(finished);
        // Locked after the work, not around it: done takes the same mutex, which is not recursive.
        // An answer that has not come by now gives nullopt.
        std::lock_guard lock(slot->mutex);
        return slot->value;
    }
    main_.post([work = std::move(work), finished] { work(finished); });
    std::unique_lock lock(slot->mutex);
    // Looks for a value before it looks at closed_, so an answer that is already in still counts.
    // The wait is cut into 20 ms pieces because close() does not notify.
    while (!slot->value) {
        if (closed_) return std::nullopt;
        slot->done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return slot->value;
}

bool WorkspaceControlBridge::ready() {
    auto answer = onMain<bool>([weak = workspace_, setupWeak = setup_, canUse = canUse_](std::function<void(bool)> done) {
        auto workspace = weak.lock();
        auto setup = setupWeak.lock();
        // canUse is asked last and on the main thread; an empty function counts as no.
        done(workspace && !workspace->preparingToQuit() && setup && setup->completed.get() && canUse && canUse());
    });
    return answer.value_or(false);
}

MCPControlWorkspace::Result<std::vector<VelmarProject>> WorkspaceControlBridge::inventory() {
    using R = Result<std::vector<VelmarProject>>;
    auto outcome = onMain<R>([weak = workspace_](std::function<void(R)> done) {
        auto workspace = weak.lock();
        if (!workspace) return done(std::unexpected(appClosed()));
        // The list may arrive after this work has returned, so the callback keeps its own copy of
        // done.
        workspace->overview().controlProjects([done](ProjectOverviewModel::Result<std::vector<VelmarProject>> projects) {
            if (projects) done(std::move(*projects));
            else done(std::unexpected(ControlFailure("unavailable", VelmarProjects::describe(projects.error()))));
        });
    });
    return outcome ? std::move(*outcome) : R(std::unexpected(appClosed()));
}

MCPControlWorkspace::Result<std::set<std::string>> WorkspaceControlBridge::active(const VelmarProject& project) {
    auto workspace = workspace_.lock();
    if (!workspace || !workspace->restorationSessions()) return std::unexpected(appClosed());
    auto sessions = workspace->restorationSessions();
    // Lets go of the model before the session query, so a slow answer does not keep it alive from
    // this thread.
    workspace.reset();
    auto live = sessions->active(project);
    if (!live) return std::unexpected(sessionFailure(live.error()));
    return *live;
}

MCPControlWorkspace::Result<AgentSession> WorkspaceControlBridge::launch(
    const VelmarProject& project, const std::optional<std::string>& harnessID,
    const VelmarCore::AgentControlProvenance& provenance, const std::string& instructions,
    const std::optional<std::string>& name) {
    // Refused before anything is reserved or launched.
    if (auto checked = checkLaunch(harnessID, instructions, name); !checked) return std::unexpected(checked.error());
    using R = Result<AgentSession>;
    // The arguments are copied into the work, since it can run after a closed bridge has sent the
    // caller back.
    auto outcome = onMain<R>([weak = workspace_, setupWeak = setup_, project, harnessID, provenance, instructions,
                              name](std::function<void(R)> done) {
        auto workspace = weak.lock();
        auto setup = setupWeak.lock();
        if (!workspace || !setup) return done(std::unexpected(appClosed()));
        workspace->launchForControl(project, harnessID, provenance, instructions, name, *setup, done);
    });
    return outcome ? std::move(*outcome) : R(std::unexpected(appClosed()));
}

MCPControlWorkspace::Result<void> WorkspaceControlBridge::restart(const VelmarProject& project,
                                                                 const AgentSession& session) {
    using R = Result<void>;
    auto outcome = onMain<R>([weak = workspace_, setupWeak = setup_, project, session](std::function<void(R)> done) {
        auto workspace = weak.lock();
        auto setup = setupWeak.lock();
        if (!workspace || !setup) return done(std::unexpected(appClosed()));
        workspace->overview().restart(project, session, *setup, std::nullopt,
                                      [done](ProjectOverviewModel::Result<> restarted) {
                                          // An empty Result<void> is success.
                                          if (restarted) done({});
                                          else
                                              done(std::unexpected(ControlFailure(
                                                  "unavailable", VelmarProjects::describe(restarted.error()))));
                                      });
    });
    return outcome ? std::move(*outcome) : R(std::unexpected(appClosed()));
}

MCPControlWorkspace::Result<void> WorkspaceControlBridge::terminate(const VelmarProject& project,
                                                                   const AgentSession& session) {
    using R = Result<void>;
    auto outcome = onMain<R>([weak = workspace_, projectID = project.id(), sessionID = session.id()](
                                 std::function<void(R)> done) {
        auto workspace = weak.lock();
        if (!workspace) return done(std::unexpected(appClosed()));
        workspace->endResourceSession(projectID, sessionID, done);
    });
    return outcome ? std::move(*outcome) : R(std::unexpected(appClosed()));
}

VelmarControl::JSONObject WorkspaceControlBridge::workspace(const UUID& projectID) {
    using R = VelmarControl::JSONObject;
    auto answer = onMain<R>([weak = workspace_, projectID](std::function<void(R)> done) {
        auto workspace = weak.lock();
        done(workspace ? workspace->controlWorkspace(projectID) : R{});
    });
    // A missing model and a missing answer both read as an empty object; the caller gets no
    // failure to handle.
    return answer.value_or(R{});
}

MCPControlWorkspace::Result<std::set<UUID>> WorkspaceControlBridge::backgroundDelivery(
    const VelmarProject& project, const AgentSession& session, const std::optional<std::string>& endpoint,
    const std::vector<VelmarControl::ControlBackgroundEvent>& events) {
    // Unlike in active(), a missing model or session manager is no failure here: nothing was
    // delivered, so the set is empty.
    auto workspace = workspace_.lock();
    if (!workspace || !workspace->restorationSessions()) return std::set<UUID>();
    auto sessions = workspace->restorationSessions();
    workspace.reset();
    auto delivered = sessions->deliverBackground(project, session, endpoint, events);
    if (!delivered) return std::unexpected(sessionFailure(delivered.error()));
    return *delivered;
}

// Without a model or session manager the call returns quietly, as it has no way to report a
// failure.
void WorkspaceControlBridge::backgroundCleanup(const std::set<UUID>& pendingEventIDs) {
    auto workspace = workspace_.lock();
    if (!workspace || !workspace->restorationSessions()) return;
    auto sessions = workspace->restorationSessions();
    workspace.reset();
    sessions->cleanupBackgroundDelivery(pendingEventIDs);
}

}  // namespace Velmarix
