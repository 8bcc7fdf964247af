// The effect gate and the task effects.
#include "Velmarix/ControlHost/MCPControlHost.h"

namespace Velmarix {

using VelmarControl::ControlError;
using VelmarControl::ControlFailure;
using VelmarControl::ControlMessage;
using VelmarControl::ControlMessageNotificationKind;
using VelmarControl::ControlOperation;
using VelmarControl::ControlOperationStatus;
using VelmarControl::ControlRequest;
using VelmarControl::ControlRule;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarControl::ControlTool;
using VelmarControl::JSONValue;

namespace {

// Stored as the result of a task that assignTask made itself and then could not assign. The caller
// receives the actual failure instead.
constexpr const char* assignmentFailure = "The task could not be assigned; inspect Velmarix before retrying.";
// Sent back to the assigning agent with the finished assignment, as advice on what to do while the
// worker is busy.
constexpr const char* backgroundNextStep =
    "End this turn instead of polling. Velmarix retains the result; delivery depends on the Persona's configured "
    "harness adapter. Use your retained context for delivery capability; refresh get_context only if "
    "identity/context was lost or changed.";

// One refusal for several cases: wrong project, another owner, already running under a different
// session, or no longer queued.
ControlFailure notOwnedQueued() {
    return ControlFailure("invalid_request",
                          "Only an owned queued task may be assigned; use a follow-up task for finished work");
}

ControlFailure inactiveTarget() { return ControlFailure("unavailable", "The target agent is inactive"); }

}  // namespace

// Runs one operation from authorization to its stored outcome. Refusals before it is saved as
// running come back as errors; later failures normally come back as an operation with status
// failed, so a caller must look at the status as well as the result.
MCPControlHost::Result<ControlOperation> MCPControlHost::perform(ControlOperation operation,
                                                                 const ControlRequest& request,
                                                                 const MCPControlArguments& arguments, bool approved) {
    {
        std::lock_guard lock(mutex_);
        // A second operation is turned away at once rather than made to wait. The flag covers the
        // whole call, while the mutex is held only to test and set it.
        if (effectInFlight_)
            return std::unexpected(
                ControlFailure("busy", "Another operation is being executed; retry after it completes"));
        effectInFlight_ = true;
    }
    // Clears the flag on each return below. It is created only after the flag was set here, so the
    // busy return above cannot clear the flag of the operation that is still running.
    struct Release {
        MCPControlHost* host;
        ~Release() {
            std::lock_guard lock(host->mutex_);
            host->effectInFlight_ = false;
        }
    } release{this};

    auto first = authorize(request, arguments, !approved);
    if (!first) return std::unexpected(first.error());
    // Without approval only the rule allow lets the request through. An approved request skips
    // this test but is still authorized and validated.
    if (!approved && first->rule != ControlRule::allow)
        return std::unexpected(ControlFailure("approval_required", "This operation requires user approval"));
    if (request.tool == ControlTool::startAgent)
        if (auto quota = checkQuota(*first); !quota) return std::unexpected(quota.error());
    if (!accepting() || !ready() || taskCancelled())
        return std::unexpected(ControlFailure("unavailable", "Velmarix is closing"));

    // Saved before any effect takes place. If this save fails, nothing has been carried out and
    // the error is simply returned.
    operation.status = ControlOperationStatus::running;
    if (auto saved = stores_.operations->save(operation); !saved) return std::unexpected(saved.error());

    // Drops any result already set, so a failed operation carries only its error. It returns the
    // operation as a value, and an error only when that state cannot be saved.
    auto failed = [&](const ControlFailure& failure) -> Result<ControlOperation> {
        operation.result.reset();
        operation.error = safeError(failure);
        operation.status = ControlOperationStatus::failed;
        if (auto saved = stores_.operations->save(operation); !saved) return std::unexpected(saved.error());
        audit(operation, "failed");
        return operation;
    };

    // Permission settings are flushed on the main thread before the second authorization. The
    // effect then works with the context of that second call, not with the one obtained before the
    // flush.
    bool flushed = false;
    onMain([&] { flushed = settings_.flushPermissions(); });
    if (!flushed) return failed(ControlFailure("unavailable", "Permission settings could not be saved"));
    auto second = authorize(request, arguments, !approved);
    if (!second) return failed(second.error());
    if (auto valid = validateEffect(*second, request, approved); !valid) return failed(valid.error());
    const bool readOnly = VelmarControl::isReadOnly(request.tool);
    // An approved read records what it showed once its operation is stored.
    std::vector<DeferredRead> reads;
    // The destructor hands the collected reads over on each way out. record stays false until the
    // completed operation is stored, so a failure before that is passed on as not to be recorded.
    struct Reads {
        MCPControlHost* host;
        std::vector<DeferredRead>& reads;
        bool record = false;
        ~Reads() { host->finishReads(reads, record); }
    } finish{this, reads};
    auto* previous = beginReadScope(reads);
    auto answer = readOnly ? read(request, arguments, *second) : execute(operation, request, approved, arguments, *second);
    // The scope is closed before the answer is tested, so the failure return cannot leave it open.
    endReadScope(previous);
    if (!answer) return failed(answer.error());
    operation.result = std::move(*answer);
    // Permission may have changed while the read ran, so it is checked again before the answer is
    // released; on refusal the failure path drops the result. Other tools are not rechecked here,
    // as their effect has already happened.
    if (readOnly)
        if (auto valid = validateEffect(*second, request, approved); !valid) return failed(valid.error());
    operation.status = ControlOperationStatus::completed;
    if (auto saved = stores_.operations->save(operation); !saved) return failed(saved.error());
    finish.record = true;
    audit(operation, "completed");
    return operation;
}

// Reached only for tools that are not read-only; perform sends the others to read. A tool without
// a case here is refused as invalid arguments.
MCPControlHost::Result<JSONValue> MCPControlHost::execute(const ControlOperation& operation,
                                                          const ControlRequest& request, bool approved,
                                                          const MCPControlArguments& arguments,
                                                          const MCPControlContext& context) {
    switch (operation.tool) {
    case ControlTool::createTask: return createTask(operation, request, approved, arguments, context);
    case ControlTool::assignTask: return assignTask(operation, request, approved, arguments, context);
    case ControlTool::reportTaskResult: return reportTaskResult(operation, request, approved, arguments, context);
    case ControlTool::updateTask:
    case ControlTool::cancelTask:
    case ControlTool::archiveTask:
    case ControlTool::restoreTask: return manageTask(operation, request, approved, arguments, context);
    case ControlTool::sendMessage: return sendMessage(operation, request, approved, arguments, context);
    case ControlTool::forwardMessage: return forwardMessage(operation, request, approved, arguments, context);
    case ControlTool::startAgent: return startAgent(operation, request, approved, arguments, context);
    case ControlTool::restartAgent:
    case ControlTool::stopAgent: return changeAgent(operation, request, approved, context);
    default: return std::unexpected(MCPControlArguments::invalid());
    }
}

MCPControlHost::Result<JSONValue> MCPControlHost::createTask(const ControlOperation& operation,
                                                             const ControlRequest& request, bool approved,
                                                             const MCPControlArguments& arguments,
                                                             const MCPControlContext& context) {
    if (auto valid = validateEffect(context, request, approved); !valid) return std::unexpected(valid.error());
    auto title = arguments.string("title", true, 16000);
    auto instructions = arguments.string("instructions", true, 16000);
    if (!title || !instructions) return std::unexpected(MCPControlArguments::invalid());
    // The task takes the operation's id, which ties the two records together. It starts as queued
    // and without an assigned session.
    ControlTask task(operation.id, context.target.id(), **title, **instructions, context.caller,
                     context.project.agentName(context.session), std::nullopt, ControlTaskStatus::queued, clock_());
    auto stored = stores_.ledger->createTask(task);
    if (!stored) return std::unexpected(stored.error());
    return taskResult(*stored, false);
}

// Works in two ways: it assigns the task found in the context or, if there is none, first creates
// one from the arguments. Both then pass the same ownership, status and worker checks.
MCPControlHost::Result<JSONValue> MCPControlHost::assignTask(const ControlOperation& operation,
                                                             const ControlRequest& request, bool approved,
                                                             const MCPControlArguments& arguments,
                                                             const MCPControlContext& context) {
    if (!context.caller.personaID) return std::unexpected(ControlFailure("denied", "A permitted Persona is required"));
    ControlTask task;
    // Remembered because a failure may mark only a task made by this call as failed. A task that
    // existed before keeps its status when a check refuses it.
    const bool created = !context.task;
    if (context.task) {
        task = *context.task;
    } else {
        auto instructions = arguments.string("instructions", true, 16000);
        // The title is optional here, unlike in createTask, and becomes "Task" when left out. The
        // instructions are required.
        auto title = arguments.string("title", false, 16000);
        if (!instructions || !title) return std::unexpected(MCPControlArguments::invalid());
        ControlTask fresh(operation.id, context.target.id(), title->value_or("Task"), **instructions, context.caller,
                          context.project.agentName(context.session), std::nullopt, ControlTaskStatus::queued,
                          clock_());
        auto stored = stores_.ledger->createTask(fresh);
        if (!stored) return std::unexpected(stored.error());
        task = *stored;
    }
    // From here a task made by this call is marked failed when a step fails.
    auto fail = [&](const ControlFailure& failure) -> Result<JSONValue> {
        if (created) (void)stores_.ledger->updateTask(task.id, ControlTaskStatus::failed, std::string(assignmentFailure));
        return std::unexpected(failure);
    };
    if (task.projectID != context.target.id() || !task.owned(context.caller)) return fail(notOwnedQueued());
    // Repeating an assignment is harmless: a task running under session A and assigned to A again
    // is returned as it is, with no second notice. Assigning it to B is refused.
    if (task.status == ControlTaskStatus::running) {
        const std::optional<VelmarCore::UUID> target =
            context.targetSession ? std::optional(context.targetSession->id()) : std::nullopt;
        if (task.assignedSessionID == target) return taskResult(task, false);
        return fail(notOwnedQueued());
    }
    if (task.status != ControlTaskStatus::queued) return fail(notOwnedQueued());
    if (!context.targetSession) return fail(inactiveTarget());
    const auto& worker = *context.targetSession;
    // A session record alone does not prove that the worker runs, so its tmux name must also be
    // among the project's live ones.
    auto live = active(context.target);
    if (!live) return fail(live.error());
    if (!live->contains(worker.tmuxName())) return fail(inactiveTarget());
    // Placed after the lookup of live sessions, so the permission is confirmed right before the
    // ledger is changed.
    if (auto valid = validateEffect(context, request, approved); !valid) return fail(valid.error());

    auto finished = finishAssignment(task, worker, context.target, true, context);
    if (!finished) return fail(finished.error());
    return finished;
}

// Steps in order: assign in the ledger, watch the task, queue an event for the worker, send the
// message. Nothing is undone here when a later step fails; handling that is left to the calling
// method.
MCPControlHost::EffectResult MCPControlHost::finishAssignment(const ControlTask& task, const VelmarCore::AgentSession& worker,
                                                              const VelmarCore::VelmarProject& workerProject,
                                                              bool notifyWorker, const MCPControlContext& context) {
    auto assigned = stores_.ledger->assignTask(task.id, worker.id());
    if (!assigned) return std::unexpected(assigned.error());
    if (auto watched = stores_.background->watch(*assigned, notifyWorker); !watched)
        return std::unexpected(watched.error());
    // A worker started for this task hears of it through its start.
    if (notifyWorker) {
        auto recipient = stores_.credentials->currentCaller(worker.id());
        if (!recipient) return std::unexpected(recipient.error());
        // A worker without a current caller gets no queued event, but the message below is still
        // sent to its session.
        if (*recipient)
            if (auto queued = stores_.background->enqueueAssignment(*assigned, **recipient); !queued)
                return std::unexpected(queued.error());
    }
    const auto now = clock_();
    // The message takes the task's id instead of a new one, so a repeated assignment of the same
    // task builds a message with the same id.
    ControlMessage notice(assigned->id, assigned->projectID, worker.id(), context.caller,
                          context.project.agentName(context.session),
                          "Task " + assigned->id.uuidString() + "\n" + assigned->title +
                              "\nUse get_task to read the instructions and report_task_result when finished.",
                          now, assigned->id, std::nullopt, std::nullopt, ControlMessageNotificationKind::taskAssignment);
    auto sent = stores_.ledger->send(notice);
    if (!sent) return std::unexpected(sent.error());
    // The ledger can return a message the worker has already read. The event queued above is then
    // acknowledged at once, so the worker is not told again.
    if (sent->readBy.contains(worker.id())) {
        auto again = stores_.credentials->currentCaller(worker.id());
        if (!again) return std::unexpected(again.error());
        if (*again)
            if (auto acknowledged = stores_.background->acknowledge(**again, assigned->id, {sent->id}, clock_());
                !acknowledged)
                return std::unexpected(acknowledged.error());
    }
    VelmarControl::JSONObject background{{"registered", JSONValue::boolean(true)},
                                         {"blocking", JSONValue::boolean(false)},
                                         {"nextStep", JSONValue::string(backgroundNextStep)}};
    return JSONValue::object({{"agentID", JSONValue::string(worker.id().uuidString())},
                              {"agentName", JSONValue::string(workerProject.agentName(worker))},
                              {"task", taskResult(*assigned, false)},
                              {"background", JSONValue::object(std::move(background))}});
}

// Stores the worker's outcome, settles the notifications the worker had for this task, then
// informs the session the task came from. The notice comes last, so the result can already be read
// when it arrives.
MCPControlHost::Result<JSONValue> MCPControlHost::reportTaskResult(const ControlOperation& operation,
                                                                   const ControlRequest& request, bool approved,
                                                                   const MCPControlArguments& arguments,
                                                                   const MCPControlContext& context) {
    auto taskID = arguments.uuid("taskID", true);
    if (!taskID) return std::unexpected(taskID.error());
    auto found = stores_.ledger->task(**taskID, context.caller);
    if (!found) return std::unexpected(found.error());
    // Finding the task is not enough: it must belong to the caller's project and be assigned to
    // this very session. An unknown task gets the same refusal as a foreign one.
    if (!*found || (*found)->projectID != context.project.id() ||
        (*found)->assignedSessionID != context.session.id())
        return std::unexpected(ControlFailure("denied", "Only the assigned worker may report this task's result"));
    auto statusText = arguments.string("status", false, 16000);
    if (!statusText) return std::unexpected(statusText.error());
    // Only the exact text "failed" marks the task as failed. A missing status, like other text,
    // counts as completed.
    const ControlTaskStatus status =
        *statusText == std::optional<std::string>("failed") ? ControlTaskStatus::failed : ControlTaskStatus::completed;
    if (auto valid = validateEffect(context, request, approved); !valid) return std::unexpected(valid.error());
    auto result = arguments.string("result", true, 16000);
    if (!result) return std::unexpected(result.error());
    auto updated = stores_.ledger->updateTask(**taskID, status, **result);
    if (!updated) return std::unexpected(updated.error());
    // The worker's notices for this task need no delivery once it has reported. The ids
    // acknowledged in the ledger are passed on to the event store, so both settle the same
    // messages.
    auto acknowledged = stores_.ledger->acknowledgeTaskNotifications(context.caller, **taskID);
    if (!acknowledged) return std::unexpected(acknowledged.error());
    if (auto done = stores_.background->acknowledge(context.caller, **taskID, *acknowledged, clock_()); !done)
        return std::unexpected(done.error());
    // Addressed to the project and session that created the task. It uses the operation's id,
    // because the task's id already belongs to the assignment message.
    ControlMessage notice(operation.id, updated->origin.projectID, updated->origin.sessionID, context.caller,
                          context.project.agentName(context.session),
                          "Task " + updated->id.uuidString() + " " + std::string(VelmarControl::toString(status)) +
                              "\nUse get_task to read the result.",
                          clock_(), updated->id, std::nullopt, std::nullopt, ControlMessageNotificationKind::taskResult);
    if (auto sent = stores_.ledger->send(notice); !sent) return std::unexpected(sent.error());
    return taskResult(*updated, false);
}

}  // namespace Velmarix
