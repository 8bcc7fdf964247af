// The effects that message agents, start, restart and stop them, and change
// existing tasks.
#include "VelmarControl/ControlPersonaPolicy.h"
#include "Velmarix/ControlHost/MCPControlHost.h"

namespace Velmarix {

using VelmarControl::ControlFailure;
using VelmarControl::ControlMessage;
using VelmarControl::ControlOperation;
using VelmarControl::ControlRequest;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarControl::ControlTool;
using VelmarControl::JSONValue;
using VelmarCore::UUID;

namespace {

// Stored as the result of a task whose agent could not be started. The caller of the tool receives
// the specific failure instead, so the two texts differ on purpose.
constexpr const char* assignmentFailure = "The task could not be assigned; inspect Velmarix before retrying.";
// Stored on the open tasks of an agent that is being stopped.
constexpr const char* closedWorker = "The worker was closed before reporting a result.";

ControlFailure inactiveTarget() { return ControlFailure("unavailable", "The target agent is inactive"); }
ControlFailure appClosed() { return ControlFailure("unavailable", "The app closed"); }

}  // namespace

// Stores a message and then wakes its recipient. The links to a task or an earlier message are
// resolved first, and nothing is written until validateEffect has confirmed the permission again.
MCPControlHost::EffectResult MCPControlHost::sendMessage(const ControlOperation& operation,
                                                         const ControlRequest& request, bool approved,
                                                         const MCPControlArguments& arguments,
                                                         const MCPControlContext& context) {
    auto links = outgoingMessageLinks(arguments, context);
    if (!links) return std::unexpected(links.error());
    if (auto valid = validateEffect(context, request, approved); !valid) return std::unexpected(valid.error());
    // The key is required, so a successful read holds a text and the double dereference below is
    // valid. An optional key would need a check of the inner value too.
    auto body = arguments.string("message", true, 16000);
    if (!body) return std::unexpected(body.error());
    std::optional<UUID> recipient;
    if (context.targetSession) recipient = context.targetSession->id();
    // The message takes its ID from the operation. The recipient stays empty when the call names
    // no agent, and the message then carries the target project alone.
    ControlMessage message(operation.id, context.target.id(), recipient, context.caller,
                           context.project.agentName(context.session), **body, clock_(), links->taskID,
                           links->replyToMessageID);
    if (auto sent = stores_.ledger->send(message); !sent) return std::unexpected(sent.error());
    // The message stays stored when waking its recipient fails.
    if (auto woken = enqueueDirectCoordinationMessage(message, context, std::nullopt, nullptr, false); !woken)
        return std::unexpected(woken.error());
    return JSONValue::object(messageReceipt(message));
}

// Creates the task first and launches the agent second, because the launch provenance carries the
// task's ID. Once the task is stored, a failure must leave through fail, or the task would stay
// queued with no agent to work on it.
MCPControlHost::EffectResult MCPControlHost::startAgent(const ControlOperation& operation,
                                                        const ControlRequest& request, bool approved,
                                                        const MCPControlArguments& arguments,
                                                        const MCPControlContext& context) {
    // Both the provenance and the policy lookup below dereference the Persona, so this check has
    // to come before them.
    if (!context.caller.personaID) return std::unexpected(ControlFailure("denied", "A permitted Persona is required"));
    auto instructions = arguments.string("instructions", true, 16000);
    auto title = arguments.string("title", false, 16000);
    if (!instructions || !title) return std::unexpected(MCPControlArguments::invalid());
    ControlTask fresh(operation.id, context.target.id(), title->value_or("Task"), **instructions, context.caller,
                      context.project.agentName(context.session), std::nullopt, ControlTaskStatus::queued, clock_());
    auto stored = stores_.ledger->createTask(fresh);
    if (!stored) return std::unexpected(stored.error());
    // From here on the ledger's record is used rather than the local draft, including for the
    // instructions given to the new agent.
    const ControlTask task = *stored;
    // Marks the stored task failed and passes the original failure on. The outcome of the update
    // is dropped so that it cannot hide the reason the start failed.
    auto fail = [&](const ControlFailure& failure) -> EffectResult {
        (void)stores_.ledger->updateTask(task.id, ControlTaskStatus::failed, std::string(assignmentFailure));
        return std::unexpected(failure);
    };

    // This value travels with the launch and is compared with what the new session reports. Its
    // Persona is also what checkQuota counts by on later starts.
    const VelmarCore::AgentControlProvenance provenance(context.project.id(), *context.caller.personaID,
                                                        context.project.agentName(context.session),
                                                        context.session.id(), task.id, clock_());
    auto count = checkQuota(context);
    if (!count) return fail(count.error());
    if (auto valid = validateEffect(context, request, approved); !valid) return fail(valid.error());
    VelmarControl::ControlPersonaPolicy policy;
    onMain([&] { policy = settings_.policy(*context.caller.personaID); });
    // The limit is read again because it can change after checkQuota returned. With 2 agents
    // running and a limit lowered from 3 to 2 in between, checkQuota accepts 2 < 3 and this line
    // refuses 2 >= 2.
    if (*count >= policy.maxConcurrentAgents)
        return fail(ControlFailure("agent_limit", "The Persona's concurrent agent limit has been reached"));
    auto harness = arguments.string("harnessID", false, 16000);
    auto name = arguments.string("name", false, 80);
    if (!harness || !name) return fail(MCPControlArguments::invalid());

    auto owner = workspace();
    if (!owner) return fail(appClosed());
    auto session = owner->launch(context.target, *harness, provenance, task.instructions, *name);
    if (!session) return fail(session.error());
    // The result counts as an ordinary agent when it has no Persona of its own, is not a terminal
    // and carries exactly the provenance passed to launch. Without equal provenance it would not
    // be tied to this task and caller.
    if (session->personaID() || session->isTerminal() || !session->controlProvenance() ||
        !(*session->controlProvenance() == provenance))
        return fail(ControlFailure("invalid_resource", "The created resource was not an ordinary agent"));
    auto finished = finishAssignment(task, *session, context.target, false, context);
    if (!finished) return fail(finished.error());
    return finished;
}

// Restarts or stops one agent. The permission is checked before background delivery is held back
// and once more afterwards, so the last check stands directly before the change.
MCPControlHost::EffectResult MCPControlHost::changeAgent(const ControlOperation& operation,
                                                         const ControlRequest& request, bool approved,
                                                         const MCPControlContext& context) {
    const bool stopping = operation.tool == ControlTool::stopAgent;
    if (!context.targetSession) return std::unexpected(inactiveTarget());
    const auto& target = *context.targetSession;
    // Only a restart needs a running session. A stop goes on without this test, so an agent that
    // has already exited can still have its credential, queued deliveries and tasks cleared.
    if (!stopping) {
        auto live = active(context.target);
        if (!live) return std::unexpected(live.error());
        if (!live->contains(target.tmuxName())) return std::unexpected(inactiveTarget());
    }
    if (auto valid = validateEffect(context, request, approved); !valid) return std::unexpected(valid.error());

    // No return may be placed between this call and the bracket below, since the matching end call
    // runs from the bracket's destructor.
    beginBackgroundResourceChange(target.id());
    // Background delivery leaves the session alone until the change ended,
    // however it ended.
    struct Bracket {
        MCPControlHost* host;
        UUID sessionID;
        ~Bracket() { host->endBackgroundResourceChange(sessionID); }
    } bracket{this, target.id()};

    if (auto valid = validateEffect(context, request, approved); !valid) return std::unexpected(valid.error());
    auto owner = workspace();
    if (!owner) return std::unexpected(appClosed());
    if (stopping) {
        // Termination comes first: if it fails, the credential and the tasks are left as they
        // were. Each later step also returns on failure, leaving the steps before it done.
        if (auto ended = owner->terminate(context.target, target); !ended) return std::unexpected(ended.error());
        if (auto revoked = stores_.credentials->revoke(target.id()); !revoked) return std::unexpected(revoked.error());
        if (auto discarded = stores_.background->discardRecipient(context.target.id(), target.id(), clock_());
            !discarded)
            return std::unexpected(discarded.error());
        auto snapshot = stores_.ledger->backgroundSnapshot();
        if (!snapshot) return std::unexpected(snapshot.error());
        for (const auto& task : snapshot->tasks) {
            // A task must match both the session and the target project to be touched.
            if (task.assignedSessionID != target.id() || task.projectID != context.target.id()) continue;
            // Finished tasks keep their status and result. If the agent holds one queued, one
            // running and one completed task, the first two become cancelled and the third is
            // skipped.
            if (task.status != ControlTaskStatus::queued && task.status != ControlTaskStatus::running) continue;
            auto cancelled = stores_.ledger->updateTask(task.id, ControlTaskStatus::cancelled, std::string(closedWorker));
            if (!cancelled) return std::unexpected(cancelled.error());
        }
    } else if (auto restarted = owner->restart(context.target, target); !restarted) {
        return std::unexpected(restarted.error());
    }
    return JSONValue::object({{"agentID", JSONValue::string(target.id().uuidString())},
                              {"state", JSONValue::string(stopping ? "stopped" : "restarted")},
                              {"removed", JSONValue::boolean(stopping)}});
}

// Applies one change to an existing task, then tells the other party and, for a final status,
// clears the caller's pending notifications. A failure in those later steps is returned although
// the edit itself has been stored.
MCPControlHost::EffectResult MCPControlHost::manageTask(const ControlOperation& operation,
                                                        const ControlRequest& request, bool approved,
                                                        const MCPControlArguments& arguments,
                                                        const MCPControlContext& context) {
    if (!context.task) return std::unexpected(ControlFailure("denied", "This task is unavailable to the caller"));
    if (auto valid = validateEffect(context, request, approved); !valid) return std::unexpected(valid.error());
    // The task as authorization loaded it. Ownership and the recipient of the notice are taken
    // from this record, while the reported status comes from the edited one.
    const ControlTask& before = *context.task;
    const auto& caller = context.caller;

    // Archiving and restoring return here, so they send no notice and acknowledge nothing.
    if (operation.tool == ControlTool::archiveTask || operation.tool == ControlTool::restoreTask) {
        const bool archived = operation.tool == ControlTool::archiveTask;
        auto changed = stores_.ledger->setTaskArchived(before.id, caller, archived);
        if (!changed) return std::unexpected(changed.error());
        return taskResult(*changed, archived);
    }

    // Starts as a failure because an expected needs some value; both branches below replace it
    // before it is read.
    Result<ControlTask> edited = std::unexpected(MCPControlArguments::invalid());
    if (operation.tool == ControlTool::cancelTask) {
        // Cancelling twice succeeds without a second edit or a second notice.
        if (before.status == ControlTaskStatus::cancelled) return taskResult(before, false);
        auto reason = arguments.string("reason", false, 2000);
        if (!reason) return std::unexpected(reason.error());
        edited = stores_.ledger->editTask(before.id, caller, std::nullopt, std::nullopt, ControlTaskStatus::cancelled,
                                          *reason);
    } else {
        auto statusText = arguments.string("status", false, 16000);
        if (!statusText) return std::unexpected(statusText.error());
        // Stays empty when no status was sent, which keeps "leave the status alone" distinct from
        // any real status.
        std::optional<ControlTaskStatus> status;
        if (*statusText) {
            ControlTaskStatus parsed{};
            if (!VelmarControl::fromString(**statusText, parsed)) return std::unexpected(MCPControlArguments::invalid());
            status = parsed;
        }
        auto title = arguments.string("title", false, 160);
        auto instructions = arguments.string("instructions", false, 16000);
        auto result = arguments.string("result", false, 16000);
        // At least one of these or a status is present, because make refuses an updateTask call
        // that has none of the four.
        if (!title || !instructions || !result) return std::unexpected(MCPControlArguments::invalid());
        edited = stores_.ledger->editTask(before.id, caller, *title, *instructions, status, *result);
    }
    if (!edited) return std::unexpected(edited.error());

    // The other party of the task hears of the change.
    std::optional<std::pair<UUID, UUID>> recipient;
    // A change by the creator goes to the assigned worker, unless nobody is assigned or the
    // creator is that worker. A change by anyone else goes to the creator's session.
    if (before.owned(caller)) {
        if (before.assignedSessionID && *before.assignedSessionID != caller.sessionID)
            recipient = std::pair(before.projectID, *before.assignedSessionID);
    } else {
        recipient = std::pair(before.origin.projectID, before.origin.sessionID);
    }
    if (recipient) {
        // The notice names the new status and points to get_task instead of copying the
        // instructions, so the recipient reads them as they stand at that time.
        ControlMessage notice(operation.id, recipient->first, recipient->second, caller,
                              context.project.agentName(context.session),
                              "Task " + before.id.uuidString() + " updated: " +
                                  std::string(VelmarControl::toString(edited->status)) +
                                  ". Read get_task for the current instructions and status before continuing. A "
                                  "cancelled task must not continue. This changes no other assignment.",
                              clock_(), before.id);
        if (auto sent = stores_.ledger->send(notice); !sent) return std::unexpected(sent.error());
        // The notice is already in the ledger here. Without a current launch for the recipient
        // there is nothing to queue it for, and this is not an error.
        auto launch = stores_.credentials->currentCaller(recipient->second);
        if (!launch) return std::unexpected(launch.error());
        if (*launch)
            if (auto queued = stores_.background->enqueueMessage(notice, **launch, std::nullopt); !queued)
                return std::unexpected(queued.error());
    }
    // A final status settles the task for this caller. The ledger returns what it acknowledged,
    // and the same set is then handed to the background store, so the order of the two calls is
    // fixed.
    if (VelmarControl::isFinal(edited->status)) {
        auto acknowledged = stores_.ledger->acknowledgeTaskNotifications(caller, before.id);
        if (!acknowledged) return std::unexpected(acknowledged.error());
        if (auto done = stores_.background->acknowledge(caller, before.id, *acknowledged, clock_()); !done)
            return std::unexpected(done.error());
    }
    // The archived flag is looked up for this caller because the edited task does not supply it to
    // taskResult.
    auto archived = stores_.ledger->isTaskArchived(before.id, caller);
    if (!archived) return std::unexpected(archived.error());
    return taskResult(*edited, *archived);
}

}  // namespace Velmarix
