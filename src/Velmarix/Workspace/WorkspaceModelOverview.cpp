// The overview's targets and what activating one opens; persona activation
// and the restart and deletion requests.
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarTerminal::TerminalWorkspaceTab;

// ---- targets -------------------------------------------------------------------------------------

std::vector<OverviewSelection> WorkspaceModel::overviewTargets() const {
    // Asked on every key in the overview: nothing of thousands of projects
    // is copied.
    std::vector<OverviewSelection> targets;
    // Each project gives its own target first, then its sessions and personas in the order the
    // visitor reports them, then one target per tool. A project with two sessions and one persona
    // thus yields four targets before its tools.
    for (const auto* project : filteredProjectPointers()) {
        const UUID id = project->id();
        targets.push_back(OverviewSelection::project(id));
        // The visitor gets a session or a persona. A session wins when there is one, and the
        // persona is read only when the session pointer is null, so one of the two must be set.
        visitOverviewResources(*project, [&](const AgentSession* session, const VelmarCore::Persona* persona) {
            targets.push_back(session ? OverviewSelection::session(id, session->id()) : OverviewSelection::persona(id, persona->id()));
        });
        for (const auto tool : OverviewProjectTools::allCases()) targets.push_back(OverviewSelection::tool(id, tool));
    }
    return targets;
}

// Resolves the target by project ID against the filtered list, then dispatches on its kind. A
// project that the filter no longer shows leaves everything untouched, selection and search focus
// included.
void WorkspaceModel::activateOverview(const OverviewSelection& target, const VelmarOnboarding::OnboardingModel* setup) {
    std::optional<VelmarProject> found;
    for (auto& project : filteredProjects())
        if (project.id() == target.projectID()) {
            found = std::move(project);
            break;
        }
    if (!found) return;
    const VelmarProject project = *found;
    setProjectSearchFocused(false);
    setOverviewSelection(target);

    if (target.kind() == OverviewSelection::Case::tool) {
        switch (*target.projectTool()) {
            case OverviewProjectTool::files:
                openEditor(project, std::nullopt, true);
                deps_.editor->sidebarVisible.set(true);
                // A fresh UUID makes every request differ from the last, so asking for the files
                // again while the tree is already shown still changes the value.
                deps_.editor->treeFocus.set(UUID::random());
                break;
            case OverviewProjectTool::notes: openNotes(project, true); break;
            case OverviewProjectTool::git: openGit(project, true); break;
            case OverviewProjectTool::editor: openEditor(project, std::nullopt, true); break;
            case OverviewProjectTool::applets:
            case OverviewProjectTool::manage:
            case OverviewProjectTool::add:
                // These three tools are not opened here. The activation is published with the
                // target and a new UUID, so activating the same tool twice gives two distinct
                // values.
                setOverviewToolActivation(OverviewToolActivation{target, UUID::random()});
                break;
        }
        return;
    }
    // The tools have returned by now, so they still open for an unavailable project; its sessions,
    // its personas and the project itself do not.
    if (deps_.overview->unavailable().contains(project.id())) return;
    switch (target.kind()) {
        case OverviewSelection::Case::project: openProject(project); return;
        case OverviewSelection::Case::session: {
            // The session is looked up again by ID, since the target may be older than the list.
            // If it is gone, nothing opens, though the selection has already moved.
            std::optional<AgentSession> live;
            for (const auto& s : overviewSessions(project))
                if (s.id() == *target.itemID()) live = s;
            if (!live) return;
            // A session that belongs to a persona goes through persona activation when the setup
            // model is at hand; otherwise its terminal is opened directly.
            if (const auto persona = project.persona(*live); persona && setup) {
                activatePersona(*persona, project, *setup, std::nullopt);
                return;
            }
            deps_.terminals->open(project, *live, false);
            return;
        }
        case OverviewSelection::Case::persona: {
            // The null test must come first, because the scan state is read through the same
            // pointer. A persona already being activated is not started again.
            if (!setup || setup->isScanning.get() || deps_.overview->activatingPersonas().contains(*target.itemID()))
                return;
            for (const auto& persona : project.personas)
                if (persona.id() == *target.itemID()) {
                    activatePersona(persona, project, *setup, std::nullopt);
                    return;
                }
            return;
        }
        // Tools were handled above; the case is listed so that the switch covers each kind.
        case OverviewSelection::Case::tool: return;
    }
}

// With `select` false the history is loaded and its tab made available in the background, while
// the selected tab, the search focus and the navigation revision stay as they are.
void WorkspaceModel::openGit(const VelmarProject& project, bool select) {
    if (select) {
        raiseNavigationRevision();
        setProjectSearchFocused(false);
    }
    gitHistory_.open(project);
    deps_.terminals->setGitTabAvailable(true);
    if (select) deps_.terminals->selectTab(TerminalWorkspaceTab::git);
}

// The stamp must equal the present one, so navigation that changed it in the meantime refuses the
// hook, as do a closed window, a quit under way and an open sheet.
bool WorkspaceModel::acceptsTextHookNavigation(const WorkspaceNavigationStamp& stamp) const {
    return !workspaceWindowClosed_ && !preparingToQuit_ && !workspaceSheetPresented() && navigationStamp() == stamp;
}

// ---- personas ------------------------------------------------------------------------------------------

void WorkspaceModel::activatePersona(const VelmarCore::Persona& persona, const VelmarProject& project,
                                     const VelmarOnboarding::OnboardingModel& setup, std::optional<bool> assistantMode) {
    auto& overview = *deps_.overview;
    // Without a mode the caller wants plain activation and this block is skipped. With one, a live
    // session in the other mode raises a switch request instead: a running session with
    // isAssistant() false and a mode of true stops here, while a mode of false goes on to
    // activation.
    if (assistantMode) {
        for (const auto& s : project.sessions) {
            if (s.personaID() != persona.id()) continue;
            const auto live = overview.active().find(project.id());
            if (live != overview.active().end() && live->second.contains(s.tmuxName()) && s.isAssistant() != *assistantMode) {
                setAssistantSwitch(AssistantPresentationRequest{project, s, *assistantMode});
                return;
            }
            // Only the persona's first session is examined; if it is not live or already has the
            // wanted mode, normal activation follows.
            break;
        }
    }
    if (overview.activatingPersonas().contains(persona.id()) || overview.deletingPersonas().contains(persona.id())) return;
    raiseNavigationRevision();
    // Taken after the raise, so that this activation's own raise does not count as a change when
    // the callback compares stamps.
    const auto stamp = navigationStamp();
    // The callback holds the model alive until the activation reports back. This needs the model
    // to be owned by a shared_ptr; otherwise shared_from_this() throws.
    auto keep = shared_from_this();
    const UUID projectID = project.id();
    overview.activate(persona, project, setup, assistantMode,
                      [keep, stamp, projectID](std::optional<VelmarProjects::PersonaActivationResult> result) {
                          auto& m = *keep;
                          // The result may arrive after the user has moved on. The persona's
                          // session is then not brought to the front, although the activation
                          // itself has taken place.
                          if (!result || m.workspaceWindowClosed_ || m.preparingToQuit_ || m.navigationStamp() != stamp ||
                              m.workspaceSheetPresented())
                              return;
                          // Looked up again by ID, because the project passed in may have changed
                          // or been deleted during the activation.
                          const auto* current = m.deps_.overview->project(projectID);
                          if (!current) return;
                          // A copy, so that the project stays intact even if the calls below
                          // change the overview's data.
                          const VelmarProject project = *current;
                          const auto& active = m.deps_.overview->active();
                          const auto live = active.find(projectID);
                          // The terminals learn the project's live session names before the
                          // session is opened; a project without an entry counts as having none.
                          m.deps_.terminals->refresh(project, live == active.end() ? std::set<std::string>{} : live->second,
                                                     std::nullopt);
                          if (result->session.isAssistant())
                              m.openAssistant(project, result->session, true);
                          else
                              m.deps_.terminals->open(project, result->session, result->started);
                      });
}

// ---- requests --------------------------------------------------------------------------------------------

bool WorkspaceModel::requestAgentRestart(const UUID& projectID, const UUID& sessionID) {
    auto& overview = *deps_.overview;
    // Raises a request and restarts nothing itself; true means the request was raised. A session
    // already restarting is refused, so it cannot be asked for twice.
    if (deps_.palette->busy() || overview.unavailable().contains(projectID) || overview.restarting().contains(sessionID))
        return false;
    const auto* project = overview.project(projectID);
    if (!project) return false;
    const AgentSession* session = nullptr;
    for (const auto& s : project->sessions)
        if (s.id() == sessionID) session = &s;
    if (!session || session->kind() == VelmarCore::ProjectSessionKind::terminal) return false;
    // Only a live session qualifies: its tmux name must be in the project's active set, and a
    // project without an entry has no live sessions.
    const auto live = overview.active().find(projectID);
    if (live == overview.active().end() || !live->second.contains(session->tmuxName())) return false;
    // Reached once every check has passed, so a refused request leaves the palette open.
    if (deps_.palette->presented()) deps_.palette->dismiss();
    setRestartingAgent(AgentRestartRequest{*project, *session});
    return true;
}

// Works like requestAgentRestart: it checks, dismisses the palette and raises a request that
// deletePersona can later carry out.
bool WorkspaceModel::requestPersonaDeletion(const UUID& projectID, const UUID& personaID) {
    auto& overview = *deps_.overview;
    if (deps_.palette->busy() || overview.activatingPersonas().contains(personaID) ||
        overview.deletingPersonas().contains(personaID))
        return false;
    const auto* project = overview.project(projectID);
    if (!project) return false;
    const VelmarCore::Persona* persona = nullptr;
    for (const auto& p : project->personas)
        if (p.id() == personaID) persona = &p;
    if (!persona) return false;
    // One restarting session of the persona is enough to refuse, as the deletion would collide
    // with that restart.
    for (const auto& s : project->sessions)
        if (s.personaID() == personaID && overview.restarting().contains(s.id())) return false;
    if (deps_.palette->presented()) deps_.palette->dismiss();
    setDeletingPersona(PersonaDeletionRequest{*project, *persona});
    return true;
}

void WorkspaceModel::deletePersona(const PersonaDeletionRequest& request,
                                   std::function<void(ProjectOverviewModel::Result<>)> done) {
    const UUID projectID = request.project.id();
    const UUID personaID = request.persona.id();
    // The session IDs are collected before the deletion starts, because the project may no longer
    // list them when the callback needs them. An unknown project leaves the list empty, and the
    // deletion is still asked for.
    std::vector<UUID> sessions;
    if (const auto* project = deps_.overview->project(projectID))
        for (const auto& s : project->sessions)
            if (s.personaID() == personaID) sessions.push_back(s.id());
    auto keep = shared_from_this();
    deps_.overview->deletePersona(projectID, personaID,
                                  [keep, projectID, personaID, sessions, done](ProjectOverviewModel::Result<> result) {
                                      auto& m = *keep;
                                      // On failure the terminals and the selection stay as they
                                      // were and the caller just gets the error.
                                      if (!result) {
                                          if (done) done(result);
                                          return;
                                      }
                                      for (const auto& id : sessions) m.deps_.terminals->sessionTerminated(id);
                                      // Read afresh, so the terminals receive the project as it
                                      // stands after the deletion.
                                      if (const auto* current = m.deps_.overview->project(projectID))
                                          m.deps_.terminals->updateProjectMetadata(*current);
                                      const auto& selection = m.overviewSelection_;
                                      // A selection on the deleted persona or on one of its
                                      // sessions would point at nothing, so it falls back to the
                                      // project. Other selections are kept.
                                      if (selection == OverviewSelection::persona(projectID, personaID)) {
                                          m.setOverviewSelection(OverviewSelection::project(projectID));
                                      } else {
                                          for (const auto& id : sessions)
                                              if (m.overviewSelection_ == OverviewSelection::session(projectID, id)) {
                                                  m.setOverviewSelection(OverviewSelection::project(projectID));
                                                  break;
                                              }
                                      }
                                      if (done) done(result);
                                  });
}

void WorkspaceModel::deleteProject(const VelmarProject& project, std::function<void(ProjectOverviewModel::Result<>)> done) {
    raiseNavigationRevision();
    auto keep = shared_from_this();
    const UUID id = project.id();
    deps_.overview->deleteProject(project, [keep, id, done](ProjectOverviewModel::Result<> result) {
        auto& m = *keep;
        if (!result) {
            if (done) done(result);
            return;
        }
        auto& terminals = *m.deps_.terminals;
        // Compares by ID, so a project whose other fields have changed still matches; an empty
        // optional does not.
        auto is = [&id](const std::optional<VelmarProject>& p) { return p && p->id() == id; };
        if (is(terminals.projectTabProject())) terminals.close(TerminalWorkspaceTab::project);
        if (is(terminals.soloProject())) terminals.close(TerminalWorkspaceTab::solo);
        // Each tab is tested on its own, since they can show different projects. The terminal tab
        // is closed before the model behind it.
        if (is(m.gitHistory_.project())) {
            terminals.close(TerminalWorkspaceTab::git);
            m.gitHistory_.close();
        }
        if (is(m.deps_.notes->project())) {
            terminals.close(TerminalWorkspaceTab::notes);
            m.deps_.notes->close();
        }
        if (is(m.deps_.editor->project())) {
            terminals.close(TerminalWorkspaceTab::editor);
            // Unlike the notes and the git history, the editor model is made inactive rather than
            // closed.
            m.deps_.editor->setActive(false);
        }
        // Here no project is left to fall back to, as deletePersona does, so the selection is
        // emptied.
        if (m.selectedOverviewProjectID() == id) m.setOverviewSelection(std::nullopt);
        if (done) done(result);
    });
}

}  // namespace Velmarix
