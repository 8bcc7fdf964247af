/*
 * Checks the control host in stages: whether a caller may make a request, how many agents a
 * persona may run, what an approval prompt shows, and what full calls through handle() return and
 * store. The first three call authorize, checkQuota and presentation directly, so a refusal can be
 * tied to its stage without running an effect. The rest read the outcome back from the ledger as
 * inbox messages, tasks and audit entries. All tests share one fixture, which starts the host and
 * then enables coordination for the lead's persona; state changes within a test build on one
 * another, so the order of its steps matters.
 */
#include "MCPControlHostFixture.h"

using namespace Velmarix;
using namespace Velmarix::testing;
using VelmarControl::ControlError;
using VelmarControl::ControlOperation;
using VelmarControl::ControlOperationStatus;
using VelmarControl::ControlResponse;
using VelmarControl::ControlRule;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;

namespace {

// Starts from a lead with a persona and a plain agent without one, both in Atlas. Borealis exists
// as the project that neither may reach by default.
class ControlHost : public HostFixture {
protected:
    std::size_t atlas = addProject("Atlas", "AT");
    std::size_t borealis = addProject("Borealis", "BO");
    Agent lead = addAgent(atlas, personaOf(atlas));
    Agent plain = addAgent(atlas);

    void SetUp() override {
        HostFixture::SetUp();
        startHost();
        // No further project is passed, so the persona's policy covers its own project. The tests
        // that expect Borealis to be missing or refused depend on that.
        enableCoordination(*lead.caller.personaID);
    }
    // Runs the authorization stage alone. The arguments have to be valid for their tool, since the
    // cases here are about refused callers and targets and not about malformed input. With
    // checkExpiry false the request's expiry is ignored, as for a call that was approved later.
    MCPControlHost::Result<MCPControlContext> authorize(const ControlRequest& r, bool checkExpiry = true) {
        auto arguments = MCPControlArguments::make(r.tool, r.arguments);
        EXPECT_TRUE(arguments.has_value());
        return host->authorize(r, *arguments, checkExpiry);
    }
    std::vector<VelmarControl::ControlAuditEntry> audits() { return stores.ledger->auditEntries().value_or(std::vector<VelmarControl::ControlAuditEntry>{}); }
    // Counts audit entries whose outcome matches exactly, over the whole life of the fixture, so
    // expected numbers include the earlier steps of the same test.
    std::size_t auditsWith(const std::string& outcome) {
        auto all = audits();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.outcome == outcome; }));
    }
};

// Gives the failure as "code: message", which lets one string comparison cover both parts.
std::string describe(const VelmarControl::ControlFailure& failure) { return failure.description(); }

// Each row of the table breaks one condition for one request and expects the refusal that belongs
// to it. After the table come the requests that must pass, and then changes to settings and
// project that turn valid callers into refused ones.
TEST_F(ControlHost, AuthorizationRefusesAtEachStep) {
    // Both sessions are real and have credentials. One is refused for being a terminal and not an
    // agent, the other because its tmux session is no longer live.
    Agent terminal = addAgent(atlas, std::nullopt, std::nullopt, true, VelmarCore::ProjectSessionKind::terminal);
    Agent gone = addAgent(atlas, std::nullopt, std::nullopt, false);
    Agent workerOfLead = addAgent(atlas, std::nullopt, startedBy(lead));
    Agent target = addAgent(borealis);
    ControlTask leadTask = createTaskFor(lead);
    // leadTask now has a creator, lead, and a different assignee, workerOfLead, while plain is
    // neither. The rows on assigning, editing, reporting and reading use these three roles.
    ASSERT_TRUE(stores.ledger->assignTask(leadTask.id, workerOfLead.sessionID));
    ControlTask unassigned = createTaskFor(lead, "Open");
    // A copy of plain that differs in its token alone, so the credential is the one thing that can
    // be refused.
    Agent badToken = plain;
    badToken.token = std::string(64, 'a');
    ControlRequest expired = request(plain, ControlTool::getContext);
    // The creation time moves back by 290 seconds and the expiry is set 289 seconds after it,
    // which puts the expiry one second in the past. The order matters: the second line uses the
    // creation time already moved.
    expired.createdAt = expired.createdAt.addingSeconds(-290);
    expired.expiresAt = expired.createdAt.addingSeconds(289);
    clockOffset = 0;

    struct Case {
        const char* name;
        ControlRequest request;
        std::string expected;
    };
    // An expired request gets the same answer as a host that is switched off, so the text is
    // shared by a row in the table and the check after it.
    const std::string unavailable = "unavailable: Velmarix MCP is disabled or unavailable";
    const std::string callerGone = "unauthorized: The caller is no longer a current agent in this project";
    // Several rows expect the same text for different causes. An unassigned task is refused like
    // one assigned to somebody else, and a terminal named as target is treated like an agent that
    // doesn't exist.
    std::vector<Case> cases = {
        {"unknown token", request(badToken, ControlTool::getContext),
         "unauthorized: This launch credential is no longer valid"},
        {"terminal caller", request(terminal, ControlTool::getContext), callerGone},
        {"ended tmux session", request(gone, ControlTool::getContext), callerGone},
        {"task not visible", request(plain, ControlTool::getTask, {{"taskID", id(leadTask.id)}}),
         "denied: This task is unavailable to the caller"},
        {"assign by the assigned worker", request(workerOfLead, ControlTool::assignTask,
                                                 {{"taskID", id(leadTask.id)}, {"targetAgentID", id(plain.sessionID)}}),
         "denied: Only a task's creator may assign it"},
        {"update instructions by the worker",
         request(workerOfLead, ControlTool::updateTask, {{"taskID", id(leadTask.id)}, {"instructions", str("new")}}),
         "denied: Only a task's creator may change its instructions"},
        {"report by the creator", request(lead, ControlTool::reportTaskResult,
                                          {{"taskID", id(leadTask.id)}, {"result", str("done")}}),
         "denied: Only the assigned worker may report this task's result"},
        {"report of an unassigned task", request(lead, ControlTool::reportTaskResult,
                                                 {{"taskID", id(unassigned.id)}, {"result", str("done")}}),
         "denied: Only the assigned worker may report this task's result"},
        {"unknown target project", request(plain, ControlTool::listAgents, {{"targetProjectID", id(UUID::random())}}),
         "unavailable: The target project is unavailable"},
        {"unknown target agent", request(lead, ControlTool::stopAgent, {{"targetAgentID", id(UUID::random())}}),
         "unavailable: The target agent is unavailable"},
        {"terminal target agent", request(lead, ControlTool::restartAgent, {{"targetAgentID", id(terminal.sessionID)}}),
         "unavailable: The target agent is unavailable"},
        {"stop by an agent without persona", request(plain, ControlTool::stopAgent,
                                                     {{"targetAgentID", id(workerOfLead.sessionID)}}),
         "denied: The caller cannot control this agent"},
        {"reply to a message never received", request(plain, ControlTool::sendMessage,
                                                      {{"message", str("hi")},
                                                       {"targetAgentID", id(lead.sessionID)},
                                                       {"replyToMessageID", id(UUID::random())}}),
         "denied: A reply must address the original sender of a directly received message"},
        {"another project without policy", request(plain, ControlTool::listAgents,
                                                   {{"targetProjectID", id(project(borealis).id())}}),
         "denied: This tool or project is not permitted for the caller"},
        {"expired request", expired, unavailable},
    };
    (void)target;
    for (const auto& c : cases) {
        auto context = authorize(c.request);
        // Stops the test if a request is let through, because the next line reads the error. The
        // row's name tells which case it was.
        ASSERT_FALSE(context.has_value()) << c.name;
        EXPECT_EQ(describe(context.error()), c.expected) << c.name;
    }
    // The expired request passes when its expiry is not checked (an approved call).
    EXPECT_TRUE(authorize(expired, false).has_value());
    // The task's own project is the target unless one is named.
    auto ownTask = authorize(request(workerOfLead, ControlTool::getTask, {{"taskID", id(leadTask.id)}}));
    ASSERT_TRUE(ownTask) << describe(ownTask.error());
    // The request names a task but no project, and the context still has Atlas as its target,
    // taken from the task.
    EXPECT_EQ(ownTask->target.id(), project(atlas).id());
    EXPECT_EQ(ownTask->rule, ControlRule::allow);

    // Switched off, everything is unavailable.
    settings->setEnabled(false);
    auto off = authorize(request(plain, ControlTool::getContext));
    ASSERT_FALSE(off);
    EXPECT_EQ(describe(off.error()), unavailable);
    // Switched on again before the project is changed, so the refusals below come from that change
    // and not from the setting.
    settings->setEnabled(true);
    // A persona that left the project, and a changed harness.
    {
        // The lock covers the change to the fake's project list and ends with the block, so the
        // mutex is free again when authorize runs below.
        std::lock_guard lock(workspace->mutex);
        auto& p = workspace->projects.at(atlas);
        // The project is rebuilt with the same id and the same sessions, but with another harness
        // and no personas. One replacement thus covers both cases: lead loses its persona, and
        // plain was started under a harness the project no longer uses.
        p = VelmarProject(p.id(), p.name(), p.abbreviation(), p.colorHex(), p.rootPath(), "codex", 1, p.sessions, {});
    }
    EXPECT_EQ(describe(authorize(request(lead, ControlTool::getContext)).error()), callerGone);
    EXPECT_EQ(describe(authorize(request(plain, ControlTool::getContext)).error()), callerGone);
}

// Follows the count of lead's workers up to a limit of 3 and back down. The context is authorized
// once and reused, so the changing results show that the sessions are counted afresh on each call.
TEST_F(ControlHost, PersonaQuota) {
    settings->updatePolicy(*lead.caller.personaID, [](auto& p) { p.maxConcurrentAgents = 3; });
    auto context = authorize(request(lead, ControlTool::getContext));
    ASSERT_TRUE(context);
    std::vector<Agent> workers;
    workers.push_back(addAgent(atlas, std::nullopt, startedBy(lead)));
    // Placed in the other project on purpose: the limit belongs to the persona and covers its
    // workers wherever they run.
    workers.push_back(addAgent(borealis, std::nullopt, startedBy(lead)));
    // Two workers so far. The fallback of -1 makes a refusal show up as a wrong number.
    EXPECT_EQ(host->checkQuota(*context).value_or(-1), 2);
    addAgent(atlas);  // started by the user: never counted
    addAgent(atlas, std::nullopt, startedBy(lead), true, VelmarCore::ProjectSessionKind::terminal);
    // The third worker that counts. The user's agent and the terminal added before it did not, so
    // the count goes from 2 to 3 and the limit is reached at 3, not passed.
    workers.push_back(addAgent(borealis, std::nullopt, startedBy(lead)));
    auto full = host->checkQuota(*context);
    ASSERT_FALSE(full);
    EXPECT_EQ(describe(full.error()), "agent_limit: The Persona's concurrent agent limit has been reached");
    // The session record stays, but its tmux session is gone, so it no longer takes a place: 3
    // less 1 is 2, and a start would be permitted again.
    setLive(workers[1], false);
    EXPECT_EQ(host->checkQuota(*context).value_or(-1), 2);

    auto plainContext = authorize(request(plain, ControlTool::getContext));
    ASSERT_TRUE(plainContext);
    // plain passes authorization for reading its context, yet has no persona whose limit could be
    // checked, so the quota check refuses it outright.
    EXPECT_EQ(describe(host->checkQuota(*plainContext).error()), "denied: Only permitted Personas may create agents");
}

// Checks the text a user sees before approving a call. Nothing is carried out between the cases,
// so the task keeps its stored title "Survey" even after an update to "New" has been presented.
TEST_F(ControlHost, ApprovalPresentation) {
    Agent worker = addAgent(atlas);
    // worker was started by the user and is not lead's own. This policy lets lead name it as a
    // target, without which authorization would refuse some of the cases.
    settings->updatePolicy(*lead.caller.personaID, [](auto& p) { p.controlsAllNormalAgents = true; });
    ControlTask task = createTaskFor(lead, "Survey");
    // Takes a request through argument checks and authorization, since a presentation needs the
    // resulting context. If that fails the lambda returns an empty presentation and the
    // comparisons below fail, while the remaining cases still run.
    auto make = [&](const Agent& who, ControlTool tool, JSONObject args) {
        auto r = request(who, tool, args);
        auto arguments = *MCPControlArguments::make(tool, args);
        auto authorized = host->authorize(r, arguments, true);
        // The text after the check is evaluated on failure alone, so error() is not read from a
        // successful result.
        EXPECT_TRUE(authorized.has_value()) << rawValue(tool) << ": " << describe(authorized.error());
        if (!authorized) return MCPApprovalPresentation{};
        const auto& context = *authorized;
        // Filled by hand with three fields and never stored; presentation needs no record in the
        // ledger.
        ControlOperation operation;
        operation.id = r.id;
        operation.tool = tool;
        operation.expiresAt = now().addingSeconds(300);
        return MCPControlHost::presentation(operation, arguments, context);
    };
    auto created = make(lead, ControlTool::createTask, {{"title", str("Survey")}, {"instructions", str("Look around")}});
    // The parts of a summary are separated by blank lines. For a new task these are the title and
    // the instructions.
    EXPECT_EQ(created.summary, "Survey\n\nLook around");
    EXPECT_EQ(created.callerName, "Lead 0");
    EXPECT_EQ(created.targetProjectName, created.callerProjectName);
    // Creating a task concerns no other agent, so there is no target name, while the target
    // project falls back to the caller's own.
    EXPECT_FALSE(created.targetName);

    auto assigned = make(lead, ControlTool::assignTask, {{"taskID", id(task.id)}, {"targetAgentID", id(worker.sessionID)}});
    // An existing task is shown by its stored title and its id, because titles need not be unique.
    EXPECT_EQ(assigned.summary, "Survey (" + task.id.uuidString() + ")");
    // worker is the third agent added to Atlas, after lead and plain, and has no name of its own.
    EXPECT_EQ(assigned.targetName, std::optional<std::string>("AT3"));

    auto update = make(lead, ControlTool::updateTask, {{"taskID", id(task.id)}, {"title", str("New")}});
    EXPECT_EQ(update.summary, "Survey (" + task.id.uuidString() + ")\n\nNew");  // no status line without a status
    auto cancelled = make(lead, ControlTool::updateTask, {{"taskID", id(task.id)}, {"status", str("cancelled")}});
    EXPECT_EQ(cancelled.summary, "Survey (" + task.id.uuidString() + ")\n\ncancelled");

    auto started = make(lead, ControlTool::startAgent,
             {{"title", str("Scout")}, {"instructions", str("Go")}, {"name", str("Ada")}, {"harnessID", str("codex")}});
    // The order is fixed: title, agent, harness, instructions. The agent line joins the persona's
    // name and the requested name with a middle dot, so the user sees both who starts the agent
    // and what it will be called.
    EXPECT_EQ(started.summary, "Scout\n\nAgent: Lead 0 \u00b7 Ada\n\nHarness: codex\n\nGo");
    auto stopped = make(lead, ControlTool::stopAgent, {{"targetAgentID", id(worker.sessionID)}});
    EXPECT_EQ(stopped.summary, "");

    // Needed before the report cases, since authorization accepts a report from the assigned
    // worker alone.
    ASSERT_TRUE(stores.ledger->assignTask(task.id, worker.sessionID));
    auto report = make(worker, ControlTool::reportTaskResult, {{"taskID", id(task.id)}, {"result", str("All good")}});
    // The call gave no status, so the summary states the default, completed. The next case passes
    // failed and shows that instead.
    EXPECT_EQ(report.summary, "Survey (" + task.id.uuidString() + ")\n\ncompleted\n\nAll good");
    auto failed = make(worker, ControlTool::reportTaskResult,
                                        {{"taskID", id(task.id)}, {"result", str("No")}, {"status", str("failed")}});
    EXPECT_EQ(failed.summary, "Survey (" + task.id.uuidString() + ")\n\nfailed\n\nNo");
}

// Follows one task from creation through assignment to a report, with full calls through handle(),
// then adds a failed assignment and repeated calls. The audit counts near the end add up the steps
// before them, so a call inserted above changes those numbers.
TEST_F(ControlHost, TaskEffectsAssignAndReport) {
    Agent worker = addAgent(atlas);
    settings->updatePolicy(*lead.caller.personaID, [](auto& p) { p.controlsAllNormalAgents = true; });
    // Both tools are set to allow so that the operations complete at once. Under ask they would
    // stop at approval_required and have no result to check.
    settings->setGlobalRule(ControlRule::allow, ControlTool::assignTask);
    settings->setGlobalRule(ControlRule::allow, ControlTool::reportTaskResult);

    auto created = host->handle(request(lead, ControlTool::createTask,
                                        {{"title", str("Survey")}, {"instructions", str("Look")}}));
    ASSERT_TRUE(created.result) << created.error->message;
    EXPECT_EQ(field(*created.result, "status"), "completed");
    auto task = object(object(*created.result).at("result"));
    // The new task takes the id of the request that created it. That id is used for the rest of
    // the test.
    EXPECT_EQ(task.at("taskID").stringValue(), created.requestID.uuidString());
    EXPECT_EQ(task.at("status").stringValue(), "queued");
    EXPECT_EQ(task.at("createdAt"), task.at("updatedAt"));
    // The field is absent, not null, while no worker is assigned.
    EXPECT_FALSE(task.contains("assignedAgentID"));
    const auto taskID = created.requestID;
    EXPECT_TRUE(created.guideRevision.has_value());

    auto assignRequest = request(lead, ControlTool::assignTask,
                                 {{"taskID", id(taskID)}, {"targetAgentID", id(worker.sessionID)}});
    auto assigned = host->handle(assignRequest);
    ASSERT_TRUE(assigned.result) << assigned.error->message;
    auto assignment = object(object(*assigned.result).at("result"));
    EXPECT_EQ(assignment.at("agentID").stringValue(), worker.sessionID.uuidString());
    // Assignment does two things, and both are reported: the worker is registered for background
    // delivery, and the task moves from queued to running.
    EXPECT_EQ(object(assignment.at("background")).at("registered").boolValue(), true);
    EXPECT_EQ(object(assignment.at("task")).at("status").stringValue(), "running");
    // Assigning the running task to the same agent again changes nothing.
    auto again = host->handle(request(lead, ControlTool::assignTask,
                                      {{"taskID", id(taskID)}, {"targetAgentID", id(worker.sessionID)}}));
    ASSERT_TRUE(again.result);
    EXPECT_EQ(field(*again.result, "status"), "completed");
    auto inbox = stores.ledger->inboxSnapshot(worker.caller, 100);
    ASSERT_TRUE(inbox);
    // Two assignment calls were made, but the worker was told once. The message has the task's id
    // as its own, which leaves room for one assignment message per task.
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ(inbox->front().id, taskID);

    // An agent whose tmux session is gone: a task made by the call ends failed.
    Agent asleep = addAgent(atlas, std::nullopt, std::nullopt, false);
    // The call gives instructions but no task id, so it creates the task itself before trying to
    // assign it. That task has the id of this request and the default title.
    auto inactive = host->handle(request(lead, ControlTool::assignTask,
                                         {{"targetAgentID", id(asleep.sessionID)}, {"instructions", str("Wake")}}));
    ASSERT_TRUE(inactive.result);
    // The caller was entitled to make this call, so it becomes an operation that ends as failed. A
    // request refused in authorization has an error instead and no operation.
    EXPECT_EQ(field(*inactive.result, "status"), "failed");
    auto failedTask = stores.ledger->task(inactive.requestID, lead.caller);
    ASSERT_TRUE(failedTask && *failedTask);
    EXPECT_EQ((*failedTask)->status, ControlTaskStatus::failed);
    EXPECT_EQ((*failedTask)->title, "Task");
    EXPECT_EQ((*failedTask)->result, "The task could not be assigned; inspect Velmarix before retrying.");

    // Only the assignee reports; its report reaches the origin.
    auto foreign = host->handle(request(plain, ControlTool::reportTaskResult,
                                        {{"taskID", id(taskID)}, {"result", str("mine")}}));
    ASSERT_TRUE(foreign.error);
    // The report says that the task failed, but the report itself succeeds: the operation counts
    // as completed in the audit, and the task's status is what reads failed.
    auto reported = host->handle(request(worker, ControlTool::reportTaskResult,
                                         {{"taskID", id(taskID)}, {"result", str("Found it")}, {"status", str("failed")}}));
    ASSERT_TRUE(reported.result) << reported.error->message;
    auto reportedTask = object(object(*reported.result).at("result"));
    EXPECT_EQ(reportedTask.at("status").stringValue(), "failed");
    EXPECT_EQ(reportedTask.at("result").stringValue(), "Found it");
    auto leadInbox = stores.ledger->inboxSnapshot(lead.caller, 100);
    ASSERT_TRUE(leadInbox);
    ASSERT_FALSE(leadInbox->empty());
    // The notice gives the id and the status and leaves the result out; lead reads it with
    // get_task.
    EXPECT_EQ(leadInbox->front().body, "Task " + taskID.uuidString() + " failed\nUse get_task to read the result.");

    // A repeated call with the same key answers the stored operation.
    JSONObject keyed{{"title", str("Once")}, {"instructions", str("x")}, {"idempotencyKey", str("k1")}};
    // Both calls send the same arguments under the same key but are separate requests. Equal
    // results, including the task id, show that the second created nothing.
    auto first = host->handle(request(lead, ControlTool::createTask, keyed));
    auto second = host->handle(request(lead, ControlTool::createTask, keyed));
    ASSERT_TRUE(first.result && second.result);
    EXPECT_EQ(*first.result, *second.result);
    // The key stays k1 while the title changes. A key stands for one set of arguments, so this is
    // a conflict and neither a new task nor the old answer.
    keyed["title"] = str("Twice");
    auto conflict = host->handle(request(lead, ControlTool::createTask, keyed));
    ASSERT_TRUE(conflict.error);
    EXPECT_EQ(conflict.error->code, "response_conflict");
    // Five: the first create, the assignment, its repetition, the report and the keyed create. The
    // repeated keyed call answered from the stored operation and adds none. The single failure is
    // the assignment to the inactive agent.
    EXPECT_EQ(auditsWith("completed"), 5u);
    EXPECT_EQ(auditsWith("failed"), 1u);

    // A message to a worker the user started reaches its inbox only.
    settings->setGlobalRule(ControlRule::allow, ControlTool::sendMessage);
    // Sent after the audit counts were taken, since it completes and would raise them.
    auto message = host->handle(request(lead, ControlTool::sendMessage,
                                        {{"message", str("hi")}, {"targetAgentID", id(worker.sessionID)}}));
    ASSERT_TRUE(message.result);
    EXPECT_EQ(field(*message.result, "status"), "completed");
    auto inboxRead = host->handle(request(worker, ControlTool::getInbox));
    ASSERT_TRUE(inboxRead.result) << inboxRead.error->message;
}

// Checks what the read tools show to a worker and to a persona, and how a changed rule affects
// them. The operation created by the waiting list_agents call is reused at the end to check who
// may read its status, and what is left of it once the tool is denied.
TEST_F(ControlHost, ReadTools) {
    // The random id passed with the provenance is the task the agent was started for, which is why
    // its context has an initialTaskID.
    Agent worker = addAgent(atlas, std::nullopt, startedBy(lead, UUID::random()));
    addAgent(atlas, std::nullopt, std::nullopt, true, VelmarCore::ProjectSessionKind::terminal);
    setLive(plain, true);
    auto response = host->handle(request(worker, ControlTool::getContext));
    ASSERT_TRUE(response.result) << response.error->message;
    auto context = object(*response.result);
    EXPECT_EQ(context.at("role").stringValue(), "agent");
    EXPECT_FALSE(context.contains("personaID"));
    EXPECT_EQ(object(context.at("permissionRules")).size(), 21u);
    // The coordinator is derived from who started the session, so the worker learns where to send
    // its messages without asking.
    EXPECT_EQ(object(context.at("coordinator")).at("agentID").stringValue(), lead.sessionID.uuidString());
    EXPECT_TRUE(context.contains("initialTaskID"));
    EXPECT_EQ(object(context.at("backgroundDelivery")).at("transport").stringValue(), "inbox_only");
    // Three agents: lead, plain and the worker itself.
    EXPECT_EQ(context.at("agents").toJSON().size(), 3u);  // the terminal session is left out
    // The revision is given in the context and beside the result of the response, and the two must
    // agree.
    EXPECT_EQ(context.at("guideRevision"), JSONValue::string(*response.guideRevision));

    auto persona = object(*host->handle(request(lead, ControlTool::getContext)).result);
    EXPECT_EQ(persona.at("coordinationEnabled").boolValue(), true);
    // The test sets no limit itself; 3 is what the persona has after coordination was enabled.
    EXPECT_EQ(persona.at("maxConcurrentAgents").numberValue(), 3);

    settings->setGlobalRule(ControlRule::ask, ControlTool::listAgents);
    auto asked = object(*host->handle(request(worker, ControlTool::getContext)).result);
    // The context follows the rule of list_agents. Once that tool needs approval, the agent list
    // is dropped from get_context as well, while the rest is still returned.
    EXPECT_FALSE(asked.contains("agents"));
    // A read under ask waits for approval like an effect.
    auto list = host->handle(request(worker, ControlTool::listAgents));
    ASSERT_TRUE(list.result);
    EXPECT_EQ(field(*list.result, "status"), "approval_required");

    auto projects = host->handle(request(lead, ControlTool::listProjects));
    ASSERT_TRUE(projects.result);
    // Just Atlas, because no other project was passed when coordination was enabled. Borealis is
    // left out without an error.
    EXPECT_EQ(projects.result->toJSON().size(), 1u);  // the other project is not allowed
    auto guide = host->handle(request(worker, ControlTool::getUsageGuide));
    ASSERT_TRUE(guide.result);
    EXPECT_EQ(field(*guide.result, "guideRevision"), *guide.guideRevision);

    // Request status: own session only.
    auto status = host->handle(request(worker, ControlTool::getRequestStatus, {{"requestID", id(list.requestID)}}));
    ASSERT_TRUE(status.result);
    EXPECT_EQ(field(*status.result, "status"), "approval_required");
    // plain belongs to the same project as the worker, but the operation was requested by another
    // session, and that is what counts.
    auto foreign = host->handle(request(plain, ControlTool::getRequestStatus, {{"requestID", id(list.requestID)}}));
    ASSERT_TRUE(foreign.error);
    EXPECT_EQ(foreign.error->message, "This operation is unavailable to the caller");
    // A rule turned to deny withholds the stored result.
    settings->setGlobalRule(ControlRule::deny, ControlTool::listAgents);
    auto withheld = host->handle(request(worker, ControlTool::getRequestStatus, {{"requestID", id(list.requestID)}}));
    ASSERT_TRUE(withheld.result);
    // The stored status is still shown, with the denial placed beside it. The rule is applied
    // again when the status is read, so a later deny also covers operations made under an earlier
    // rule.
    EXPECT_EQ(field(*withheld.result, "status"), "approval_required");
    EXPECT_EQ(object(object(*withheld.result).at("error")).at("code").stringValue(), "denied");
}

// Closes a worker through the host's own notification and not through stop_agent. The unfinished
// tasks are settled and the credential ends in the same way, but the suppression of background
// work is left for the caller to lift.
TEST_F(ControlHost, ClosedWorkerIsSettled) {
    Agent worker = addAgent(atlas);
    ControlTask queued = createTaskFor(lead, "Queued");
    ControlTask running = createTaskFor(lead, "Running");
    ControlTask finished = createTaskFor(lead, "Finished");
    // Three states for one worker: reserved and still queued, running, and completed with a
    // result. Closing has to treat the last one differently.
    ASSERT_TRUE(stores.ledger->reserveTask(queued.id, worker.sessionID));
    ASSERT_TRUE(stores.ledger->assignTask(running.id, worker.sessionID));
    ASSERT_TRUE(stores.ledger->assignTask(finished.id, worker.sessionID));
    ASSERT_TRUE(stores.ledger->updateTask(finished.id, ControlTaskStatus::completed, std::string("done")));
    ASSERT_TRUE(host->resourceClosed(worker.caller.projectID, worker.sessionID));
    // Still suppressed after resourceClosed has returned; it ends with the call to
    // endBackgroundResourceChange below, which therefore has to follow each close made this way.
    EXPECT_TRUE(host->backgroundSuppressed(worker.sessionID));
    auto snapshot = *stores.ledger->backgroundSnapshot();
    for (const auto& task : snapshot.tasks) {
        // A finished task keeps its report. The other two get a fixed text as their result, so
        // their creator can see why no report came.
        if (task.id == finished.id) EXPECT_EQ(task.status, ControlTaskStatus::completed);
        else if (task.id == queued.id || task.id == running.id) {
            EXPECT_EQ(task.status, ControlTaskStatus::cancelled);
            EXPECT_EQ(task.result, "The worker was closed before reporting a result.");
        }
    }
    auto after = host->handle(request(worker, ControlTool::getContext));
    ASSERT_TRUE(after.error);
    // The request still carries the worker's old token, which stopped being valid with the close.
    EXPECT_EQ(after.error->code, "unauthorized");
    host->endBackgroundResourceChange(worker.sessionID);
    EXPECT_FALSE(host->backgroundSuppressed(worker.sessionID));
}

}  // namespace
