/*
 * Works out the rule that applies to one tool call by taking the configured rule and turning ask
 * into allow when caller and target stand in a recognised relationship. rule() reads the base
 * rule, tries the relationship tests in order and returns at the first that holds; otherwise the
 * base stands. The tests for task reports and for replies to a coordinator go through
 * coordinator(), which looks the persona session up in the given projects. Nothing is stored
 * between calls, so an answer is only as current as the permissions and projects passed in.
 */
#include "Velmarix/ControlHost/MCPControlRelationships.h"

#include <algorithm>

namespace Velmarix::MCPControlRelationships {

using VelmarControl::ControlCaller;
using VelmarControl::ControlRule;
using VelmarControl::ControlTool;

namespace {

// Only ask changes. Allow and deny pass through, so a relationship cannot by itself lift a deny.
ControlRule upgraded(ControlRule rule) { return rule == ControlRule::ask ? ControlRule::allow : rule; }

bool isOneOf(ControlTool tool, std::initializer_list<ControlTool> tools) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

// Test A: the target is a worker the caller's current session started.
bool ownWorker(const VelmarControl::ControlPermissions& permissions, const ControlCaller& caller,
               const VelmarCore::VelmarProject& target, const std::optional<VelmarCore::AgentSession>& targetSession) {
    // A session with a persona of its own does not count as a worker, even if this caller started
    // it.
    if (!targetSession || targetSession->isTerminal() || targetSession->personaID()) return false;
    const auto& provenance = targetSession->controlProvenance();
    if (!provenance || provenance->callerProjectID != caller.projectID ||
        provenance->callerSessionID != caller.sessionID)
        return false;
    // The persona must match as well as the session, so a caller without a persona fails here.
    if (!caller.personaID || *caller.personaID != provenance->callerPersonaID) return false;
    return permissions.canControl(caller, target.id(), std::nullopt, provenance->callerPersonaID);
}

// Test B: a worker reports a task its coordinator gave it.
bool reportsToCoordinator(const VelmarControl::ControlPermissions& permissions, const ControlCaller& caller,
                          const std::vector<VelmarCore::VelmarProject>& projects,
                          const std::optional<VelmarControl::ControlTask>& task) {
    if (caller.personaID || !task) return false;
    // Being in the same project is not enough: the task must be assigned to this very session.
    if (task->projectID != caller.projectID || task->assignedSessionID != caller.sessionID) return false;
    const auto& origin = task->origin;
    if (!origin.personaID) return false;
    auto found = coordinator(origin.projectID, *origin.personaID, origin.sessionID, projects);
    if (!found) return false;
    auto policy = permissions.personaPolicies.find(*origin.personaID);
    if (policy == permissions.personaPolicies.end() || !policy->second.coordinationEnabled) return false;
    // A coordinator in the worker's own project needs no further grant. If it sits in P1 and the
    // worker in P2, its policy must list P2.
    return found->projectID == caller.projectID || policy->second.allowedProjectIDs.contains(caller.projectID);
}

// Test C: a worker messages the persona session that started it. Answers the
// worker's own-project send rule when it holds.
std::optional<ControlRule> answersCoordinator(const VelmarControl::ControlPermissions& permissions,
                                              const ControlCaller& caller, const VelmarCore::AgentSession& session,
                                              const std::vector<VelmarCore::VelmarProject>& projects,
                                              const VelmarCore::VelmarProject& target,
                                              const std::optional<VelmarCore::AgentSession>& targetSession) {
    if (caller.personaID) return std::nullopt;
    const auto& provenance = session.controlProvenance();
    if (!provenance) return std::nullopt;
    auto found = coordinator(provenance->callerProjectID, provenance->callerPersonaID, provenance->callerSessionID,
                             projects);
    if (!found || target.id() != found->projectID) return std::nullopt;
    // The message must name the coordinator's exact session. One addressed to the project alone,
    // or to another session there, does not qualify.
    if (!targetSession || targetSession->id() != found->sessionID || targetSession->personaID() != found->personaID)
        return std::nullopt;
    // The link must still hold from the other side: the coordinator must be able to control the
    // worker's project and must not be denied sending to this worker.
    if (!permissions.canControl(*found, caller.projectID, std::nullopt, provenance->callerPersonaID))
        return std::nullopt;
    if (permissions.rule(ControlTool::sendMessage, *found, caller.projectID, caller.sessionID) == ControlRule::deny)
        return std::nullopt;
    // Looked up for the worker's own project, so a worker whose coordinator is in another project
    // is judged by its home rule. If that is ask, rule() turns it into allow.
    return permissions.rule(ControlTool::sendMessage, caller, caller.projectID, std::nullopt);
}

}  // namespace

// Returns a caller only while the project, persona and session all exist and the session still
// runs as that persona.
std::optional<ControlCaller> coordinator(const VelmarCore::UUID& projectID, const VelmarCore::UUID& personaID,
                                         const VelmarCore::UUID& sessionID,
                                         const std::vector<VelmarCore::VelmarProject>& projects) {
    auto project = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id() == projectID; });
    if (project == projects.end()) return std::nullopt;
    if (std::none_of(project->personas.begin(), project->personas.end(),
                     [&](const auto& persona) { return persona.id() == personaID; }))
        return std::nullopt;
    auto session = std::find_if(project->sessions.begin(), project->sessions.end(),
                                [&](const auto& s) { return s.id() == sessionID; });
    if (session == project->sessions.end()) return std::nullopt;
    if (session->isTerminal() || session->personaID() != personaID) return std::nullopt;
    // The last two values are made anew on each call, so results for the same session should be
    // compared by their IDs and not as a whole.
    return ControlCaller(project->id(), session->id(), personaID, session->harnessID().value_or(project->harnessID()),
                         VelmarCore::UUID::random(), VelmarCore::Date::now());
}

ControlRule rule(ControlTool tool, const VelmarControl::ControlPermissions& permissions, const ControlCaller& caller,
                 const VelmarCore::AgentSession& session, const std::vector<VelmarCore::VelmarProject>& projects,
                 const VelmarCore::VelmarProject& target, const std::optional<VelmarCore::AgentSession>& targetSession,
                 const std::optional<VelmarControl::ControlTask>& task) {
    const ControlRule base =
        permissions.rule(tool, caller, target.id(),
                         targetSession ? std::optional<VelmarCore::UUID>(targetSession->id()) : std::nullopt);
    // For sendMessage, failing this test is not final: the call moves on to the coordinator test
    // below.
    if (isOneOf(tool, {ControlTool::sendMessage, ControlTool::forwardMessage, ControlTool::assignTask,
                       ControlTool::restartAgent, ControlTool::stopAgent}) &&
        ownWorker(permissions, caller, target, targetSession))
        return upgraded(base);
    if (tool == ControlTool::reportTaskResult && reportsToCoordinator(permissions, caller, projects, task))
        return upgraded(base);
    if (tool == ControlTool::sendMessage)
        if (auto own = answersCoordinator(permissions, caller, session, projects, target, targetSession))
            return upgraded(*own);
    // These tools depend on access to the task, not on who started whom. Without a task the base
    // rule stands.
    if (isOneOf(tool, {ControlTool::updateTask, ControlTool::cancelTask, ControlTool::archiveTask,
                       ControlTool::restoreTask}) &&
        task && task->accessible(caller))
        return upgraded(base);
    // No task exists yet to test for access, so having a persona is what counts.
    if (tool == ControlTool::createTask && caller.personaID) return upgraded(base);
    return base;
}

}  // namespace Velmarix::MCPControlRelationships
