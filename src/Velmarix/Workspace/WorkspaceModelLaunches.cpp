// The workspace's navigation steps and the session launches: a completed
// start changes what the user sees only while nothing was navigated since
// it was asked for.
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarTerminal::TerminalWorkspaceTab;
using Destination = SessionLaunchContext::Destination;

namespace {

// Reduces an optional value to its optional id, so two values can be compared by identity. Two
// empty values are equal, and a refreshed copy with the same id does not count as a change.
template <typename T, typename Key>
std::optional<UUID> identity(const std::optional<T>& value, Key key) {
    if (!value) return std::nullopt;
    return key(*value);
}

}  // namespace

// ---- navigation steps ---------------------------------------------------------------------------

void WorkspaceModel::setProjectCreationPresented(bool shown) {
    // Setting the same value again must not raise the revision, because that would make a running
    // launch look outdated.
    if (shown == projectCreationPresented_) return;
    projectCreationPresented_ = shown;
    changed.emit("projectCreationPresented");
    raiseNavigationRevision();
}

void WorkspaceModel::setPersonaCreationProject(std::optional<VelmarProject> project) {
    auto id = [](const VelmarProject& p) { return p.id(); };
    // Decided before the assignment, which moves the argument away and replaces the old value.
    const bool moved = identity(project, id) != identity(personaCreationProject_, id);
    assign(personaCreationProject_, std::move(project), "personaCreationProject");
    if (moved) raiseNavigationRevision();
}

// Distinguishes three cases by project id: the same project only refreshes the copy, an empty
// value closes the sheet, and a new id opens it with a launch context of its own. Only the last
// two count as navigation.
void WorkspaceModel::setAgentCreationProject(std::optional<VelmarProject> project) {
    auto id = [](const VelmarProject& p) { return p.id(); };
    const auto oldID = identity(agentCreationProject_, id);
    const auto newID = identity(project, id);
    if (oldID == newID) {
        // The same sheet: a fresher copy of its project only.
        assign(agentCreationProject_, std::move(project), "agentCreationProject");
        return;
    }
    // Taken before the revision goes up, because the closing branch must tell whether the pending
    // focus was valid up to this very step.
    const WorkspaceNavigationStamp before = navigationStamp();
    raiseNavigationRevision();
    assign(agentCreationProject_, std::move(project), "agentCreationProject");
    if (!newID) {
        // The sheet's own closing is no navigation away from its new session.
        if (configuredLaunchFocus_ && configuredLaunchFocus_->navigation == before)
            assign(configuredLaunchFocus_, std::optional(ConfiguredLaunchFocus{configuredLaunchFocus_->sessionID, navigationStamp()}),
                   "configuredLaunchFocus");
        else
            assign(configuredLaunchFocus_, std::optional<ConfiguredLaunchFocus>(), "configuredLaunchFocus");
        assign(agentCreationLaunch_, std::optional<SessionLaunchContext>(), "agentCreationLaunch");
        return;
    }
    assign(configuredLaunchFocus_, std::optional<ConfiguredLaunchFocus>(), "configuredLaunchFocus");
    // Built after the revision was raised, so opening the sheet does not outdate the launch it is
    // meant for. Asking for focus gives solo unless the project tab already shows this project.
    assign(agentCreationLaunch_, std::optional(launchContext(*newID, true)), "agentCreationLaunch");
}

void WorkspaceModel::setRestartingAgent(std::optional<AgentRestartRequest> request) {
    auto id = [](const AgentRestartRequest& r) { return r.session.id(); };
    // Compared by session id: a new request for the same session replaces the old one without
    // counting as navigation.
    const bool moved = identity(request, id) != identity(restartingAgent_, id);
    assign(restartingAgent_, std::move(request), "restartingAgent");
    if (moved) raiseNavigationRevision();
}

void WorkspaceModel::setDeletingPersona(std::optional<PersonaDeletionRequest> request) {
    auto id = [](const PersonaDeletionRequest& r) { return r.persona.id(); };
    // Compared by persona id, in the same way as the restart request.
    const bool moved = identity(request, id) != identity(deletingPersona_, id);
    assign(deletingPersona_, std::move(request), "deletingPersona");
    if (moved) raiseNavigationRevision();
}

void WorkspaceModel::setProjectQuery(std::string query) {
    // Each real change of the query counts as navigation, so a launch that finishes after the user
    // typed does not take over the view.
    if (query == projectQuery_) return;
    projectQuery_ = std::move(query);
    changed.emit("projectQuery");
    raiseNavigationRevision();
}

void WorkspaceModel::setOverviewSelection(std::optional<OverviewSelection> selection) {
    // Cleared before the equality test, so choosing the same card again still ends a workspace
    // jump. Callers that want a jump to last set it after the selection.
    setOverviewWorkspaceJump(std::nullopt);
    if (selection == overviewSelection_) return;
    overviewSelection_ = std::move(selection);
    changed.emit("overviewSelection");
    raiseNavigationRevision();
}

void WorkspaceModel::setOverviewWorkspaceJump(std::optional<UUID> id) {
    if (id == overviewWorkspaceJump_) return;
    overviewWorkspaceJump_ = std::move(id);
    changed.emit("overviewWorkspaceJump");
    raiseNavigationRevision();
}

bool WorkspaceModel::workspaceSheetPresented() const {
    // A supplied sheetPresented function replaces the focus service's answer entirely. With
    // neither, no sheet is reported.
    if (deps_.sheetPresented) return deps_.sheetPresented();
    return deps_.focus && deps_.focus->mainWindowSheetAttached();
}

// ---- launches ------------------------------------------------------------------------------------------

SessionLaunchContext WorkspaceModel::launchContext(const UUID& projectID, bool focus) const {
    const auto& terminals = *deps_.terminals;
    SessionLaunchContext context;
    // A project tab that already shows this project wins whatever focus says. Otherwise focus
    // decides between opening solo and staying in the background.
    if (terminals.isProject() && terminals.projectTabProject() && terminals.projectTabProject()->id() == projectID)
        context.destination = Destination::project;
    else
        context.destination = focus ? Destination::solo : Destination::background;
    context.navigation = navigationStamp();
    return context;
}

void WorkspaceModel::startAgent(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup) {
    // Raised before the context is built: the context must carry the new stamp, or finishLaunch
    // would always find the launch outdated. Launches asked for earlier do become outdated by
    // this.
    raiseNavigationRevision();
    const auto context = launchContext(project.id(), true);
    // The callback shares ownership, so the model stays alive for as long as the callback is held.
    auto keep = shared_from_this();
    const UUID projectID = project.id();
    deps_.overview->start(project, setup, std::nullopt, [keep, projectID, context](std::optional<AgentSession> session) {
        // An empty session leaves the workspace as it is.
        if (session) keep->finishLaunch(*session, projectID, context, false);
    });
}

void WorkspaceModel::startTerminal(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup,
                                   bool focus) {
    // The same order as in startAgent: raise first, then take the stamp. Here the caller chooses
    // whether the terminal may come to the front.
    raiseNavigationRevision();
    const auto context = launchContext(project.id(), focus);
    auto keep = shared_from_this();
    const UUID projectID = project.id();
    deps_.overview->startTerminal(project, setup, [keep, projectID, context](std::optional<AgentSession> session) {
        if (session) keep->finishLaunch(*session, projectID, context, false);
    });
}

void WorkspaceModel::finishLaunch(const AgentSession& session, const UUID& projectID,
                                  const SessionLaunchContext& context, bool configurationSheet) {
    // A launch may finish late, after the window was closed or while quitting; it then changes
    // nothing in the workspace.
    if (workspaceWindowClosed_ || preparingToQuit_) return;
    const auto* found = deps_.overview->project(projectID);
    if (!found) return;
    // Copied, so that the steps below do not depend on a pointer into the overview's projects.
    const VelmarProject project = *found;
    deps_.organization->reconcile(deps_.overview->projects());
    applyResourceOrder();

    // The configuration sheet that asked for this launch may still be open when it completes. It
    // is the one sheet that does not make the launch outdated; any other blocks the change of
    // view.
    const bool sheetOfThisProject =
        configurationSheet && agentCreationProject_ && agentCreationProject_->id() == projectID;
    const bool current = context.navigation == navigationStamp() && !deps_.palette->presented() &&
                         (!workspaceSheetPresented() || sheetOfThisProject);
    const auto& active = deps_.overview->active();
    const auto live = active.find(projectID);
    std::optional<UUID> focusing;
    if (context.destination == Destination::project && current) focusing = session.id();
    // Runs for outdated launches too, so that the terminals learn of the new session; focusing is
    // then empty and the view stays where the user went.
    deps_.terminals->refresh(project, live == active.end() ? std::set<std::string>{} : live->second, focusing);
    if (!current) return;
    if (context.destination == Destination::solo) deps_.terminals->open(project, session, false);
    // The stamp is read after the solo tab was opened, so it describes the state that
    // agentCreationDismissed will start from.
    if (sheetOfThisProject)
        assign(configuredLaunchFocus_, std::optional(ConfiguredLaunchFocus{session.id(), navigationStamp()}),
               "configuredLaunchFocus");
}

void WorkspaceModel::agentCreationDismissed() {
    // The focus is copied into the task because the member is cleared right after. The task holds
    // the model weakly, so waiting does not keep it alive, and the deadline is fixed once for all
    // polls.
    if (configuredLaunchFocus_) {
        const auto focus = *configuredLaunchFocus_;
        const double deadline = deps_.main->now() + configuredFocusWait;
        std::weak_ptr<WorkspaceModel> weak = weak_from_this();
        deps_.main->post([weak, focus, deadline] {
            if (auto self = weak.lock()) self->configuredFocusStep(focus, deadline);
        });
    }
    assign(configuredLaunchFocus_, std::optional<ConfiguredLaunchFocus>(), "configuredLaunchFocus");
}

// One poll of the wait for the sheet to go away. Every poll repeats all checks, since the user may
// have navigated, closed the window or opened the palette in between; any of these ends the wait
// silently.
void WorkspaceModel::configuredFocusStep(ConfiguredLaunchFocus focus, double deadline) {
    if (deps_.main->now() > deadline) return;
    if (navigationStamp() != focus.navigation || agentCreationProject_) return;
    if (workspaceWindowClosed_ || preparingToQuit_ || deps_.palette->presented()) return;
    auto& terminals = *deps_.terminals;
    // The keyboard goes to the new session only while its pane is the active one.
    if (terminals.activePaneID() != focus.sessionID) return;
    // The sheet is still attached, so the step schedules itself again with the same focus and
    // deadline instead of asking for focus now.
    if (workspaceSheetPresented()) {
        std::weak_ptr<WorkspaceModel> weak = weak_from_this();
        deps_.main->postAfter(configuredFocusPoll, [weak, focus, deadline] {
            if (auto self = weak.lock()) self->configuredFocusStep(focus, deadline);
        });
        return;
    }
    for (const auto& pane : terminals.panes())
        if (pane.id() == focus.sessionID) {
            pane.terminal->requestKeyboardFocus();
            return;
        }
}

}  // namespace Velmarix
