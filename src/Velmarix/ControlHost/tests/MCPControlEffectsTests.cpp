// The agent, message and task-management effects, run through the request
// pipeline on the real stores with the workspace faked.
#include "MCPControlHostFixture.h"

using namespace Velmarix;
using namespace Velmarix::testing;
using VelmarControl::ControlFailure;
using VelmarControl::ControlMessage;
using VelmarControl::ControlResponse;
using VelmarControl::ControlRule;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;

namespace {

// Gives each test two projects and four agents with fixed relations: lead holds a persona, first
// and second carry provenance naming lead as their starter, and stranger has neither. Tests act
// through run(), which leaves its outcome in lastRequest, lastError and lastStatus, and then look
// at the stores through task(), inbox() and pendingFor() to see what the effect really wrote.
class Effects : public HostFixture {
protected:
    // Members are initialised in the order they are declared, before SetUp runs. The agents need
    // the project index, and startedBy(lead) needs a finished lead, so these six lines can't be
    // reordered freely.
    std::size_t atlas = addProject("Atlas", "AT");
    std::size_t borealis = addProject("Borealis", "BO");
    Agent lead = addAgent(atlas, personaOf(atlas));
    // The second argument is the persona, left empty here, and the third records who started the
    // agent. That provenance is what makes first and second lead's own workers; stranger lacks it,
    // although it sits in the same project.
    Agent first = addAgent(atlas, std::nullopt, startedBy(lead));
    Agent second = addAgent(atlas, std::nullopt, startedBy(lead));
    Agent stranger = addAgent(atlas);

    // The monitoring flag is cleared before startHost(), so it is already in place when the host
    // comes up. Coordination is enabled afterwards for lead's persona.
    void SetUp() override {
        HostFixture::SetUp();
        host->automaticBackgroundMonitoring = false;
        startHost();
        // Borealis is passed as a further project for the persona, because one test has lead start
        // an agent there while lead itself lives in Atlas.
        enableCoordination(*lead.caller.personaID, {project(borealis).id()});
    }

    // The effect's own result, or the error of the call or of its operation.
    JSONObject run(const Agent& agent, ControlTool tool, JSONObject arguments) {
        auto response = host->handle(request(agent, tool, std::move(arguments)));
        // Kept even when the call fails. A task made by start_agent takes the id of its request,
        // so a test can still find the task of a launch that went wrong.
        lastRequest = response.requestID;
        lastError.reset();
        // A call can fail in two ways. Here the request itself was refused and there is no
        // operation; further down the operation ran or was recorded and carries its own error.
        // Both end up in lastError, so error() reads the same for either.
        if (response.error) {
            lastError = response.error;
            return {};
        }
        auto outcome = object(*response.result);
        // Results of these three reads, and results without a status, are handed back whole
        // instead of being unwrapped as an operation. lastStatus is not touched on this path.
        if (tool == ControlTool::getInbox || tool == ControlTool::getTask || tool == ControlTool::getTasks ||
            !outcome.contains("status"))
            return outcome;
        if (outcome.contains("error")) {
            // No return here: an operation that failed sets lastError and still goes on to set
            // lastStatus.
            auto error = object(outcome.at("error"));
            lastError = VelmarControl::ControlError(*error.at("code").stringValue(), *error.at("message").stringValue());
        }
        // This is the one place that writes lastStatus, so after a refused call it still holds the
        // value of an earlier run. Tests that expect a refusal therefore compare error(), which is
        // reset on each run.
        lastStatus = *outcome.at("status").stringValue();
        return outcome.contains("result") ? object(outcome.at("result")) : JSONObject{};
    }
    // Joins code and message as in "denied: This task is unavailable to the caller", and is empty
    // when the last run had no error, which also makes it usable as the text of a failed
    // assertion.
    std::string error() const { return lastError ? lastError->code + ": " + lastError->message : ""; }
    // Collects the wake-ups waiting for one agent. The store keeps records for different
    // recipients together, so they are filtered by caller. A failed read counts as an empty list;
    // a check for one record thus also proves that the read worked.
    std::vector<VelmarControl::ControlBackgroundRecord> pendingFor(const Agent& agent) {
        std::vector<VelmarControl::ControlBackgroundRecord> mine;
        for (const auto& record : stores.background->pending().value_or(std::vector<VelmarControl::ControlBackgroundRecord>{}))
            if (record.recipient.matches(agent.caller)) mine.push_back(record);
        return mine;
    }
    // Reads the task as lead, so it reports what lead may see. The store's answer has two layers,
    // a failed read and a missing task; both become nullopt, and callers assert on the result
    // before using it.
    std::optional<ControlTask> task(const UUID& taskID) {
        auto found = stores.ledger->task(taskID, lead.caller);
        return found && *found ? std::optional(**found) : std::nullopt;
    }
    // Takes up to 100 messages, far more than a test sends, so sizes can be compared directly. A
    // failed read gives an empty list.
    std::vector<ControlMessage> inbox(const Agent& agent) {
        return stores.ledger->inboxSnapshot(agent.caller, 100).value_or(std::vector<ControlMessage>{});
    }

    std::optional<VelmarControl::ControlError> lastError;
    std::string lastStatus;
    UUID lastRequest;
};

// Who receives a message and who is woken by it are separate questions. Each step checks the inbox
// or the receipt for the first and the pending background records for the second.
TEST_F(Effects, MessagesWakeOnlyCoordinatorAndOwnWorkers) {
    // To the project: stored for everyone, nobody woken, a plain receipt.
    settings->setGlobalRule(ControlRule::allow, ControlTool::sendMessage);
    auto channel = host->handle(request(lead, ControlTool::sendMessage, {{"message", str("All hands")}}));
    ASSERT_TRUE(channel.result);
    auto receipt = object(object(*channel.result).at("result"));
    // The exact size pins the receipt: a field added for project messages, such as a target or a
    // task, would fail here.
    EXPECT_EQ(receipt.size(), 3u);
    // The message takes the id of the request that sent it, so a sender can tie the two together
    // without a lookup.
    EXPECT_EQ(receipt.at("messageID").stringValue(), channel.requestID.uuidString());
    EXPECT_EQ(receipt.at("delivery").stringValue(), "inbox");
    EXPECT_TRUE(stores.background->pending()->empty());

    // Coordinator to its own worker: "coordinator_message" for the worker.
    auto order = run(lead, ControlTool::sendMessage, {{"message", str("Check the tests")}, {"targetAgentID", id(first.sessionID)}});
    // Asserted, not merely expected, because the next lines index the pending records and read
    // fields that a failed operation would not have.
    ASSERT_EQ(lastStatus, "completed") << error();
    auto woken = pendingFor(first);
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0].event.kind, "coordinator_message");
    // Kept for two later uses: the worker's valid reply to lead, and the attempt to use the same
    // message as a reply to second, which had no part in it.
    const auto orderID = *UUID::fromString(*order.at("messageID").stringValue());

    // The worker answers: "worker_message" for the coordinator, and the
    // reply names the original.
    auto answer = run(first, ControlTool::sendMessage,
                      {{"message", str("Tests pass")}, {"targetAgentID", id(lead.sessionID)},
                       {"replyToMessageID", id(orderID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    EXPECT_EQ(answer.at("replyToMessageID").stringValue(), orderID.uuidString());
    // Nobody had written to lead directly before this answer, and the project message woke no one,
    // so the single record must come from the worker's reply.
    ASSERT_EQ(pendingFor(lead).size(), 1u);
    EXPECT_EQ(pendingFor(lead)[0].event.kind, "worker_message");

    // Between agents that are not coordinator and worker: inbox only.
    run(lead, ControlTool::sendMessage, {{"message", str("Hello")}, {"targetAgentID", id(stranger.sessionID)}});
    EXPECT_EQ(lastStatus, "completed") << error();
    EXPECT_TRUE(pendingFor(stranger).empty());
    // Two messages: "All hands", sent to the project at the start, and the direct "Hello". Neither
    // left a pending record, which shows that delivery to the inbox does not depend on waking.
    EXPECT_EQ(inbox(stranger).size(), 2u);

    // A reply must answer the target's own direct message.
    run(lead, ControlTool::sendMessage,
        {{"message", str("x")}, {"targetAgentID", id(second.sessionID)}, {"replyToMessageID", id(orderID)}});
    // orderID is a message from lead to first. Lead never received it and second never sent it, so
    // it can't be answered towards second.
    EXPECT_EQ(error(), "denied: A reply must address the original sender of a directly received message");
    run(lead, ControlTool::sendMessage,
        {{"message", str("x")}, {"targetAgentID", id(first.sessionID)}, {"taskID", id(UUID::random())}});
    // A random id names no task. The refusal has the same wording as for a task that exists but is
    // hidden from the caller, so the answer doesn't tell the two apart.
    EXPECT_EQ(error(), "denied: This task is unavailable to the caller");
}

// A worker's message that names no task is linked to the worker's open task as long as there is
// exactly one. With "Mine" alone the link is made; once "Other" is assigned too there are two
// candidates, and the host leaves the field out instead of picking one.
TEST_F(Effects, AWorkerMessageLinksItsOnlyOpenTask) {
    ControlTask mine = createTaskFor(lead, "Mine");
    // Assigned in the ledger directly and not through assign_task, so the messages checked below
    // are the ones this test sends.
    ASSERT_TRUE(stores.ledger->assignTask(mine.id, first.sessionID));
    auto linked = run(first, ControlTool::sendMessage, {{"message", str("Progress")}, {"targetAgentID", id(lead.sessionID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    EXPECT_EQ(linked.at("taskID").stringValue(), mine.id.uuidString());
    ControlTask other = createTaskFor(lead, "Other");
    ASSERT_TRUE(stores.ledger->assignTask(other.id, first.sessionID));
    auto ambiguous = run(first, ControlTool::sendMessage, {{"message", str("Progress")}, {"targetAgentID", id(lead.sessionID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    // The ambiguous message is still delivered and completed; it merely lacks the task link.
    EXPECT_FALSE(ambiguous.contains("taskID"));
}

// Follows one exchange through four messages: first reports to lead, lead forwards to second,
// second answers lead, and lead forwards that answer to first. The last must point back to the
// first report, although first never saw the copy in between. The rest of the test leaves that
// route in one respect at a time and checks the refusal.
TEST_F(Effects, ForwardingBetweenOwnWorkersAndTheRouteReply) {
    // The first worker reports to the lead, who passes it on to the second.
    auto report = run(first, ControlTool::sendMessage, {{"message", str("Found a bug in parser.c")}, {"targetAgentID", id(lead.sessionID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    const auto reportID = *UUID::fromString(*report.at("messageID").stringValue());
    // Forwarding creates a new message with its own id; the source is named separately as
    // sourceMessageID. That is why second later replies to received[0].id and not to reportID.
    auto forwarded = run(lead, ControlTool::forwardMessage,
                         {{"messageID", id(reportID)}, {"evaluation", str("Please fix")}, {"targetAgentID", id(second.sessionID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    EXPECT_EQ(forwarded.at("targetAgentID").stringValue(), second.sessionID.uuidString());
    EXPECT_EQ(forwarded.at("sourceMessageID").stringValue(), reportID.uuidString());
    // The forwarded copy has a single moment of creation, so both fields must be equal and not
    // just close.
    EXPECT_EQ(forwarded.at("forwardedAt"), forwarded.at("createdAt"));
    auto received = inbox(second);
    ASSERT_EQ(received.size(), 1u);
    // The body stays the worker's own words. Lead's remark travels beside it as the evaluation, so
    // the recipient can tell the two voices apart, and sourceAgentID names the original writer.
    EXPECT_EQ(received[0].body, "Found a bug in parser.c");
    ASSERT_TRUE(received[0].forwarding);
    EXPECT_EQ(received[0].forwarding->evaluation, "Please fix");
    EXPECT_EQ(received[0].forwarding->sourceAgentID, first.sessionID);
    EXPECT_EQ(pendingFor(second).size(), 1u);

    // The second worker answers the forward; passed back to the first, the
    // answer replies to the first worker's original report.
    auto fix = run(second, ControlTool::sendMessage,
                   {{"message", str("Fixed")}, {"targetAgentID", id(lead.sessionID)}, {"replyToMessageID", id(received[0].id)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    auto back = run(lead, ControlTool::forwardMessage,
                    {{"messageID", fix.at("messageID")}, {"evaluation", str("Done")}, {"targetAgentID", id(first.sessionID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    // No reply id was given in the call. The host found it by walking back: the answer replies to
    // the forwarded copy, and the copy's source is reportID, which first wrote.
    EXPECT_EQ(back.at("replyToMessageID").stringValue(), reportID.uuidString());
    // The same forward with an explicit reply id. received[0] is the copy that went to second, so
    // it is not a message that first could be getting an answer to.
    run(lead, ControlTool::forwardMessage,
        {{"messageID", fix.at("messageID")}, {"evaluation", str("Done")}, {"targetAgentID", id(first.sessionID)},
         {"replyToMessageID", id(received[0].id)}});
    EXPECT_EQ(error(), "denied: The reply reference does not belong to this forwarding route");

    // Only direct messages from own workers, only to own workers.
    settings->setGlobalRule(ControlRule::allow, ControlTool::sendMessage);
    auto note = run(stranger, ControlTool::sendMessage, {{"message", str("Psst")}, {"targetAgentID", id(lead.sessionID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    // Allowed for everyone, so that the refusals below come from the checks on source, target and
    // task and not from a rule on the tool.
    settings->setGlobalRule(ControlRule::allow, ControlTool::forwardMessage);
    run(lead, ControlTool::forwardMessage,
        {{"messageID", note.at("messageID")}, {"evaluation", str("FYI")}, {"targetAgentID", id(second.sessionID)}});
    // The target is a proper worker here, but the note came from stranger, whom lead did not
    // start.
    EXPECT_EQ(error(), "denied: Forwarding requires a direct message between this Persona's verified own workers");
    // The reverse case: the source is first's valid report, and the target is the agent that lead
    // doesn't control.
    run(lead, ControlTool::forwardMessage,
        {{"messageID", id(reportID)}, {"evaluation", str("FYI")}, {"targetAgentID", id(stranger.sessionID)}});
    EXPECT_EQ(error(), "denied: The caller cannot control this agent");
    // first had no open task when it sent the report, so the report carries none. Naming a task
    // now would change its context, even though lead created that task.
    run(lead, ControlTool::forwardMessage,
        {{"messageID", id(reportID)}, {"evaluation", str("FYI")}, {"targetAgentID", id(second.sessionID)},
         {"taskID", id(createTaskFor(lead).id)}});
    EXPECT_EQ(error(), "denied: A forwarded message must preserve its original task context");
    run(second, ControlTool::forwardMessage,
        {{"messageID", id(reportID)}, {"evaluation", str("FYI")}, {"targetAgentID", id(first.sessionID)}});
    // second has no persona to forward for. Any error is accepted here; the wording is not fixed
    // by this test.
    EXPECT_FALSE(error().empty());
}

// The launch hook stands in for the workspace. It records what the host passes on, adds a session
// and reserves the task for it, so the test covers both what a launch is given and what becomes of
// the task on success, on a wrong session, on a failed launch and at the limit.
TEST_F(Effects, StartAgentLaunchesAWorkerForANewTask) {
    settings->setGlobalRule(ControlRule::allow, ControlTool::startAgent);
    // first and second already count as lead's workers and more follow, so the limit is raised to
    // keep it out of the way until the last part sets it to 3.
    settings->updatePolicy(*lead.caller.personaID, [](auto& policy) { policy.maxConcurrentAgents = 16; });
    // The hook writes to these locals by reference. It is replaced and then cleared further down,
    // before they go out of scope.
    std::optional<AgentControlProvenance> seen;
    std::string seenInstructions;
    std::optional<std::string> seenName, seenHarness;
    workspace->launchHook = [&](const VelmarProject& target, const std::optional<std::string>& harness,
                                const AgentControlProvenance& provenance, const std::string& instructions,
                                const std::optional<std::string>& name) -> FakeWorkspace::Result<AgentSession> {
        seen = provenance;
        seenInstructions = instructions;
        seenName = name;
        seenHarness = harness;
        const std::size_t index = target.id() == project(atlas).id() ? atlas : borealis;
        // The provenance is passed on unchanged, which makes the new session a worker of lead like
        // first and second, and so one that counts against lead's limit.
        Agent started = addAgent(index, std::nullopt, provenance, true, std::nullopt, std::nullopt, name);
        // The reservation is made before the session is returned. A failure is passed back as the
        // launch's own error, and no session is handed over.
        if (auto reserved = stores.ledger->reserveTask(*provenance.taskID, started.sessionID); !reserved)
            return std::unexpected(reserved.error());
        return session(started);
    };
    auto started = host->handle(request(lead, ControlTool::startAgent,
                                        {{"instructions", str("Port the parser")}, {"name", str("Porter")},
                                         {"targetProjectID", id(project(borealis).id())}}));
    ASSERT_TRUE(started.result);
    auto result = object(object(*started.result).at("result"));
    // The status is printed on failure, since an operation that failed or waits for approval has
    // no task to look at.
    ASSERT_TRUE(result.contains("task")) << field(*started.result, "status");
    auto startedTask = object(result.at("task"));
    EXPECT_EQ(result.at("agentName").stringValue(), "Porter");
    EXPECT_EQ(startedTask.at("status").stringValue(), "running");
    EXPECT_EQ(startedTask.at("assignedAgentID"), result.at("agentID"));
    // The task's id is the id of the request. The failure cases below rely on this when they look
    // tasks up by lastRequest.
    EXPECT_EQ(startedTask.at("taskID").stringValue(), started.requestID.uuidString());
    // The call gave a name for the agent but no title for the task, so the default title is used.
    EXPECT_EQ(startedTask.at("title").stringValue(), "Task");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->callerProjectID, lead.caller.projectID);
    EXPECT_EQ(seen->callerPersonaID, *lead.caller.personaID);
    EXPECT_EQ(seen->callerSessionID, lead.sessionID);
    EXPECT_EQ(seen->callerPersonaName, "Lead 0");
    EXPECT_EQ(seen->taskID, started.requestID);
    EXPECT_EQ(seenInstructions, "Port the parser");
    // No harness was asked for, and the workspace is told exactly that instead of being handed a
    // default.
    EXPECT_FALSE(seenHarness);

    // A session that is not the ordinary agent asked for: the task fails.
    workspace->launchHook = [&](const VelmarProject&, const std::optional<std::string>&, const AgentControlProvenance&,
                                const std::string&, const std::optional<std::string>&) -> FakeWorkspace::Result<AgentSession> {
        // This session holds a persona and lacks the provenance of the call, so it can't be
        // accepted as the worker that was requested.
        return session(addAgent(atlas, personaOf(atlas)));
    };
    run(lead, ControlTool::startAgent, {{"instructions", str("Odd")}});
    EXPECT_EQ(error(), "invalid_resource: The created resource was not an ordinary agent");
    // Saved now because the next run() overwrites lastRequest.
    const UUID odd = lastRequest;
    // Without a hook the fake workspace refuses the launch by itself, which covers the case where
    // no session comes back at all.
    workspace->launchHook = nullptr;
    run(lead, ControlTool::startAgent, {{"instructions", str("Nothing")}});
    EXPECT_EQ(error(), "launch_failed: not in these tests");
    // In both cases the task had been created before the launch. It must end as failed, so that no
    // task is left looking as if someone were working on it.
    for (const auto& requestID : {odd, lastRequest}) {
        auto failed = task(requestID);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, ControlTaskStatus::failed);
        EXPECT_EQ(failed->result, "The task could not be assigned; inspect Velmarix before retrying.");
    }

    // At the persona's limit the gate refuses before any task exists.
    settings->updatePolicy(*lead.caller.personaID, [](auto& policy) { policy.maxConcurrentAgents = 3; });
    // Proves the precondition: first, second and Porter make three workers for a limit of 3.
    // Called in this form checkQuota returns the count at the limit, where the short form used
    // elsewhere gives the agent_limit error.
    ASSERT_GE(*host->checkQuota(*host->authorize(request(lead, ControlTool::startAgent, {{"instructions", str("x")}}),
                                                 *MCPControlArguments::make(ControlTool::startAgent, {{"instructions", str("x")}}),
                                                 true)),
              3);
    auto limited = host->handle(request(lead, ControlTool::startAgent, {{"instructions", str("One more")}}));
    // The refusal may show up as an error of the call or as a failed operation. What matters is
    // the next line: no task exists under the id of this request.
    ASSERT_TRUE(limited.error || field(*limited.result, "status") == "failed");
    EXPECT_FALSE(task(limited.requestID));
}

// Four tasks of one worker, in different states and projects, show what stopping it settles.
// Restarts come first, because they must leave the agent and its tasks in place for the stop.
TEST_F(Effects, StopAgentCancelsRevokesAndEndsSuppression) {
    ControlTask queued = createTaskFor(lead, "Queued");
    ControlTask running = createTaskFor(lead, "Running");
    ControlTask finished = createTaskFor(lead, "Finished");
    // Built by hand to place it in Borealis, while its worker lives in Atlas. The stop must leave
    // it alone.
    ControlTask elsewhere(UUID::random(), project(borealis).id(), "Elsewhere", "x", lead.caller, "Lead", std::nullopt,
                          ControlTaskStatus::queued, now());
    ASSERT_TRUE(stores.ledger->createTask(elsewhere));
    // Reserved but not assigned, so this task is still queued when its worker is stopped; the
    // three in the next line go through assignment.
    ASSERT_TRUE(stores.ledger->reserveTask(queued.id, first.sessionID));
    for (const auto& t : {running, finished, elsewhere}) ASSERT_TRUE(stores.ledger->assignTask(t.id, first.sessionID));
    ASSERT_TRUE(stores.ledger->updateTask(finished.id, ControlTaskStatus::completed, std::string("done")));

    // A restart of an agent whose tmux session is gone changes nothing.
    setLive(second, false);
    run(lead, ControlTool::restartAgent, {{"targetAgentID", id(second.sessionID)}});
    EXPECT_EQ(error(), "unavailable: The target agent is inactive");
    // The fake now fails the restart itself, after the checks on the target have passed.
    // Background work held back during the change has to resume on this path too, which the check
    // on suppression covers.
    workspace->restartFailure = ControlFailure("unavailable", "The app closed");
    run(lead, ControlTool::restartAgent, {{"targetAgentID", id(first.sessionID)}});
    EXPECT_EQ(error(), "unavailable: The app closed");
    EXPECT_FALSE(host->backgroundSuppressed(first.sessionID));
    workspace->restartFailure.reset();
    auto restarted = run(lead, ControlTool::restartAgent, {{"targetAgentID", id(first.sessionID)}});
    EXPECT_EQ(restarted.at("state").stringValue(), "restarted") << error();
    // A restart keeps the session, so removed is false; the stop below reports true.
    EXPECT_EQ(restarted.at("removed").boolValue(), false);

    auto stopped = run(lead, ControlTool::stopAgent, {{"targetAgentID", id(first.sessionID)}});
    ASSERT_EQ(lastStatus, "completed") << error();
    EXPECT_EQ(stopped.at("agentID").stringValue(), first.sessionID.uuidString());
    EXPECT_EQ(stopped.at("state").stringValue(), "stopped");
    EXPECT_EQ(stopped.at("removed").boolValue(), true);
    // The effect lifts the suppression by itself once the stop is done; no call to
    // endBackgroundResourceChange is needed here.
    EXPECT_FALSE(host->backgroundSuppressed(first.sessionID));
    // The outer value is the success of the read, the inner one the caller. The read works and
    // finds no valid caller for the session any more.
    EXPECT_FALSE(*stores.credentials->currentCaller(first.sessionID));
    // Unfinished tasks in the worker's project are cancelled, whether reserved or running. The
    // completed one keeps its report, and the one in Borealis goes on running.
    for (const auto& [t, status] : {std::pair{queued, ControlTaskStatus::cancelled},
                                    {running, ControlTaskStatus::cancelled},
                                    {finished, ControlTaskStatus::completed},
                                    {elsewhere, ControlTaskStatus::running}}) {
        auto now = task(t.id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->status, status) << t.title;
        if (status == ControlTaskStatus::cancelled) {
            EXPECT_EQ(now->result, "The worker was closed before reporting a result.");
        }
    }
    // Its launch is refused from now on.
    EXPECT_EQ(host->handle(request(first, ControlTool::getContext)).error->code, "unauthorized");
}

// Covers who is told about a change to a task, then the changes that are refused. A notice goes to
// the other party, worker or creator; a task without a worker has nobody to tell.
TEST_F(Effects, TaskManagementNoticesAndStatusRules) {
    ControlTask assigned = createTaskFor(lead, "Assigned");
    ASSERT_TRUE(stores.ledger->assignTask(assigned.id, first.sessionID));
    // The creator cancels the worker's task: the worker is told and woken.
    auto cancelled = run(lead, ControlTool::cancelTask, {{"taskID", id(assigned.id)}, {"reason", str("Not needed")}});
    ASSERT_EQ(lastStatus, "completed") << error();
    EXPECT_EQ(cancelled.at("status").stringValue(), "cancelled");
    EXPECT_EQ(cancelled.at("result").stringValue(), "Not needed");
    auto notices = inbox(first);
    ASSERT_EQ(notices.size(), 1u);
    // The notice carries the task's id and status and sends the worker to get_task for the rest.
    // The reason "Not needed" is therefore not in the body but in the task's result.
    EXPECT_EQ(notices[0].body, "Task " + assigned.id.uuidString() +
                                   " updated: cancelled. Read get_task for the current instructions and status before "
                                   "continuing. A cancelled task must not continue. This changes no other assignment.");
    EXPECT_EQ(pendingFor(first).size(), 1u);
    // Cancelling a cancelled task is accepted and changes nothing. The inbox still holds one
    // message, so a repeated call does not notify the worker twice.
    auto again = run(lead, ControlTool::cancelTask, {{"taskID", id(assigned.id)}});
    EXPECT_EQ(again.at("archived").boolValue(), false);
    EXPECT_EQ(inbox(first).size(), 1u);

    // The worker completes its own task: the creator is told.
    ControlTask work = createTaskFor(lead, "Work");
    ASSERT_TRUE(stores.ledger->assignTask(work.id, first.sessionID));
    // Compared with the size before the update, so that the check doesn't depend on what lead's
    // inbox held earlier.
    const auto before = inbox(lead).size();
    auto done = run(first, ControlTool::updateTask,
                    {{"taskID", id(work.id)}, {"status", str("completed")}, {"result", str("All green")}});
    ASSERT_EQ(lastStatus, "completed") << error();
    EXPECT_EQ(done.at("status").stringValue(), "completed");
    EXPECT_EQ(inbox(lead).size(), before + 1);

    // The creator of an unassigned task edits it quietly; the status rules hold.
    ControlTask open = createTaskFor(lead, "Open");
    const auto leadInbox = inbox(lead).size();
    run(lead, ControlTool::updateTask, {{"taskID", id(open.id)}, {"title", str("Renamed")}});
    EXPECT_EQ(lastStatus, "completed") << error();
    // Lead is both the creator and the caller, and no worker is assigned, so the new title
    // produces no message.
    EXPECT_EQ(inbox(lead).size(), leadInbox);
    struct Case {
        JSONObject arguments;
        ControlTool tool;
        std::string expected;
    };
    // Each row is refused and leaves its task as it was, so the rows can share two tasks: open,
    // which stays queued without a worker, and work, which the worker has completed. The last row
    // shows that even the creator can't replace a finished report.
    const std::vector<Case> cases{
        {{{"taskID", id(open.id)}, {"status", str("running")}}, ControlTool::updateTask,
         "invalid_request: Assign a worker before marking a task running"},
        {{{"taskID", id(open.id)}, {"result", str("early")}}, ControlTool::updateTask,
         "invalid_request: Results belong to a final task status"},
        {{{"taskID", id(open.id)}, {"status", str("completed")}}, ControlTool::updateTask,
         "invalid_request: A final task result is required"},
        {{{"taskID", id(open.id)}}, ControlTool::archiveTask,
         "invalid_request: Finish or cancel an active task before archiving it"},
        {{{"taskID", id(work.id)}, {"status", str("failed")}, {"result", str("no")}}, ControlTool::updateTask,
         "response_conflict: Final task reports are immutable. Create a follow-up task instead of reopening or "
         "replacing the report."},
    };
    for (const auto& c : cases) {
        run(lead, c.tool, c.arguments);
        EXPECT_EQ(error(), c.expected);
    }
    // Allowed for work because it has a final status; the same call on open was refused above.
    // Restoring lifts the archive mark again.
    auto archived = run(lead, ControlTool::archiveTask, {{"taskID", id(work.id)}});
    EXPECT_EQ(archived.at("archived").boolValue(), true) << error();
    auto restored = run(lead, ControlTool::restoreTask, {{"taskID", id(work.id)}});
    EXPECT_EQ(restored.at("archived").boolValue(), false) << error();
}

}  // namespace
