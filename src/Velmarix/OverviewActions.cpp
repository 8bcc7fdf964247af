/*
 * Carries out what the user picks in the overview: opening a project's tools, sessions and
 * personas, starting agents and terminals, and recording restart or deletion requests in the
 * workspace. A project is looked up again by id in the overview model where an older value could
 * have gone stale. Starts and activations finish in callbacks that hold the workspace weakly and
 * repeat that lookup, so a closed workspace or a removed project ends them quietly.
 */
#include "Velmarix/OverviewActions.h"

#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/WorkspaceModel.h"

namespace Velmarix::OverviewActions {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarTerminal::TerminalWorkspaceTab;

namespace {

// Returns a copy, so the caller's project stays valid even if a later call changes the overview's
// own list. An unknown id gives nullopt.
std::optional<VelmarProject> shownProject(WorkspaceModel& workspace, const UUID& id) {
    if (const auto* p = workspace.overview().project(id)) return *p;
    return std::nullopt;
}

// The names compare with AgentSession::tmuxName(), not with session ids. A project with no entry
// counts as having nothing live and yields an empty set.
std::set<std::string> liveNames(WorkspaceModel& workspace, const UUID& projectID) {
    const auto& active = workspace.overview().active();
    const auto it = active.find(projectID);
    return it == active.end() ? std::set<std::string>{} : it->second;
}

// A started session joins its project's panes when the project tab shows it.
void joinPanes(std::weak_ptr<WorkspaceModel> weak, const UUID& projectID, const std::optional<AgentSession>& session) {
    // Locking keeps the workspace alive for the rest of the call. An empty session leaves nothing
    // to join.
    auto workspace = weak.lock();
    if (!workspace || !session) return;
    // Uses the project as the overview holds it now; the value from when the start was requested
    // may predate the new session.
    if (auto project = shownProject(*workspace, projectID))
        workspace->terminals().refresh(*project, liveNames(*workspace, projectID));
}

}  // namespace

// With select false this loads the history and offers the git tab, but leaves the current tab, the
// search focus and the navigation revision alone.
void openGit(WorkspaceModel& workspace, const VelmarProject& project, bool select) {
    if (select) workspace.raiseNavigationRevision();
    workspace.gitHistory().open(project);
    // The tab is made available before selectTab below asks for it.
    workspace.terminals().setGitTabAvailable(true);
    if (select) {
        workspace.setProjectSearchFocused(false);
        workspace.terminals().selectTab(TerminalWorkspaceTab::git);
    }
}

// Opens the persona's session once activation reports back, unless the user has gone elsewhere in
// the meantime. Picking persona A and then B raises the revision twice, so A's late result no
// longer matches its stamp and only B's is opened.
void activatePersona(WorkspaceModel& workspace, const VelmarCore::Persona& persona, const VelmarProject& project,
                     VelmarOnboarding::OnboardingModel& setup, std::optional<bool> assistantMode) {
    auto& overview = workspace.overview();
    // Returning before the revision is raised matters: a second click on a persona that is still
    // activating must not outdate the stamp its first click is waiting on.
    if (overview.activatingPersonas().contains(persona.id()) || overview.deletingPersonas().contains(persona.id())) return;
    workspace.raiseNavigationRevision();
    // Taken after the raise; a stamp from before it would differ from the current one when the
    // callback runs, and the result would be dropped.
    const auto stamp = workspace.navigationStamp();
    std::weak_ptr<WorkspaceModel> weak = workspace.weak_from_this();
    overview.activate(persona, project, setup, assistantMode,
                      [weak, stamp, projectID = project.id()](std::optional<VelmarProjects::PersonaActivationResult> result) {
                          auto w = weak.lock();
                          // A mismatch only keeps the session from being brought to the front; it
                          // doesn't undo the activation.
                          if (!w || !result || !(w->navigationStamp() == stamp)) return;
                          auto current = shownProject(*w, projectID);
                          if (!current) return;
                          if (result->session.isAssistant())
                              w->openAssistant(*current, result->session, true);
                          else
                              w->terminals().open(*current, result->session, false);
                      });
}

void activateOverview(WorkspaceModel& workspace, const OverviewSelection& selection,
                      VelmarOnboarding::OnboardingModel* setup) {
    // If the project is gone, nothing changes, not even the stored selection.
    auto project = shownProject(workspace, selection.projectID());
    if (!project) return;
    workspace.setProjectSearchFocused(false);
    // Stored before the checks below, so an entry stays selected even when it can't be opened, for
    // instance because its project is unavailable.
    workspace.setOverviewSelection(selection);
    auto& overview = workspace.overview();
    switch (selection.kind()) {
        case OverviewSelection::Case::tool:
            // A selection of kind tool must carry a projectTool, and session and persona
            // selections an itemID; they are dereferenced without a test.
            switch (*selection.projectTool()) {
                case OverviewProjectTool::files:
                    workspace.openEditor(*project, std::nullopt, true);
                    break;
                case OverviewProjectTool::notes: workspace.openNotes(*project, true); break;
                case OverviewProjectTool::git: openGit(workspace, *project, true); break;
                case OverviewProjectTool::editor: workspace.openEditor(*project, std::nullopt, true); break;
                default: break;  // the menu tools open their menus themselves
            }
            return;
        case OverviewSelection::Case::project:
            // Projects, sessions and personas are refused while the project is unavailable; the
            // tools above don't make this check.
            if (overview.unavailable().contains(project->id())) return;
            workspace.openProject(*project);
            return;
        case OverviewSelection::Case::session: {
            if (overview.unavailable().contains(project->id())) return;
            // Searches the sessions the workspace reports for the overview, so one that has left
            // that list since it was drawn opens nothing.
            const auto running = workspace.overviewSessions(*project);
            const auto it = std::find_if(running.begin(), running.end(),
                                         [&](const AgentSession& s) { return s.id() == *selection.itemID(); });
            if (it == running.end()) return;
            // A persona's session goes through activatePersona and gets its guards against
            // repeated activation and deletion. Without setup that route is closed, and the
            // session opens directly in the terminals.
            if (auto persona = project->persona(*it); persona && setup) {
                activatePersona(workspace, *persona, *project, *setup, std::nullopt);
                return;
            }
            // The direct route has to raise the revision itself, so that a pending persona
            // activation doesn't open over this session.
            workspace.raiseNavigationRevision();
            workspace.terminals().open(*project, *it, false);
            return;
        }
        case OverviewSelection::Case::persona: {
            // Activation needs the onboarding model, and waits for no scan: while one runs, the
            // choice is ignored and must be made again.
            if (overview.unavailable().contains(project->id()) || !setup || setup->isScanning.get()) return;
            const auto it = std::find_if(project->personas.begin(), project->personas.end(),
                                         [&](const auto& p) { return p.id() == *selection.itemID(); });
            if (it != project->personas.end()) activatePersona(workspace, *it, *project, *setup, std::nullopt);
            return;
        }
    }
}

void startAgent(WorkspaceModel& workspace, const VelmarProject& project, VelmarOnboarding::OnboardingModel& setup) {
    // The callback keeps only a weak pointer and the project id, so a pending start neither
    // prolongs the workspace's life nor holds an old project.
    std::weak_ptr<WorkspaceModel> weak = workspace.weak_from_this();
    workspace.overview().start(project, setup, std::nullopt,
                               [weak, id = project.id()](std::optional<AgentSession> s) { joinPanes(weak, id, s); });
}

void startAgentInProject(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup) {
    const auto project = workspace.terminals().projectTabProject();
    if (!project) return;
    // The project tab may hold an older value, so the start uses the overview's current one, and
    // doesn't happen if the project has left the overview.
    if (auto current = shownProject(workspace, project->id())) startAgent(workspace, *current, setup);
}

void startTerminal(WorkspaceModel& workspace, const VelmarProject& project, VelmarOnboarding::OnboardingModel& setup,
                   bool) {
    std::weak_ptr<WorkspaceModel> weak = workspace.weak_from_this();
    workspace.overview().startTerminal(project, setup,
                                       [weak, id = project.id()](std::optional<AgentSession> s) { joinPanes(weak, id, s); });
}

// Returns true only when a restart request was stored; the restart itself isn't performed here.
// False leaves the workspace unchanged.
bool requestAgentRestart(WorkspaceModel& workspace, const UUID& projectID, const UUID& sessionID) {
    auto& overview = workspace.overview();
    if (workspace.palette().busy() || overview.unavailable().contains(projectID) || overview.restarting().contains(sessionID))
        return false;
    auto project = shownProject(workspace, projectID);
    if (!project) return false;
    const auto it = std::find_if(project->sessions.begin(), project->sessions.end(),
                                 [&](const AgentSession& s) { return s.id() == sessionID; });
    // Being listed in the project isn't enough: the session must also be an agent, not a terminal,
    // and its tmux name must be among the live ones.
    if (it == project->sessions.end() || it->isTerminal() || !liveNames(workspace, projectID).contains(it->tmuxName()))
        return false;
    workspace.setRestartingAgent(AgentRestartRequest{*project, *it});
    return true;
}

// Like requestAgentRestart, only stores a request and returns true if it did.
bool requestPersonaDeletion(WorkspaceModel& workspace, const UUID& projectID, const UUID& personaID) {
    auto& overview = workspace.overview();
    if (workspace.palette().busy() || overview.activatingPersonas().contains(personaID) ||
        overview.deletingPersonas().contains(personaID))
        return false;
    auto project = shownProject(workspace, projectID);
    if (!project) return false;
    // A persona can own several sessions, and one of them restarting is enough to refuse the
    // deletion.
    for (const auto& s : project->sessions)
        if (s.personaID() == personaID && overview.restarting().contains(s.id())) return false;
    const auto it = std::find_if(project->personas.begin(), project->personas.end(),
                                 [&](const auto& p) { return p.id() == personaID; });
    if (it == project->personas.end()) return false;
    workspace.setDeletingPersona(PersonaDeletionRequest{*project, *it});
    return true;
}

}  // namespace Velmarix::OverviewActions
