// Direct messages between agents: the links a message carries, its receipt,
// forwarding between a persona's own workers, and waking the recipient when
// sender and recipient are a coordinator and its worker.
#include <algorithm>

#include "Velmarix/ControlHost/MCPControlHost.h"
#include "Velmarix/ControlHost/MCPControlRelationships.h"

namespace Velmarix {

using VelmarControl::ControlCaller;
using VelmarControl::ControlFailure;
using VelmarControl::ControlMessage;
using VelmarControl::ControlOperation;
using VelmarControl::ControlRequest;
using VelmarControl::ControlRule;
using VelmarControl::ControlTaskStatus;
using VelmarControl::ControlTool;
using VelmarControl::JSONObject;
using VelmarControl::JSONValue;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// An unread-message event gives up its version guard after so many misses.
constexpr int enqueueAttempts = 10;

JSONValue id(const UUID& value) { return JSONValue::string(value.uuidString()); }
JSONValue time(const VelmarCore::Date& date) { return JSONValue::string(VelmarControl::ControlMessageTime::string(date)); }

ControlFailure replyDenied() {
    return ControlFailure("denied", "A reply must address the original sender of a directly received message");
}
ControlFailure routeDenied() {
    return ControlFailure("denied", "The reply reference does not belong to this forwarding route");
}
// Nearly all refusals of forwardingContext use this one text, including those for a closing host
// or disabled settings, so the caller does not learn which condition failed.
ControlFailure notOwnWorkers() {
    return ControlFailure("denied", "Forwarding requires a direct message between this Persona's verified own workers");
}

// The pointer leads into the given vector and is valid only while that vector lives unchanged. An
// unknown id gives null, which callers must test.
const VelmarProject* findProject(const std::vector<VelmarProject>& projects, const UUID& projectID) {
    auto found = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id() == projectID; });
    return found == projects.end() ? nullptr : &*found;
}

// Searches a single project, so the session id has to be paired with the project it belongs to; a
// session of another project comes back as null.
const AgentSession* findSession(const VelmarProject& project, const UUID& sessionID) {
    auto found = std::find_if(project.sessions.begin(), project.sessions.end(),
                              [&](const auto& s) { return s.id() == sessionID; });
    return found == project.sessions.end() ? nullptr : &*found;
}

// Compares project and session but not the persona, so callers that care compare callerPersonaID
// themselves. A true result also proves that the provenance exists, which lets them dereference it
// after `&&` or after a negated test with `||`.
bool startedBy(const AgentSession& session, const ControlCaller& caller) {
    const auto& provenance = session.controlProvenance();
    return provenance && provenance->callerProjectID == caller.projectID &&
           provenance->callerSessionID == caller.sessionID;
}

}  // namespace

// Links that are not set are left out instead of being written as null. A plain message with no
// task and no reply gives exactly three keys: messageID, delivery and createdAt.
JSONObject MCPControlHost::messageReceipt(const ControlMessage& message) {
    JSONObject receipt{{"messageID", id(message.id)},
                       {"delivery", JSONValue::string("inbox")},
                       {"createdAt", time(message.createdAt)}};
    if (message.taskID) receipt["taskID"] = id(*message.taskID);
    if (message.replyToMessageID) receipt["replyToMessageID"] = id(*message.replyToMessageID);
    // For a forward, createdAt above is the time of the copy, and sourceCreatedAt is that of the
    // original. Only sourceMessageID is certain to be present in this block.
    if (const auto& forwarding = message.forwarding) {
        receipt["sourceMessageID"] = id(forwarding->sourceMessageID);
        if (forwarding->sourceCreatedAt) receipt["sourceCreatedAt"] = time(*forwarding->sourceCreatedAt);
        if (forwarding->forwardedAt) receipt["forwardedAt"] = time(*forwarding->forwardedAt);
        if (forwarding->sourceReplyToMessageID)
            receipt["sourceReplyToMessageID"] = id(*forwarding->sourceReplyToMessageID);
    }
    return receipt;
}

// Settles the reply first and the task second, because the task may be inherited from the replied
// message. The task comes from the argument, else from that message, else from the caller's single
// open assignment; if none fits, the message carries no task.
MCPControlHost::Result<MCPControlHost::MessageLinks> MCPControlHost::outgoingMessageLinks(
    const MCPControlArguments& arguments, const MCPControlContext& context) {
    // The result has two layers: the outer one fails for an unusable argument, and the inner
    // optional is empty when the argument was left out.
    auto taskID = arguments.uuid("taskID", false);
    if (!taskID) return std::unexpected(taskID.error());
    auto replyID = arguments.uuid("replyToMessageID", false);
    if (!replyID) return std::unexpected(replyID.error());
    const auto& caller = context.caller;
    std::optional<ControlMessage> reply;
    if (*replyID) {
        auto found = stores_.ledger->message(**replyID, caller);
        if (!found) return std::unexpected(found.error());
        // A message that is not found and one from a different sender get the same refusal. The
        // sender must be the very session now being written to, so a reply cannot be redirected to
        // a third agent.
        if (!*found || !context.targetSession || (*found)->sender.projectID != context.target.id() ||
            (*found)->sender.sessionID != context.targetSession->id())
            return std::unexpected(replyDenied());
        reply = **found;
    }
    auto snapshot = stores_.ledger->tasksSnapshot(caller);
    if (!snapshot) return std::unexpected(snapshot.error());
    // Read once, so all tasks below are judged by the same settings.
    const auto permissions = settingsView().value;
    std::vector<VelmarControl::ControlTask> linkable;
    // Only an outright deny removes a task. One whose rule is anything else stays linkable,
    // because a link mentions the task without reading it out.
    for (const auto& task : snapshot->tasks)
        if (permissions.rule(ControlTool::getTask, caller, task.projectID, std::nullopt) != ControlRule::deny)
            linkable.push_back(task);
    auto isLinkable = [&](const UUID& value) {
        return std::any_of(linkable.begin(), linkable.end(), [&](const auto& task) { return task.id == value; });
    };

    MessageLinks links;
    links.replyToMessageID = *replyID;
    // A task named by the caller must be linkable or the send fails. An inherited one is treated
    // more mildly: if it is not linkable it is just skipped.
    if (*taskID) {
        if (!isLinkable(**taskID))
            return std::unexpected(ControlFailure("denied", "The message's task is unavailable to the caller"));
        links.taskID = **taskID;
    } else if (reply && reply->taskID && isLinkable(*reply->taskID)) {
        links.taskID = reply->taskID;
    } else if (!caller.personaID) {
        // Tried only for callers without a persona. `only` is overwritten by each match and
        // therefore means something only when the count ends at one. With one queued and one
        // running task, open is 2 and no link is set; with just the running one, open is 1 and it
        // is linked.
        std::optional<UUID> only;
        int open = 0;
        for (const auto& task : linkable)
            if (task.assignedSessionID == caller.sessionID && task.projectID == caller.projectID &&
                (task.status == ControlTaskStatus::queued || task.status == ControlTaskStatus::running)) {
                ++open;
                only = task.id;
            }
        if (open == 1) links.taskID = only;
    }
    return links;
}

// Accepts a message in either direction between the caller and the target. In a message, projectID
// and recipientSessionID describe the recipient, while the sender's place is in `sender`.
bool MCPControlHost::messageConnectsPersonaAndTarget(const ControlMessage& message, const MCPControlContext& context) {
    // Without a recipient session there is no single agent at the other end, so such a message
    // connects nobody.
    if (!context.targetSession || !message.recipientSessionID) return false;
    const auto& caller = context.caller;
    // The target has to have written it as a plain worker; a sender with a persona does not count.
    const bool fromTarget = message.projectID == caller.projectID && *message.recipientSessionID == caller.sessionID &&
                            message.sender.projectID == context.target.id() &&
                            message.sender.sessionID == context.targetSession->id() && !message.sender.personaID;
    // The persona must match as well as the session, so a message sent from the same session under
    // another persona is not taken as the caller's.
    const bool toTarget = message.projectID == context.target.id() &&
                          *message.recipientSessionID == context.targetSession->id() &&
                          message.sender.projectID == caller.projectID && message.sender.sessionID == caller.sessionID &&
                          message.sender.personaID == caller.personaID;
    return fromTarget || toTarget;
}

// Keeps a relayed conversation threaded for both workers. Suppose worker A sends M1 to the
// persona, which forwards it to worker B as M2, and B answers with M3 in reply to M2. Forwarding
// M3 to A goes from M3 to its parent M2, from there to the source M1, and the copy becomes a reply
// to M1, a message A knows.
MCPControlHost::Result<MCPControlHost::MessageLinks> MCPControlHost::forwardedMessageLinks(
    const ControlMessage& source, const MCPControlArguments& arguments, const MCPControlContext& context) {
    auto taskID = arguments.uuid("taskID", false);
    if (!taskID) return std::unexpected(taskID.error());
    // The two optionals are compared directly, so naming any task is refused when the source has
    // none. Leaving the argument out is always accepted.
    if (*taskID && *taskID != source.taskID)
        return std::unexpected(ControlFailure("denied", "A forwarded message must preserve its original task context"));
    const auto& caller = context.caller;

    // The route reply: the source answers a forward of ours whose original
    // came from the target; the copy then answers that original.
    std::optional<UUID> routeReply;
    if (source.replyToMessageID) {
        // This lookup takes no caller, unlike message(), so the conditions below have to establish
        // that the parent was sent by this persona to the author of the source.
        auto parent = stores_.ledger->routingMessage(*source.replyToMessageID);
        if (!parent) return std::unexpected(parent.error());
        if (*parent && (*parent)->projectID == source.sender.projectID &&
            (*parent)->recipientSessionID == std::optional(source.sender.sessionID) &&
            (*parent)->sender.projectID == caller.projectID && (*parent)->sender.sessionID == caller.sessionID &&
            (*parent)->sender.personaID == caller.personaID && (*parent)->forwarding) {
            const auto& forwarding = *(*parent)->forwarding;
            auto first = stores_.ledger->message(forwarding.sourceMessageID, caller);
            if (!first) return std::unexpected(first.error());
            // The original must have come from the present target and agree with what the forward
            // recorded about it. If not, routeReply stays empty and no error arises, since the
            // source may simply be going to a different worker.
            if (*first && context.targetSession && (*first)->sender.projectID == context.target.id() &&
                (*first)->sender.sessionID == context.targetSession->id() &&
                forwarding.sourceProjectID == (*first)->sender.projectID &&
                forwarding.sourceAgentID == (*first)->sender.sessionID)
                routeReply = (*first)->id;
        }
    }
    auto replyID = arguments.uuid("replyToMessageID", false);
    if (!replyID) return std::unexpected(replyID.error());
    if (!*replyID) return MessageLinks{source.taskID, routeReply};
    // An explicit reply may repeat the derived one but not contradict it: with M1 derived, passing
    // M1 succeeds and any other id is refused.
    if (routeReply && *routeReply != **replyID) return std::unexpected(routeDenied());
    auto replied = stores_.ledger->routingMessage(**replyID);
    if (!replied) return std::unexpected(replied.error());
    // Reached with no derived reply, or with one equal to the argument. The named message must
    // then have passed directly between the caller and the target, in either direction.
    if (!*replied || !messageConnectsPersonaAndTarget(**replied, context)) return std::unexpected(routeDenied());
    return MessageLinks{source.taskID, **replyID};
}

bool MCPControlHost::ownsForwardingWorker(const AgentSession& worker, const VelmarProject& project,
                                          const ControlCaller& caller,
                                          const VelmarControl::ControlPermissions& permissions) {
    // Terminals and sessions with a persona are not workers in this sense, and a caller without a
    // persona owns none.
    if (worker.isTerminal() || worker.personaID() || !caller.personaID) return false;
    // startedBy must come first: it guarantees the provenance that the second half dereferences.
    if (!startedBy(worker, caller) || worker.controlProvenance()->callerPersonaID != *caller.personaID) return false;
    return permissions.canControl(caller, project.id(), std::nullopt, caller.personaID);
}

// Checks the whole route against the given project list and current settings: the host, the
// caller's persona and session, the source, the target, and last the two rules. It runs before the
// message is stored and again before the recipient is woken, so a new condition added here applies
// at both moments.
MCPControlHost::Result<MCPControlContext> MCPControlHost::forwardingContext(const ControlMessage& source,
                                                                            const MCPControlContext& context,
                                                                            const std::vector<VelmarProject>& projects,
                                                                            bool approved) {
    if (!accepting() || !ready() || taskCancelled()) return std::unexpected(notOwnWorkers());
    const auto view = settingsView();
    if (!view.loaded || view.errorKey || !view.value.enabled) return std::unexpected(notOwnWorkers());
    const auto& caller = context.caller;
    if (!caller.personaID) return std::unexpected(notOwnWorkers());
    const auto* project = findProject(projects, caller.projectID);
    if (!project || std::none_of(project->personas.begin(), project->personas.end(),
                                 [&](const auto& persona) { return persona.id() == *caller.personaID; }))
        return std::unexpected(notOwnWorkers());
    const auto* session = findSession(*project, caller.sessionID);
    // A session's own harness overrides the project's. With no harness set on the session, the
    // project's must equal the one the caller was launched with.
    if (!session || session->isTerminal() || session->personaID() != caller.personaID ||
        session->harnessID().value_or(project->harnessID()) != caller.harnessID)
        return std::unexpected(notOwnWorkers());
    // The source must have been addressed to this very session, not merely to its project.
    if (source.projectID != caller.projectID || source.recipientSessionID != std::optional(caller.sessionID))
        return std::unexpected(notOwnWorkers());
    if (source.sender.personaID) return std::unexpected(notOwnWorkers());
    const auto* sourceProject = findProject(projects, source.sender.projectID);
    // Both lookups may give null, and the null of a missing project is carried on here, so the
    // single test below covers both.
    const auto* sourceSession = sourceProject ? findSession(*sourceProject, source.sender.sessionID) : nullptr;
    if (!sourceSession || !ownsForwardingWorker(*sourceSession, *sourceProject, caller, view.value))
        return std::unexpected(notOwnWorkers());
    const auto* targetProject = findProject(projects, context.target.id());
    const auto* targetSession =
        targetProject && context.targetSession ? findSession(*targetProject, context.targetSession->id()) : nullptr;
    if (!targetSession || !ownsForwardingWorker(*targetSession, *targetProject, caller, view.value))
        return std::unexpected(notOwnWorkers());
    const auto sourceRule = MCPControlRelationships::rule(ControlTool::forwardMessage, view.value, caller, *session,
                                                          projects, *sourceProject, *sourceSession, std::nullopt);
    const auto targetRule = MCPControlRelationships::rule(ControlTool::forwardMessage, view.value, caller, *session,
                                                          projects, *targetProject, *targetSession, std::nullopt);
    // The two ends are not treated alike. The source needs a plain allow, which approval cannot
    // replace. The target may have allow, or a rule that is neither allow nor deny together with
    // approval: that case passes with approved true and fails with approved false.
    if (sourceRule != ControlRule::allow || targetRule == ControlRule::deny ||
        !(approved || targetRule == ControlRule::allow))
        return std::unexpected(ControlFailure("denied", "Current permissions do not allow forwarding between these workers"));
    MCPControlContext result{caller, *project, *session, projects, *targetProject, *targetSession, std::nullopt,
                             targetRule};
    return result;
}

// Everything that can refuse comes before the ledger write, going from the arguments through the
// source and its links to the live state. Moving a check below the send would let a refused
// forward reach the inbox.
MCPControlHost::EffectResult MCPControlHost::forwardMessage(const ControlOperation& operation,
                                                            const ControlRequest& request, bool approved,
                                                            const MCPControlArguments& arguments,
                                                            const MCPControlContext& context) {
    auto messageID = arguments.uuid("messageID", true);
    if (!messageID) return std::unexpected(messageID.error());
    auto evaluation = arguments.string("evaluation", true, 2000);
    if (!evaluation) return std::unexpected(evaluation.error());
    // Looked up on behalf of the caller, so an empty result covers a message that is not there for
    // this caller.
    auto found = stores_.ledger->message(**messageID, context.caller);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(ControlFailure("denied", "The source message is unavailable to this Persona"));
    const ControlMessage source = **found;
    auto links = forwardedMessageLinks(source, arguments, context);
    if (!links) return std::unexpected(links.error());
    if (auto valid = validateEffect(context, request, approved); !valid) return std::unexpected(valid.error());
    auto projects = inventory();
    if (!projects) return std::unexpected(projects.error());
    // Asked after the inventory is taken, so a launch identity that changed while the list was
    // being fetched is still noticed.
    if (!stores_.credentials->isCurrent(context.caller, request.authToken))
        return std::unexpected(ControlFailure("revoked", "The Persona's launch identity changed before forwarding"));
    auto forwarding = forwardingContext(source, context, *projects, approved);
    if (!forwarding) return std::unexpected(forwarding.error());

    // One reading serves both as the creation time of the copy and as its forwarding time, so the
    // two are equal in the receipt.
    const auto now = clock_();
    // The evaluation travels in this record and not in the text: the body sent below is the
    // source's body unchanged.
    VelmarControl::ControlMessageForwarding record{source.id,       source.sender.sessionID, source.sender.projectID,
                                                   **evaluation,    source.createdAt,        now,
                                                   source.replyToMessageID};
    // The operation's id becomes the message's id, so the receipt leads back to the operation that
    // sent it. Names and ids come from the freshly checked context and not from the one passed in.
    ControlMessage message(operation.id, forwarding->target.id(), forwarding->targetSession->id(), forwarding->caller,
                           forwarding->project.agentName(forwarding->session), source.body, now, links->taskID,
                           links->replyToMessageID, record);
    // Has to precede the wake-up. enqueueUnreadMessage looks the message up in the ledger by id,
    // and if it were not stored yet it would find nothing and quietly queue no event.
    if (auto sent = stores_.ledger->send(message); !sent) return std::unexpected(sent.error());
    // The message is already stored at this point, so an error returned from here does not mean
    // that nothing was sent.
    if (auto woken = enqueueDirectCoordinationMessage(message, *forwarding, source, &request, approved); !woken)
        return std::unexpected(woken.error());
    auto receipt = messageReceipt(message);
    receipt["targetAgentID"] = id(forwarding->targetSession->id());
    return JSONValue::object(std::move(receipt));
}

// Queues an event only between a coordinator and the worker it started, in either direction. For
// other pairs the message simply waits in the inbox, which counts as success.
MCPControlHost::Result<void> MCPControlHost::enqueueDirectCoordinationMessage(
    const ControlMessage& message, const MCPControlContext& given, const std::optional<ControlMessage>& forwardingSource,
    const ControlRequest* request, bool approved) {
    if (!given.targetSession) return {};
    auto recipient = stores_.credentials->currentCaller(given.targetSession->id());
    if (!recipient) return std::unexpected(recipient.error());
    // No current caller means that no launched agent stands behind the session, so there is nobody
    // to wake and the stored message is enough.
    if (!*recipient) return {};
    MCPControlContext context = given;
    if (forwardingSource && request) {
        // The forward is checked again at the moment of waking; any refusal
        // leaves the stored message without an event.
        auto projects = inventory();
        if (!projects) return std::unexpected(projects.error());
        if (!stores_.credentials->isCurrent(given.caller, request->authToken)) return {};
        auto again = forwardingContext(*forwardingSource, given, *projects, approved);
        if (!again || !again->targetSession) return {};
        const auto& target = *again->targetSession;
        const auto& who = **recipient;
        // The launch that will be woken must still fit the checked target: same project and
        // session, no persona, and the harness that the session or else its project prescribes.
        if (who.projectID != again->target.id() || who.sessionID != target.id() || who.personaID ||
            who.harnessID != target.harnessID().value_or(again->target.harnessID()))
            return {};
        context = std::move(*again);
    }
    const auto& caller = context.caller;
    const auto& target = *context.targetSession;
    // Coordinator to worker. A forward that passed the check above always ends here, because
    // ownsForwardingWorker demands the same relation.
    if (caller.personaID && startedBy(target, caller) &&
        target.controlProvenance()->callerPersonaID == *caller.personaID)
        return enqueueUnreadMessage(message.id, **recipient);
    // Worker to coordinator: the sender's own provenance must name the target's project, session
    // and persona. If the target session now runs under a different persona, no event is queued.
    const auto& own = context.session.controlProvenance();
    if (own && own->callerProjectID == context.target.id() && own->callerSessionID == target.id() &&
        target.personaID() && own->callerPersonaID == *target.personaID())
        return enqueueUnreadMessage(message.id, **recipient);
    return {};
}

MCPControlHost::Result<void> MCPControlHost::enqueueUnreadMessage(const UUID& messageID, const ControlCaller& recipient) {
    // The version guards against a reconciliation between the read and the
    // enqueue; after enough misses one unguarded enqueue ends the loop (the
    // store still refuses a message already read or queued), since the
    // effect gate is held meanwhile.
    for (int attempt = 0;; ++attempt) {
        if (taskCancelled()) return std::unexpected(ControlFailure("unavailable", "Velmarix is closing"));
        // Must be read before the message. Taken afterwards, it could already include a
        // reconciliation that the message just read knows nothing of, and the guard would miss it.
        const auto version = stores_.background->reconciliationVersion();
        auto message = stores_.ledger->message(messageID, recipient);
        if (!message) return std::unexpected(message.error());
        // Checked on every turn, since the recipient may read the message while the loop is
        // retrying; an event for it would then be pointless.
        if (!*message || (*message)->readBy.contains(recipient.sessionID)) return {};
        // Attempts 0 to 9 carry the version and attempt 10 does not, so there are at most eleven
        // enqueue calls.
        const bool guarded = attempt < enqueueAttempts;
        auto queued = stores_.background->enqueueMessage(**message, recipient,
                                                         guarded ? std::optional(version) : std::nullopt);
        if (!queued) return std::unexpected(queued.error());
        // A false from a guarded call leads to another turn with a new version. A false from the
        // unguarded call is final and is reported as success.
        if (*queued || !guarded) return {};
    }
}

}  // namespace Velmarix
