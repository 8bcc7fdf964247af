// The read-only tools, the status of an earlier request, and the background
// state that the read tools report and the host's cleanup settles.
#include <algorithm>

#include "VelmarControl/ControlMailbox.h"
#include "VelmarControl/ControlUsageGuideRole.h"
#include "VelmarControl/ControlWebAppletGuideTopic.h"
#include "Velmarix/ControlHost/MCPControlHost.h"

namespace Velmarix {

using VelmarControl::ControlCaller;
using VelmarControl::ControlFailure;
using VelmarControl::ControlOperation;
using VelmarControl::ControlRequest;
using VelmarControl::ControlRule;
using VelmarControl::ControlTask;
using VelmarControl::ControlTool;
using VelmarControl::JSONObject;
using VelmarControl::JSONValue;
using VelmarCore::UUID;

namespace {

// Goes out unchanged in the context reply. The details it defers to, such as the transport and the
// pending count, are worked out for each call by backgroundContext().
constexpr const char* messageDelivery =
    "Read get_inbox for worker messages and get_tasks(view: reports, filter: unread) for report batches; get_task "
    "remains available for one task. Keep this context and guide for the conversation. Delegated jobs are observed "
    "without blocking a model turn; inspect backgroundDelivery for this launch's actual transport.";
// Sent next to permissionRules because context() computes those rules with no target project or
// session, so the rule for a particular target can differ from the one listed.
constexpr const char* permissionRuleScope =
    "General rules for the caller's own project. Verified creator/worker routes can bypass Ask, never explicit Deny.";
// Works together with guideRevision: getUsageGuide returns the revision with the text, and
// context() computes it from the same harness and role, so a client can compare the two without
// fetching the guide again.
constexpr const char* guideCachePolicy =
    "Keep this guide for the conversation. Fetch it again only when guideRevision changes or its content is lost. "
    "Current permissions and delivery state are in get_context; every tool call is authorized by the app.";
// Stored as the result text of tasks that resourceClosed() cancels, so a reader of the task can
// see why it ended.
constexpr const char* closedWorkerNotice = "The worker was closed before reporting a result.";

JSONValue text(const std::string& value) { return JSONValue::string(value); }
JSONValue id(const UUID& value) { return JSONValue::string(value.uuidString()); }

// The guide text, its customized flag and its revision are looked up by harness and role. All of
// them must use this same mapping, or a revision would describe a different guide from the one
// delivered.
VelmarControl::ControlUsageGuideRole roleOf(const ControlCaller& caller) {
    return caller.personaID ? VelmarControl::ControlUsageGuideRole::persona : VelmarControl::ControlUsageGuideRole::agent;
}

}  // namespace

// The archived flag is supplied by whoever calls this and is not read from the task, so the caller
// must know which set the task came from.
JSONValue MCPControlHost::taskResult(const ControlTask& task, bool archived) {
    JSONObject object{{"taskID", id(task.id)},
                      {"projectID", id(task.projectID)},
                      {"archived", JSONValue::boolean(archived)},
                      {"title", text(task.title)},
                      {"instructions", text(task.instructions)},
                      {"status", text(std::string(VelmarControl::toString(task.status)))},
                      {"createdByAgentID", id(task.origin.sessionID)},
                      {"createdByProjectID", id(task.origin.projectID)},
                      {"createdAt", text(VelmarControl::ControlMessageTime::string(task.createdAt))},
                      {"updatedAt", text(VelmarControl::ControlMessageTime::string(task.updatedAt))}};
    // Optional values are left out entirely when unset, not written as null, so readers have to
    // test for the key.
    if (task.assignedSessionID) object["assignedAgentID"] = id(*task.assignedSessionID);
    if (task.result) object["result"] = text(*task.result);
    return JSONValue::object(std::move(object));
}

// Gives nothing while the guides are still loading or after they failed to load. This is the same
// condition under which getUsageGuide refuses, so no revision is handed out for a guide that
// cannot be fetched.
std::optional<std::string> MCPControlHost::usageGuideRevision(const ControlCaller& caller) {
    auto view = settingsView();
    if (!view.guidesLoaded || view.guideErrorKey) return std::nullopt;
    return view.guides.revision(caller.harnessID, roleOf(caller));
}

// Answers in place where the reply is simple and passes the rest to the matching method. A tool
// with no case here fails as an invalid request, so a new read tool needs a case of its own.
MCPControlHost::Result<JSONValue> MCPControlHost::read(const ControlRequest& request,
                                                       const MCPControlArguments& arguments,
                                                       const MCPControlContext& context) {
    switch (request.tool) {
    case ControlTool::getContext: return this->context(context);
    case ControlTool::getUsageGuide: {
        auto view = settingsView();
        if (!view.guidesLoaded || view.guideErrorKey)
            return std::unexpected(ControlFailure("unavailable", "Usage guide settings are unavailable"));
        const auto role = roleOf(context.caller);
        const auto& harness = context.caller.harnessID;
        return JSONValue::object({{"harnessID", text(harness)},
                                  {"role", text(std::string(VelmarControl::toString(role)))},
                                  {"content", text(view.guides.text(harness, role))},
                                  {"customized", JSONValue::boolean(view.guides.isCustomized(harness, role))},
                                  {"guideRevision", text(view.guides.revision(harness, role))},
                                  {"cachePolicy", text(guideCachePolicy)}});
    }
    case ControlTool::getWebAppletGuide: {
        // The result has two layers: a failed outer value is a bad argument and ends the call,
        // while an empty inner value means no topic was given and leaves the quickstart default in
        // place.
        auto topicText = arguments.string("topic", false, 32);
        if (!topicText) return std::unexpected(topicText.error());
        auto topic = VelmarControl::ControlWebAppletGuideTopic::quickstart;
        if (*topicText) {
            auto parsed = VelmarControl::controlWebAppletGuideTopic(**topicText);
            // An unknown topic is rejected and does not fall back to quickstart, so a misspelt
            // name is not answered with the wrong page.
            if (!parsed) return std::unexpected(MCPControlArguments::invalid());
            topic = *parsed;
        }
        if (!stores_.webAppletGuide)
            return std::unexpected(ControlFailure("unavailable", "The WebApplet guide is unavailable"));
        auto response = stores_.webAppletGuide->response(topic);
        if (!response) return std::unexpected(response.error());
        return *response;
    }
    case ControlTool::listProjects: {
        auto target = arguments.uuid("targetProjectID", false);
        if (!target) return std::unexpected(target.error());
        // One copy of the permissions serves the whole loop, so the projects in a reply are all
        // judged by the same settings even if these change meanwhile.
        auto permissions = settingsView().value;
        JSONValue::Array list;
        for (const auto& project : context.projects) {
            // A target that matches no project and a target the caller is denied both end as an
            // empty array here, so the reply does not tell the two apart.
            if (*target && **target != project.id()) continue;
            if (permissions.rule(ControlTool::listProjects, context.caller, project.id(), std::nullopt) ==
                ControlRule::deny)
                continue;
            JSONObject workspace;
            // Without a workspace owner the object stays empty, but the key is still sent, so the
            // shape of each entry is stable.
            if (auto owner = this->workspace()) workspace = owner->workspace(project.id());
            list.push_back(JSONValue::object({{"projectID", id(project.id())},
                                              {"name", text(project.name())},
                                              {"workspace", JSONValue::object(std::move(workspace))}}));
        }
        return JSONValue::array(std::move(list));
    }
    case ControlTool::listAgents: return agents(context.target);
    case ControlTool::getRequestStatus: return requestStatus(arguments, context);
    case ControlTool::getInbox: return inboxPage(request, arguments, context);
    case ControlTool::getTask: return taskRead(request, arguments, context);
    case ControlTool::getTasks: return taskPage(request, arguments, context);
    default: return std::unexpected(MCPControlArguments::invalid());
    }
}

// Lists the project's sessions except terminals. If the set of live sessions cannot be obtained
// the whole call fails, because every state would otherwise be a guess.
MCPControlHost::Result<JSONValue> MCPControlHost::agents(const VelmarCore::VelmarProject& project) {
    auto live = active(project);
    if (!live) return std::unexpected(live.error());
    JSONValue::Array list;
    for (const auto& session : project.sessions) {
        if (session.isTerminal()) continue;
        // The harness falls back to the project's when the session has none of its own. A session
        // whose tmux name is in the live set is active; one that is stored but not running is
        // still listed, as inactive.
        JSONObject agent{{"agentID", id(session.id())},
                         {"name", text(project.agentName(session))},
                         {"harnessID", text(session.harnessID().value_or(project.harnessID()))},
                         {"role", text(session.personaID() ? "persona" : "agent")},
                         {"state", text(live->contains(session.tmuxName()) ? "active" : "inactive")}};
        if (session.personaID()) agent["personaID"] = id(*session.personaID());
        if (session.controlProvenance()) agent["startedByPersonaID"] = id(session.controlProvenance()->callerPersonaID);
        list.push_back(JSONValue::object(std::move(agent)));
    }
    return JSONValue::array(std::move(list));
}

// Collects what a caller needs to know about itself: identity, permissions, delivery state,
// coordinator and, where allowed, its fellow agents. Optional parts are left out when they do not
// apply, but a failure while listing agents fails the whole reply.
MCPControlHost::Result<JSONValue> MCPControlHost::context(const MCPControlContext& context) {
    const auto& caller = context.caller;
    auto view = settingsView();
    JSONObject object;
    object["projectID"] = id(context.project.id());
    object["projectName"] = text(context.project.name());
    object["projectRoot"] = text(context.project.rootPath());
    object["agentID"] = id(context.session.id());
    object["agentName"] = text(context.project.agentName(context.session));
    object["harnessID"] = text(caller.harnessID);
    object["role"] = text(caller.personaID ? "persona" : "agent");
    JSONObject workspace;
    if (auto owner = this->workspace()) workspace = owner->workspace(context.project.id());
    object["workspace"] = JSONValue::object(std::move(workspace));
    JSONValue::Array permitted;
    // Everything short of deny counts as permitted, so a tool whose rule is ask appears in this
    // list too. The permissionRules object below shows which of the two applies.
    for (auto tool : VelmarControl::allControlTools)
        if (view.value.rule(tool, caller, std::nullopt, std::nullopt) != ControlRule::deny)
            permitted.push_back(text(std::string(VelmarControl::rawValue(tool))));
    object["permittedTools"] = JSONValue::array(std::move(permitted));
    object["messageDelivery"] = text(messageDelivery);
    object["backgroundDelivery"] = JSONValue::object(backgroundContext(context));

    // The settings are read again after the background state has been gathered. The rules and the
    // guide revision below come from this later copy, while permittedTools was built from the
    // first one.
    view = settingsView();
    JSONObject rules;
    for (auto tool : VelmarControl::allControlTools)
        rules[std::string(VelmarControl::rawValue(tool))] =
            text(std::string(VelmarControl::toString(view.value.rule(tool, caller, std::nullopt, std::nullopt))));
    object["permissionRules"] = JSONValue::object(std::move(rules));
    object["permissionsAreAuthoritative"] = JSONValue::boolean(true);
    object["permissionRuleScope"] = text(permissionRuleScope);
    if (view.guidesLoaded && !view.guideErrorKey)
        object["guideRevision"] = text(view.guides.revision(caller.harnessID, roleOf(caller)));
    if (caller.personaID) {
        VelmarControl::ControlPersonaPolicy policy;
        // The policy is read inside onMain and used straight after, so this depends on onMain
        // returning only once the lambda has run.
        onMain([&] { policy = settings_.policy(*caller.personaID); });
        object["personaID"] = id(*caller.personaID);
        object["coordinationEnabled"] = JSONValue::boolean(policy.coordinationEnabled);
        object["maxConcurrentAgents"] = JSONValue::number(static_cast<double>(policy.maxConcurrentAgents));
    }
    const auto& provenance = context.session.controlProvenance();
    // The initial task is reported from provenance alone, whether or not the coordinator checked
    // below still exists.
    if (provenance && provenance->taskID) object["initialTaskID"] = id(*provenance->taskID);
    if (provenance) {
        const auto& projects = context.projects;
        auto project = std::find_if(projects.begin(), projects.end(),
                                    [&](const auto& p) { return p.id() == provenance->callerProjectID; });
        // The coordinator is named only if its project is in the list, still has the persona, and
        // still holds the recorded session running as that persona and not as a terminal. If any
        // link is missing the key is omitted, so a worker is not pointed at a session that can no
        // longer answer for it.
        if (project != projects.end() &&
            std::any_of(project->personas.begin(), project->personas.end(),
                        [&](const auto& persona) { return persona.id() == provenance->callerPersonaID; })) {
            auto session = std::find_if(project->sessions.begin(), project->sessions.end(),
                                        [&](const auto& s) { return s.id() == provenance->callerSessionID; });
            if (session != project->sessions.end() && session->personaID() == provenance->callerPersonaID &&
                !session->isTerminal())
                object["coordinator"] = JSONValue::object({{"agentID", id(session->id())},
                                                           {"personaID", id(provenance->callerPersonaID)},
                                                           {"projectID", id(project->id())},
                                                           {"name", text(project->agentName(*session))}});
        }
    }
    // Fetches fresh settings on each call. It is asked once before listing and once after, so that
    // a permission withdrawn while agents() was running keeps the list out of the reply. A rule of
    // ask is not enough to include the list.
    auto listRule = [&] {
        return settingsView().value.rule(ControlTool::listAgents, caller, std::nullopt, std::nullopt);
    };
    if (listRule() == ControlRule::allow) {
        auto listed = agents(context.project);
        if (!listed) return std::unexpected(listed.error());
        if (listRule() == ControlRule::allow) object["agents"] = std::move(*listed);
    }
    return JSONValue::object(std::move(object));
}

// A missing or malformed ID, an unknown request and a request made by another session all give the
// same denial, so the answer does not reveal whether an ID exists. A failure of the store itself
// is passed on as it is.
MCPControlHost::Result<JSONValue> MCPControlHost::requestStatus(const MCPControlArguments& arguments,
                                                                const MCPControlContext& context) {
    const ControlFailure unavailable("denied", "This operation is unavailable to the caller");
    auto requestID = arguments.uuid("requestID", false);
    if (!requestID || !*requestID) return std::unexpected(unavailable);
    auto stored = stores_.operations->get(**requestID);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || (*stored)->caller.projectID != context.caller.projectID ||
        (*stored)->caller.sessionID != context.caller.sessionID)
        return std::unexpected(unavailable);
    // Having made the request is not enough to see its result: the permissions are checked again
    // as they stand now.
    return readableOperationResult(**stored, context);
}

// Repeats the permission check for a stored operation before its result is shown. Task reads are
// also checked against the current project of each task involved, since tasks from several
// projects can sit in one result.
MCPControlHost::Result<JSONValue> MCPControlHost::readableOperationResult(const ControlOperation& operation,
                                                                          const MCPControlContext& context) {
    const auto& caller = context.caller;
    // Works on a copy, so the stored operation keeps its result and can be read later if
    // permission returns. Only the result and the error are replaced; the other fields are still
    // reported.
    auto withheld = [&] {
        ControlOperation copy = operation;
        copy.result.reset();
        copy.error = VelmarControl::ControlError(
            "denied", "Current permission does not allow reading this operation's result");
        return operationResult(copy);
    };
    // An absent argument, one that is not a string and one that does not parse as a UUID all come
    // back empty, and the fallbacks below treat them alike.
    auto storedID = [&](const char* key) -> std::optional<UUID> {
        auto found = operation.arguments.find(key);
        if (found == operation.arguments.end()) return std::nullopt;
        auto value = found->second.stringValue();
        return value ? UUID::fromString(*value) : std::nullopt;
    };
    // The project whose rule decides first: the stored target, or the project of the original
    // caller if none was stored.
    UUID primary = storedID("targetProjectID").value_or(operation.caller.projectID);
    std::vector<UUID> taskProjects;
    if (operation.tool == ControlTool::getTask || operation.tool == ControlTool::getTasks) {
        auto snapshot = stores_.ledger->tasksSnapshot(caller);
        if (!snapshot) return std::unexpected(snapshot.error());
        // The pointer refers into the snapshot, so it must not be kept beyond this block.
        auto findTask = [&](const UUID& taskID) -> const ControlTask* {
            auto found = std::find_if(snapshot->tasks.begin(), snapshot->tasks.end(),
                                      [&](const auto& t) { return t.id == taskID; });
            return found == snapshot->tasks.end() ? nullptr : &*found;
        };
        std::vector<UUID> ids;
        if (operation.tool == ControlTool::getTask) {
            if (auto taskID = storedID("taskID")) {
                ids.push_back(*taskID);
                // A single task is judged by its own project. If it belongs to project B, B
                // becomes primary, and a rule of ask for B still lets the result through below.
                if (auto* task = findTask(*taskID)) primary = task->projectID;
            }
        } else if (operation.result) {
            // The task IDs of a page are known only from its stored result. If the expected shape
            // is missing anywhere, the projects behind the page cannot be checked, so the whole
            // result is withheld. With no result stored there are no IDs, and only the primary
            // rule applies.
            auto object = operation.result->objectValue();
            if (!object || !object->contains("tasks") || object->at("tasks").kind() != JSONValue::Kind::array)
                return withheld();
            for (const auto& element : object->at("tasks").toJSON()) {
                if (!element.is_object() || !element.contains("taskID") || !element["taskID"].is_string())
                    return withheld();
                auto taskID = UUID::fromString(element["taskID"].get<std::string>());
                if (!taskID) return withheld();
                ids.push_back(*taskID);
            }
        }
        for (const auto& taskID : ids) {
            auto* task = findTask(taskID);
            // A task that is no longer in this caller's snapshot has no project to check, and one
            // such task withholds the whole page.
            if (!task) return withheld();
            taskProjects.push_back(task->projectID);
        }
    }
    auto permissions = settingsView().value;
    if (permissions.rule(operation.tool, caller, primary, std::nullopt) == ControlRule::deny) return withheld();
    for (const auto& projectID : taskProjects) {
        if (std::none_of(context.projects.begin(), context.projects.end(),
                         [&](const auto& p) { return p.id() == projectID; }))
            return withheld();
        auto rule = permissions.rule(operation.tool, caller, projectID, std::nullopt);
        // Ask is accepted for the primary project only. For a page with primary A that also holds
        // a task from B, ask on A passes but ask on B withholds everything.
        if (rule == ControlRule::deny || (rule == ControlRule::ask && projectID != primary)) return withheld();
    }
    return operationResult(operation);
}

// Background delivery

bool MCPControlHost::backgroundDeliveryAllowed(const ControlCaller& caller) {
    if (!accepting() || !ready()) return false;
    auto view = settingsView();
    // Settings that are not loaded yet or that failed to load count as a refusal, so delivery
    // waits for a known configuration.
    if (!view.loaded || !view.value.enabled || view.errorKey || !view.backgroundLoaded || view.backgroundErrorKey)
        return false;
    if (view.backgroundMode != VelmarControl::ControlBackgroundMode::automatic) return false;
    // True between beginBackgroundResourceChange() and endBackgroundResourceChange() for this
    // session.
    if (backgroundSuppressed(caller.sessionID)) return false;
    // Callers without a persona have passed every test by now. A persona also needs coordination
    // enabled in its policy, and the answer starts as false.
    if (!caller.personaID) return true;
    bool enabled = false;
    onMain([&] { enabled = settings_.policy(*caller.personaID).coordinationEnabled; });
    return enabled;
}

// Picks the read tool that would show the same content and requires its rule to be allow; ask is
// not enough. Events tied to a known task use getTask in that task's project. The two message
// kinds, events without a task and events whose task is not in the list use getInbox.
bool MCPControlHost::backgroundReadAllowed(const VelmarControl::ControlBackgroundEvent& event,
                                           const ControlCaller& caller, const std::vector<ControlTask>& tasks) {
    auto permissions = settingsView().value;
    if (event.kind != "worker_message" && event.kind != "coordinator_message" && event.taskID) {
        auto task = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.id == *event.taskID; });
        if (task != tasks.end())
            return permissions.rule(ControlTool::getTask, caller, task->projectID, std::nullopt) == ControlRule::allow;
    }
    return permissions.rule(ControlTool::getInbox, caller, std::nullopt, std::nullopt) == ControlRule::allow;
}

// Store failures are not reported here: a failed registration lookup reads as inbox_only and a
// failed pending read as a count of zero.
JSONObject MCPControlHost::backgroundContext(const MCPControlContext& context) {
    std::optional<std::string> transport;
    if (auto registration = stores_.backgroundMailbox->registration(context.caller); registration && *registration)
        transport = (*registration)->transport;
    double count = 0;
    if (auto records = stores_.background->pending())
        for (const auto& record : *records)
            if (record.recipient.matches(context.caller)) ++count;
    auto view = settingsView();
    // With no registered transport the last three flags are all false, because an empty optional
    // equals none of the strings compared.
    return JSONObject{
        {"mode", text(std::string(VelmarControl::toString(view.backgroundMode)))},
        {"transport", text(transport.value_or("inbox_only"))},
        {"pendingCount", JSONValue::number(count)},
        {"humanInputPriority", JSONValue::boolean(true)},
        {"requiresApp", JSONValue::boolean(true)},
        {"idleWakeConfigured", JSONValue::boolean(transport && *transport != "gemini_next_turn")},
        {"nativeChannelConsentRequired", JSONValue::boolean(transport == std::optional<std::string>("claude_channel"))},
        {"nativeInboundPolicyApplies", JSONValue::boolean(transport == std::optional<std::string>("claude_inbox"))},
    };
}

// Brings the two stores into agreement: the background store offers candidates, the ledger says
// which of them were consumed, and those are handed back to be settled. With no candidates the
// ledger is not read.
MCPControlHost::Result<void> MCPControlHost::recoverConsumedBackground() {
    auto candidates = stores_.background->recoveryCandidates();
    if (!candidates) return std::unexpected(candidates.error());
    if (candidates->empty()) return {};
    auto consumed = stores_.ledger->consumedBackgroundEvents(*candidates);
    if (!consumed) return std::unexpected(consumed.error());
    return stores_.background->recoverConsumed(*consumed, clock_());
}

// Best effort: a failed inventory ends the pass, sessions without a current caller are skipped,
// and one failed clear does not stop the others.
void MCPControlHost::clearBackgroundFrames() {
    auto projects = inventory();
    if (!projects) return;
    for (const auto& project : *projects)
        for (const auto& session : project.sessions) {
            auto caller = stores_.credentials->currentCaller(session.id());
            if (!caller || !*caller) continue;
            (void)stores_.backgroundMailbox->clear(**caller);
        }
}

// Suppression is set first, so backgroundDeliveryAllowed() already refuses while the pending
// delivery is cancelled and the mailbox cleared. The lock covers only the insert and is released
// before the calls that follow. Suppression lasts until endBackgroundResourceChange() is called.
void MCPControlHost::beginBackgroundResourceChange(const UUID& sessionID) {
    {
        std::lock_guard lock(mutex_);
        backgroundSuppressedSessions_.insert(sessionID);
    }
    cancelNativeDelivery(sessionID);
    auto caller = stores_.credentials->currentCaller(sessionID);
    if (!caller || !*caller) return;
    (void)stores_.backgroundMailbox->clear(**caller);
}

// Suppression is not counted: one call lifts it however many times it was begun.
void MCPControlHost::endBackgroundResourceChange(const UUID& sessionID) {
    std::lock_guard lock(mutex_);
    backgroundSuppressedSessions_.erase(sessionID);
}

bool MCPControlHost::backgroundSuppressed(const UUID& sessionID) const {
    std::lock_guard lock(mutex_);
    return backgroundSuppressedSessions_.contains(sessionID);
}

// Settles everything tied to a closed session, stopping at the first failure with the earlier
// steps already done. It does not lift the suppression it begins.
MCPControlHost::Result<void> MCPControlHost::resourceClosed(const UUID& projectID, const UUID& sessionID) {
    // Has to come before the revoke, because clearing the mailbox finds the caller through the
    // credentials store.
    beginBackgroundResourceChange(sessionID);
    if (auto revoked = stores_.credentials->revoke(sessionID); !revoked) return revoked;
    if (auto discarded = stores_.background->discardRecipient(projectID, sessionID, clock_()); !discarded)
        return discarded;
    auto snapshot = stores_.ledger->backgroundSnapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    for (const auto& task : snapshot->tasks) {
        if (task.projectID != projectID || task.assignedSessionID != sessionID) continue;
        // Only unfinished tasks are cancelled. A task in another state keeps its status and
        // result, so a report that arrived before the close is not overwritten.
        if (task.status != VelmarControl::ControlTaskStatus::queued &&
            task.status != VelmarControl::ControlTaskStatus::running)
            continue;
        auto updated = stores_.ledger->updateTask(task.id, VelmarControl::ControlTaskStatus::cancelled,
                                                  std::string(closedWorkerNotice));
        if (!updated) return std::unexpected(updated.error());
    }
    return {};
}

}  // namespace Velmarix
