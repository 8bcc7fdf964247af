// Authorization of one request, the checks around its effect, and the
// approval text the user sees.
#include <algorithm>

#include "Velmarix/ControlHost/MCPControlHost.h"
#include "Velmarix/ControlHost/MCPControlRelationships.h"

namespace Velmarix {

using VelmarControl::ControlCaller;
using VelmarControl::ControlFailure;
using VelmarControl::ControlOperation;
using VelmarControl::ControlRequest;
using VelmarControl::ControlRule;
using VelmarControl::ControlTool;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// The pointer leads into the given vector, so that vector must outlive it and stay unchanged. Null
// means the ID is not there.
const VelmarProject* findProject(const std::vector<VelmarProject>& projects, const UUID& id) {
    auto found = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id() == id; });
    return found == projects.end() ? nullptr : &*found;
}

// As with findProject, the result points into the project and is null when the session is absent.
const AgentSession* findSession(const VelmarProject& project, const UUID& id) {
    auto found = std::find_if(project.sessions.begin(), project.sessions.end(),
                              [&](const auto& s) { return s.id() == id; });
    return found == project.sessions.end() ? nullptr : &*found;
}

// Tools that act on a task and so aim at the task's project when the call names none. Messages are
// left out: a task linked to a message does not move its target.
bool defaultsToTaskProject(ControlTool tool) {
    switch (tool) {
    case ControlTool::getTask:
    case ControlTool::reportTaskResult:
    case ControlTool::updateTask:
    case ControlTool::cancelTask:
    case ControlTool::archiveTask:
    case ControlTool::restoreTask:
    case ControlTool::assignTask: return true;
    default: return false;
    }
}

// The Persona that had the session created, or empty when there is no session or it was not
// created through this control path.
std::optional<UUID> originPersona(const std::optional<AgentSession>& session) {
    if (!session || !session->controlProvenance()) return std::nullopt;
    return session->controlProvenance()->callerPersonaID;
}

}  // namespace

// Works out who is calling, what the call aims at and which rule applies, and returns these
// together for the effect to use. The settings are read several times on purpose, since they can
// change while the stores and the live sessions are being asked. validateEffect runs the whole
// sequence again before an effect.
MCPControlHost::Result<MCPControlContext> MCPControlHost::authorize(const ControlRequest& request,
                                                                    const MCPControlArguments& arguments,
                                                                    bool checkRequestExpiry) {
    // Prepared up front because the first steps and the final check must answer with the same
    // failures.
    const ControlFailure unavailable("unavailable", "Velmarix MCP is disabled or unavailable");
    const ControlFailure credentialGone("unauthorized", "This launch credential is no longer valid");
    const ControlFailure callerGone("unauthorized", "The caller is no longer a current agent in this project");
    auto deny = [](const char* message) { return std::unexpected(ControlFailure("denied", message)); };

    // 1. Availability.
    {
        if (!accepting() || !ready() || taskCancelled()) return std::unexpected(unavailable);
        auto view = settingsView();
        if (!view.loaded || view.errorKey || !view.value.enabled) return std::unexpected(unavailable);
        // Expiry is skipped for an approved request, as validateEffect passes false then. A
        // request that waited for the user past its expiry can thus still be carried out.
        if (checkRequestExpiry && !request.isValid(clock_())) return std::unexpected(unavailable);
    }
    // 2. Credential.
    auto authenticated = stores_.credentials->authenticate(request.authToken);
    // The reason given by the credential store is not passed on; the caller sees one fixed
    // failure.
    if (!authenticated) return std::unexpected(credentialGone);
    const ControlCaller caller = *authenticated;
    // 3. Inventory.
    auto projects = inventory();
    if (!projects) return std::unexpected(projects.error());
    // 4. Caller identity.
    const VelmarProject* project = findProject(*projects, caller.projectID);
    if (!project) return std::unexpected(callerGone);
    const AgentSession* session = findSession(*project, caller.sessionID);
    // The Persona is compared as an optional, so gaining, losing or changing one ends the match
    // with the credential.
    if (!session || session->isTerminal() || session->personaID() != caller.personaID) return std::unexpected(callerGone);
    // A session without its own harness follows the project's. If that default changes from claude
    // to codex, a caller authenticated as claude no longer matches.
    if (session->harnessID().value_or(project->harnessID()) != caller.harnessID) return std::unexpected(callerGone);
    if (caller.personaID && std::none_of(project->personas.begin(), project->personas.end(),
                                         [&](const auto& persona) { return persona.id() == *caller.personaID; }))
        return std::unexpected(callerGone);
    // 5. Liveness.
    auto live = active(*project);
    if (!live) return std::unexpected(live.error());
    // Being listed in the project is not enough; the caller's tmux session must also be running.
    if (!live->contains(session->tmuxName())) return std::unexpected(callerGone);

    auto targetProjectID = arguments.uuid("targetProjectID", false);
    auto targetAgentID = arguments.uuid("targetAgentID", false);
    auto taskID = arguments.uuid("taskID", false);
    auto replyID = arguments.uuid("replyToMessageID", false);
    // A missing key passes here as an empty optional. Only a malformed value fails, and afterwards
    // the outer results can be dereferenced freely.
    if (!targetProjectID || !targetAgentID || !taskID || !replyID) return std::unexpected(MCPControlArguments::invalid());

    // 6. Task.
    std::optional<VelmarControl::ControlTask> task;
    if (*taskID) {
        auto found = stores_.ledger->task(**taskID, caller);
        if (!found) return std::unexpected(found.error());
        if (!*found) return deny("This task is unavailable to the caller");
        task = **found;
        // This stops others from changing the instructions only; a title, status or result from
        // them passes this step.
        if (request.tool == ControlTool::updateTask && arguments.contains("instructions") && !task->owned(caller))
            return deny("Only a task's creator may change its instructions");
        if (request.tool == ControlTool::assignTask && !task->owned(caller))
            return deny("Only a task's creator may assign it");
        // A task without an assigned session compares unequal to any session ID, so nobody can
        // report on it.
        if (request.tool == ControlTool::reportTaskResult &&
            (task->projectID != caller.projectID || task->assignedSessionID != caller.sessionID))
            return deny("Only the assigned worker may report this task's result");
        if (request.tool == ControlTool::sendMessage || request.tool == ControlTool::forwardMessage) {
            auto permissions = settingsView().value;
            // Linking a task to a message requires that the caller may still read that task,
            // judged in the task's project and not in the message's target.
            if (permissions.rule(ControlTool::getTask, caller, task->projectID, std::nullopt) == ControlRule::deny)
                return deny("The message's task context is no longer permitted");
        }
    }
    // 7. Target project.
    UUID targetID = caller.projectID;
    // A named project wins, then the task's project, then the caller's. For a caller in P and a
    // task in Q, cancelTask with just the taskID aims at Q, while sendMessage with the same taskID
    // aims at P.
    if (*targetProjectID) targetID = **targetProjectID;
    else if (task && defaultsToTaskProject(request.tool)) targetID = task->projectID;
    const VelmarProject* target = findProject(*projects, targetID);
    if (!target)
        return std::unexpected(ControlFailure("unavailable", "The target project is unavailable"));
    // 8. Target agent.
    std::optional<AgentSession> targetSession;
    if (*targetAgentID) {
        const AgentSession* found = findSession(*target, **targetAgentID);
        // The agent is searched in the target project alone, so an agent elsewhere needs a
        // matching targetProjectID. Whether it is running is not tested here; changeAgent does
        // that for a restart.
        if (!found || found->isTerminal())
            return std::unexpected(ControlFailure("unavailable", "The target agent is unavailable"));
        targetSession = *found;
        if (VelmarControl::requiresCoordinator(request.tool) &&
            !settingsView().value.canControl(caller, target->id(), targetSession->personaID(),
                                             originPersona(targetSession)))
            return deny("The caller cannot control this agent");
    }
    // 9. Reply.
    if (request.tool == ControlTool::sendMessage && *replyID) {
        auto message = stores_.ledger->message(**replyID, caller);
        if (!message) return std::unexpected(message.error());
        // Both the project and the session must be those of the sender. A reply that names no
        // agent is refused as well, since there is then no session to compare.
        if (!*message || (*message)->sender.projectID != target->id() || !targetSession ||
            targetSession->id() != (*message)->sender.sessionID)
            return deny("A reply must address the original sender of a directly received message");
    }
    // 10. Rule, as the permissions stand before the last wait.
    auto ruleNow = [&](const VelmarControl::ControlPermissions& permissions) {
        // Only the permissions vary between the two calls; the inventory, target and task are
        // those loaded above.
        return MCPControlRelationships::rule(request.tool, permissions, caller, *session, *projects, *target,
                                             targetSession, task);
    };
    const ControlRule ruleBefore = ruleNow(settingsView().value);
    // 11. Credential still current.
    const bool current = stores_.credentials->isCurrent(caller, request.authToken);
    // 12. Final check, after that wait, against the state as it is now. A
    // change can land before the first look or between the two; the reason is
    // decided here alone, in the order the first look checks (availability,
    // credential, control, rule), so it never depends on which look saw it.
    const bool available = accepting() && ready() && !taskCancelled();
    auto view = settingsView();
    // Evaluated before the failures are sorted out below, so that availability and credential
    // problems are reported ahead of a denied rule.
    const ControlRule rule = ruleNow(view.value);
    if (!available || !view.loaded || view.errorKey || !view.value.enabled) return std::unexpected(unavailable);
    if (!current) return std::unexpected(credentialGone);
    // Control over the target is tested again with the newer settings, because the test in step 8
    // used an earlier view.
    if (VelmarControl::requiresCoordinator(request.tool) && targetSession &&
        !view.value.canControl(caller, target->id(), targetSession->personaID(), originPersona(targetSession)))
        return deny("The caller cannot control this agent");
    // A deny in either look refuses the request, even if the rule became more permissive between
    // them.
    if (ruleBefore == ControlRule::deny || rule == ControlRule::deny)
        return deny("This tool or project is not permitted for the caller");

    // The context carries the rule from the second look, which validateEffect compares with allow.
    MCPControlContext context{caller, *project, *session, *projects, *target, targetSession, task, rule};
    return context;
}

// Runs parsing and authorization again from the request and compares the outcome with the context
// the effect was prepared with. Effects call it right before they change something, because an
// approval or other work may have taken time since the first authorization.
MCPControlHost::Result<void> MCPControlHost::validateEffect(const MCPControlContext& context,
                                                           const ControlRequest& request, bool approved) {
    auto arguments = MCPControlArguments::make(request.tool, request.arguments);
    if (!arguments) return std::unexpected(arguments.error());
    auto fresh = authorize(request, *arguments, !approved);
    if (!fresh) return std::unexpected(fresh.error());
    const bool sameTarget = fresh->target.id() == context.target.id();
    // Two missing target sessions count as equal, one missing and one present do not, and two
    // present ones are compared by ID.
    const bool sameSession = fresh->targetSession.has_value() == context.targetSession.has_value() &&
                             (!fresh->targetSession || fresh->targetSession->id() == context.targetSession->id());
    // Without an approval the rule must still be allow, so a rule that has come to require
    // approval stops the effect. With one, any rule other than deny passes, and authorize has
    // already refused deny.
    if (!(fresh->caller == context.caller) || !sameTarget || !sameSession ||
        !(approved || fresh->rule == ControlRule::allow))
        return std::unexpected(ControlFailure("revoked", "Permission, approval requirement or launch identity changed"));
    return {};
}

// Looks for an operation this request has already created. An empty optional means the request is
// new; a match lets the caller reuse the earlier operation.
MCPControlHost::Result<std::optional<ControlOperation>> MCPControlHost::replay(const ControlRequest& request,
                                                                               const ControlCaller& caller,
                                                                               const MCPControlArguments& arguments) {
    auto key = arguments.string("idempotencyKey", false, 16000);
    if (!key) return std::unexpected(key.error());
    // With a key, the search covers this caller and tool, so a retry under a new request ID finds
    // the first attempt. Without one, only the same request ID does.
    auto found = *key ? stores_.operations->find(caller, request.tool, **key) : stores_.operations->get(request.id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<ControlOperation>();
    const auto& operation = **found;
    // A hit must come from the same session with the same tool and arguments. Reusing a key with a
    // changed message is a conflict and does not return the old operation.
    if (operation.caller.projectID != caller.projectID || operation.caller.sessionID != caller.sessionID ||
        operation.tool != request.tool || operation.arguments != request.arguments)
        return std::unexpected(
            ControlFailure("response_conflict", "This operation key was already used for different arguments"));
    return *found;
}

// Counts the running agents this Persona has had created, across the whole inventory and not just
// the target project. Sessions that have exited do not use up the quota.
MCPControlHost::Result<std::int64_t> MCPControlHost::checkQuota(const MCPControlContext& context) {
    if (!context.caller.personaID)
        return std::unexpected(ControlFailure("denied", "Only permitted Personas may create agents"));
    const UUID personaID = *context.caller.personaID;
    auto projects = inventory();
    if (!projects) return std::unexpected(projects.error());
    std::int64_t count = 0;
    for (const auto& project : *projects) {
        std::vector<const AgentSession*> candidates;
        for (const auto& session : project.sessions)
            if (!session.isTerminal() && session.controlProvenance() &&
                session.controlProvenance()->callerPersonaID == personaID)
                candidates.push_back(&session);
        // Projects without candidates are skipped before the live sessions are asked for.
        if (candidates.empty()) continue;
        auto live = active(project);
        // One unreadable project fails the whole count, since leaving it out could let the Persona
        // exceed its limit.
        if (!live) return std::unexpected(live.error());
        for (const auto* session : candidates)
            if (live->contains(session->tmuxName())) ++count;
    }
    VelmarControl::ControlPersonaPolicy policy;
    onMain([&] { policy = settings_.policy(personaID); });
    // The new agent must still fit, so the comparison is strict: with a limit of 3, a count of 2
    // is returned and a count of 3 is refused.
    if (count < policy.maxConcurrentAgents) return count;
    return std::unexpected(ControlFailure("agent_limit", "The Persona's concurrent agent limit has been reached"));
}

// Builds the approval entry from the operation, the arguments and the authorized context. It
// changes nothing in the stores.
MCPApprovalPresentation MCPControlHost::presentation(const ControlOperation& operation,
                                                     const MCPControlArguments& arguments,
                                                     const MCPControlContext& context) {
    // A failed read is treated like a missing key, so the entry is still built and just lacks that
    // line.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto read = arguments.string(key, false, 16000);
        return read ? *read : std::nullopt;
    };
    // One long text is shown, the first found of instructions, message and result, and it goes
    // last so the short lines stay on top.
    std::optional<std::string> detail = text("instructions");
    if (!detail) detail = text("message");
    if (!detail) detail = text("result");
    const std::string callerName = context.project.agentName(context.session);

    std::vector<std::string> lines;
    if (context.task) lines.push_back(context.task->title + " (" + context.task->id.uuidString() + ")");
    // An update without a status changes no status, so none is shown.
    if (operation.tool == ControlTool::reportTaskResult) lines.push_back(text("status").value_or("completed"));
    if (operation.tool == ControlTool::updateTask)
        if (auto status = text("status")) lines.push_back(*status);
    if (auto title = text("title")) lines.push_back(*title);
    // The requested name is shown behind the caller's: Scout starting Builder gives "Agent: Scout
    // · Builder".
    if (auto name = text("name")) lines.push_back("Agent: " + callerName + " \u00b7 " + *name);
    if (auto harness = text("harnessID")) lines.push_back("Harness: " + *harness);
    if (detail) lines.push_back(*detail);
    std::string summary;
    // The blank line goes between entries and not before the first, so a single entry stands alone
    // and no entries give an empty summary.
    for (std::size_t i = 0; i < lines.size(); ++i) summary += (i ? "\n\n" : "") + lines[i];

    MCPApprovalPresentation entry;
    entry.id = operation.id;
    entry.callerName = callerName;
    entry.callerProjectName = context.project.name();
    // Left unset when the call aims at a project and not at an agent.
    if (context.targetSession) entry.targetName = context.target.agentName(*context.targetSession);
    entry.targetProjectName = context.target.name();
    entry.action = operation.tool;
    entry.summary = summary;
    entry.expiresAt = operation.expiresAt;
    return entry;
}

}  // namespace Velmarix
