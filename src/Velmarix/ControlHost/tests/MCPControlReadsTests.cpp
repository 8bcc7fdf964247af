// Inbox pages, the task read and task pages, and the background pass:
// frames, listed states, ended workers and native delivery.
#include "MCPControlHostFixture.h"
#include "VelmarControl/PrivateControlFiles.h"

using namespace Velmarix;
using namespace Velmarix::testing;
using VelmarControl::ControlBackgroundEvent;
using VelmarControl::ControlBackgroundFrame;
using VelmarControl::ControlBackgroundMailbox;
using VelmarControl::ControlBackgroundMode;
using VelmarControl::ControlMessage;
using VelmarControl::ControlResponse;
using VelmarControl::ControlRule;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;

namespace {

// Both agents are member initialisers, so they exist in the workspace before SetUp starts the
// host. The lead holds a persona and the worker has none but was started by the lead, which is the
// pair that the task and background tests rely on.
class Reads : public HostFixture {
protected:
    std::size_t atlas = addProject("Atlas", "AT");
    Agent lead = addAgent(atlas, personaOf(atlas));
    Agent worker = addAgent(atlas, std::nullopt, startedBy(lead));

    // Monitoring is switched off before startHost, so a background pass happens when a test calls
    // reconcileBackground. The tests on frames and on the three-second wait count on that, as a
    // pass at another moment would move their states. The lead's personaID is dereferenced here,
    // so the lead must keep its persona.
    void SetUp() override {
        HostFixture::SetUp();
        host->automaticBackgroundMonitoring = false;
        startHost();
        enableCoordination(*lead.caller.personaID);
    }

    // Sends one call through the host and flattens the answer: a refusal gives a null JSONValue
    // and leaves "code: message" in lastError, while a success clears it. Each call overwrites
    // lastError, so check it before the next read.
    JSONValue read(const Agent& agent, ControlTool tool, JSONObject arguments = {}) {
        auto response = host->handle(request(agent, tool, std::move(arguments)));
        lastError = response.error ? response.error->code + ": " + response.error->message : "";
        return response.result.value_or(JSONValue());
    }
    // Writes straight to the ledger without a host call, so no permission rule applies. The age is
    // in seconds before now(), so a larger age makes an older message. Tests that need a
    // background event for the message enqueue it themselves.
    UUID message(const Agent& from, const Agent& to, const std::string& body, double age = 0) {
        ControlMessage m(UUID::random(), to.caller.projectID, to.sessionID, from.caller, "Sender", body,
                         now().addingSeconds(-age));
        EXPECT_TRUE(stores.ledger->send(m));
        return m.id;
    }
    // Counting does not mark anything read: the first test counts three messages and the next page
    // still returns all three.
    std::size_t unread(const Agent& agent) { return stores.ledger->inboxSnapshot(agent.caller, 100)->size(); }
    // Reads the frame from the control files under root, by the agent's launch ID, so the tests
    // check what was really stored. A read that yields nothing becomes nullopt, which the tests
    // take to mean that no frame is published.
    std::optional<ControlBackgroundFrame> frame(const Agent& agent) {
        VelmarControl::PrivateControlFiles files(root);
        auto stored = files.read<ControlBackgroundFrame>(ControlBackgroundMailbox::frameName(agent.caller.launchID),
                                                         ControlBackgroundMailbox::maximumFrameBytes);
        return stored ? std::optional(*stored) : std::nullopt;
    }
    // Collects the states of the whole pending list, not of one agent, so the counts in the tests
    // hold only while no other agent has events listed.
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& item : settings->pendingBackground.get()) out.push_back(item.state);
        return out;
    }
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
    void automatic() {
        settings->setBackgroundMode(ControlBackgroundMode::automatic);
        ASSERT_EQ(settings->background().mode, ControlBackgroundMode::automatic);
    }

    std::string lastError;
};

TEST_F(Reads, InboxPagesDrainNewestFirstWithinTheBudget) {
    // An empty inbox answers with an empty array, not with null or an error.
    EXPECT_EQ(read(worker, ControlTool::getInbox), JSONValue::array({}));
    std::vector<UUID> ids;
    // The ages run from 10 down to 6 seconds, so ids[4] is the newest message and ids[0] the
    // oldest.
    for (int i = 0; i < 5; ++i) ids.push_back(message(lead, worker, "Note " + std::to_string(i), 10 - i));
    auto page = read(worker, ControlTool::getInbox, {{"limit", JSONValue::number(2)}}).toJSON();
    ASSERT_EQ(page.size(), 2u) << lastError;
    EXPECT_EQ(page[0]["messageID"], ids[4].uuidString());
    EXPECT_EQ(page[1]["messageID"], ids[3].uuidString());
    EXPECT_EQ(page[0]["senderAgentID"], lead.sessionID.uuidString());
    EXPECT_FALSE(page[0].contains("forwarding"));
    // A page marks just the messages it returned: five less the two on the page leaves three for
    // the next call.
    EXPECT_EQ(unread(worker), 3u);
    page = read(worker, ControlTool::getInbox).toJSON();
    EXPECT_EQ(page.size(), 3u);
    EXPECT_EQ(unread(worker), 0u);

    // Three bodies of 16,000 bytes do not fit: the page holds two.
    for (int i = 0; i < 3; ++i) message(lead, worker, std::string(16000, 'a' + i), 3 - i);
    // No limit is passed, so size alone ends this page: two bodies make 32,000 bytes and a third
    // would make 48,000. The message left out stays unread instead of being cut or lost.
    page = read(worker, ControlTool::getInbox).toJSON();
    EXPECT_EQ(page.size(), 2u);
    EXPECT_EQ(unread(worker), 1u);

    // Under a changed rule nothing is marked.
    message(lead, worker, "later");
    // The steps of a call are taken apart here so that the rule can change between authorize and
    // read. The context was valid when it was made, so only a second check inside read can refuse
    // it.
    auto r = request(worker, ControlTool::getInbox);
    auto arguments = *MCPControlArguments::make(r.tool, r.arguments);
    auto context = *host->authorize(r, arguments, true);
    settings->setGlobalRule(ControlRule::ask, ControlTool::getInbox);
    auto refused = host->read(r, arguments, context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), "revoked: Permission, approval requirement or launch identity changed");
    // One message was left over from the page that ran out of room and one is "later", so both
    // must still be unread. The in-flight mark has to be released on this refused path too.
    EXPECT_EQ(unread(worker), 2u);
    EXPECT_FALSE(host->inboxReadInFlight(worker.sessionID));
}

TEST_F(Reads, AnApprovedInboxReadMarksOnceItsOperationIsStored) {
    message(lead, worker, "For your eyes");
    settings->setGlobalRule(ControlRule::ask, ControlTool::getInbox);
    auto waiting = host->handle(request(worker, ControlTool::getInbox));
    ASSERT_TRUE(waiting.result);
    EXPECT_EQ(field(*waiting.result, "status"), "approval_required");
    // Asking for approval must not consume the message, since the caller has not seen its text
    // yet.
    EXPECT_EQ(unread(worker), 1u);
    ASSERT_TRUE(settings->respond(waiting.requestID, MCPApprovalDecision::allowOnce, VelmarCore::Date::now()));
    ASSERT_TRUE(pumpUntil([&] {
        // Two layers are tested before the status: whether the lookup worked, and whether it found
        // an operation.
        auto op = stores.operations->get(waiting.requestID);
        return op && *op && (*op)->status == VelmarControl::ControlOperationStatus::completed;
    }));
    auto op = **stores.operations->get(waiting.requestID);
    EXPECT_EQ(op.result->toJSON()[0]["body"], "For your eyes");
    // The mark follows the stored result, so a completed operation does not yet mean an empty
    // inbox. The test therefore waits for the count and for the in-flight mark together.
    EXPECT_TRUE(pumpUntil([&] { return unread(worker) == 0 && !host->inboxReadInFlight(worker.sessionID); }));
}

TEST_F(Reads, GetTaskRecordsWhatTheCallerSaw) {
    // With the rule at allow, assignTask answers with the finished operation at once, so the task
    // ID can be taken from result.task in that answer.
    settings->setGlobalRule(ControlRule::allow, ControlTool::assignTask);
    auto assigned = read(lead, ControlTool::assignTask,
                         {{"targetAgentID", id(worker.sessionID)}, {"instructions", str("Build it")}});
    const auto taskID = *UUID::fromString(*object(object(assigned).at("result")).at("task").objectValue()->at("taskID").stringValue());
    // One assignment reaches the worker twice, as an inbox message and as a pending background
    // event. The worker's own getTask below has to clear both.
    EXPECT_EQ(unread(worker), 1u);
    EXPECT_EQ(stores.background->pending()->size(), 1u);

    // The coordinator looking at a running task records nothing.
    auto looked = read(lead, ControlTool::getTask, {{"taskID", id(taskID)}});
    EXPECT_EQ(field(looked, "status"), "running") << lastError;
    auto snapshot = stores.ledger->tasksSnapshot(lead.caller);
    EXPECT_FALSE(snapshot->readTaskIDs.contains(taskID));

    // The worker's read acknowledges its assignment and the event.
    auto seen = read(worker, ControlTool::getTask, {{"taskID", id(taskID)}});
    EXPECT_EQ(field(seen, "instructions"), "Build it") << lastError;
    // While the task is running, the result key is absent altogether, not present with a null
    // value.
    EXPECT_EQ(object(seen).count("result"), 0u);
    EXPECT_EQ(unread(worker), 0u);
    EXPECT_TRUE(stores.background->pending()->empty());

    // The ledger is updated directly, so the lead's getTask is the one thing that can put the task
    // in readTaskIDs. It does so now because there is a final report to see, unlike the earlier
    // look at the running task.
    ASSERT_TRUE(stores.ledger->updateTask(taskID, ControlTaskStatus::completed, std::string("Built")));
    auto report = read(lead, ControlTool::getTask, {{"taskID", id(taskID)}});
    EXPECT_EQ(field(report, "result"), "Built");
    EXPECT_TRUE(stores.ledger->tasksSnapshot(lead.caller)->readTaskIDs.contains(taskID));
    // An ID that matches no task is answered as denied, with a message that does not say whether
    // such a task exists.
    read(lead, ControlTool::getTask, {{"taskID", id(UUID::random())}});
    EXPECT_EQ(lastError, "denied: This task is unavailable to the caller");
}

TEST_F(Reads, TaskPagesFilterPageAndReadReports) {
    Agent other = addAgent(atlas);
    std::vector<ControlTask> tasks;
    for (int i = 0; i < 4; ++i) {
        // Creation times run from 10 to 7 seconds ago, so task 3 is the newest and heads each
        // page, while task 0 comes last.
        ControlTask t(UUID::random(), lead.caller.projectID, "Task " + std::to_string(i), "x", lead.caller, "Lead",
                      std::nullopt, ControlTaskStatus::queued, now().addingSeconds(-10 + i));
        tasks.push_back(*stores.ledger->createTask(t));
    }
    // This gives the page its mix: task 0 is completed with an unread report, task 1 belongs to a
    // worker whose session is then no longer live, and tasks 2 and 3 have no worker.
    ASSERT_TRUE(stores.ledger->assignTask(tasks[0].id, worker.sessionID));
    ASSERT_TRUE(stores.ledger->updateTask(tasks[0].id, ControlTaskStatus::completed, std::string("Report zero")));
    ASSERT_TRUE(stores.ledger->assignTask(tasks[1].id, worker.sessionID));
    setLive(worker, false);

    auto page = object(read(lead, ControlTool::getTasks));
    ASSERT_TRUE(lastError.empty()) << lastError;
    EXPECT_EQ(page.at("view").stringValue(), "status");
    EXPECT_EQ(page.at("filter").stringValue(), "active_and_unread");
    // The default filter counts the three unfinished tasks plus task 0, which is completed but
    // stays in because its report is unread.
    EXPECT_EQ(page.at("totalCount").numberValue(), 4);
    auto rows = page.at("tasks").toJSON();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["taskID"], tasks[3].id.uuidString());
    EXPECT_EQ(rows[3]["reportUnread"], true);
    // The status view flags the unread report but leaves its text out, so listing it here does not
    // count as reading it.
    EXPECT_FALSE(rows[3].contains("result"));
    EXPECT_EQ(rows[2]["agentState"], "inactive");
    EXPECT_EQ(rows[0]["agentState"], "unassigned");
    EXPECT_EQ(object(page.at("counts")).at("completed").numberValue(), 1);

    // One row per page, continued by the cursor; the cursor belongs to its query.
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    do {
        JSONObject arguments{{"limit", JSONValue::number(1)}};
        if (cursor) arguments["cursor"] = str(*cursor);
        auto one = object(read(lead, ControlTool::getTasks, arguments));
        ASSERT_TRUE(lastError.empty()) << lastError;
        seen.push_back(one.at("tasks").toJSON()[0]["taskID"]);
        // The last page carries no nextCursor, which ends the loop. With four tasks and a limit of
        // one that happens after the fourth page.
        cursor = one.contains("nextCursor") ? one.at("nextCursor").stringValue() : std::nullopt;
        if (cursor) {
            // The cursor is refused when the filter differs from the query that made it, and below
            // when another agent presents it. Both refusals fill lastError; the next page's read
            // resets it before it is checked again.
            read(lead, ControlTool::getTasks, {{"cursor", str(*cursor)}, {"filter", str("all")}});
            EXPECT_EQ(lastError, "invalid_request: Invalid tool arguments");
            read(other, ControlTool::getTasks, {{"cursor", str(*cursor)}});
            EXPECT_EQ(lastError, "invalid_request: Invalid tool arguments");
        }
    } while (cursor);
    EXPECT_EQ(seen.size(), 4u);

    // A reports page marks the final reports read; the status view does not.
    auto reports = object(read(lead, ControlTool::getTasks, {{"view", str("reports")}}));
    EXPECT_EQ(reports.at("tasks").toJSON()[3]["result"], "Report zero");
    auto after = object(read(lead, ControlTool::getTasks));
    // Reading the report took task 0 out of the default filter, so the total falls from four to
    // three.
    EXPECT_EQ(after.at("totalCount").numberValue(), 3);
    // Naming task IDs changes the default filter to "all". Under "active_and_unread" task 0 would
    // be missing, since it is completed and its report has been read.
    auto byID = object(read(lead, ControlTool::getTasks, {{"taskIDs", JSONValue::array({id(tasks[0].id), id(UUID::random())})}}));
    EXPECT_EQ(byID.at("filter").stringValue(), "all");
    EXPECT_EQ(byID.at("tasks").toJSON()[0]["reportUnread"], false);
}

TEST_F(Reads, AReplyThatIsNotWrittenLeavesTheInboxUnread) {
    message(lead, worker, "Keep me");
    VelmarControl::ControlMailbox helper{root};
    // The helper gives up while the host reads: the answer cannot be written.
    auto r = request(worker, ControlTool::getInbox);
    // The hook withdraws the request in the middle of the host's read, and the exchange makes it
    // do so once only. The flag is atomic and the hook is set under the workspace mutex, so
    // neither depends on which thread the host calls from.
    std::atomic<bool> withdrawn = false;
    {
        std::lock_guard lock(workspace->mutex);
        workspace->readyHook = [&] {
            if (!withdrawn.exchange(true)) (void)helper.remove(r);
        };
    }
    ASSERT_TRUE(helper.publish(r));
    ASSERT_TRUE(serveUntil([&] { return withdrawn.load(); }));
    // The withdrawal alone is too early a point to check the inbox, because the host is still
    // handling the request. Waiting for zero requests in flight lets it reach the failed write
    // first.
    ASSERT_TRUE(serveUntil([&] { return host->requestsInFlight() == 0; }));
    {
        std::lock_guard lock(workspace->mutex);
        // The hook refers to locals of this test by reference, so it must be gone before they are,
        // and before the second request, which is meant to succeed.
        workspace->readyHook = nullptr;
    }
    EXPECT_EQ(unread(worker), 1u);
    EXPECT_FALSE(host->inboxReadInFlight(worker.sessionID));

    // An answer that is written is marked read after it was.
    auto again = request(worker, ControlTool::getInbox);
    ASSERT_TRUE(helper.publish(again));
    std::optional<ControlResponse> answer;
    ASSERT_TRUE(serveUntil([&] { return (answer = helper.response(again)).has_value(); }));
    ASSERT_TRUE(answer->result);
    EXPECT_EQ(answer->result->toJSON()[0]["body"], "Keep me");
    // The answer can be visible before the messages are marked, so the count is awaited and not
    // checked once.
    EXPECT_TRUE(pumpUntil([&] { return unread(worker) == 0; }));
}

TEST_F(Reads, BackgroundPassPublishesListsAndSettles) {
    automatic();
    ASSERT_TRUE(stores.backgroundMailbox->registerLaunch(worker.caller, "claude_inbox", std::nullopt));
    ControlTask t = createTaskFor(lead, "Wake");
    ASSERT_TRUE(stores.ledger->assignTask(t.id, worker.sessionID));
    // The task is read again after assignTask because the copy in t was made before it had a
    // worker.
    auto assigned = *stores.ledger->task(t.id, lead.caller);
    ASSERT_TRUE(stores.background->enqueueAssignment(*assigned, worker.caller));
    ASSERT_TRUE(host->reconcileBackground());
    auto offered = frame(worker);
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->events.size(), 1u);
    EXPECT_EQ(offered->events[0].kind, "task_assigned");
    // An event that is offered in a frame but not yet accepted is listed as "waiting".
    EXPECT_EQ(states(), std::vector<std::string>{"waiting"});

    // Accepted events stay listed as "queued" but leave the frame to newer ones.
    for (int i = 0; i < 104; ++i) {
        auto m = message(lead, worker, "Event " + std::to_string(i), 200 - i);
        auto stored = *stores.ledger->routingMessage(m);
        ASSERT_TRUE(stores.background->enqueueMessage(*stored, worker.caller, std::nullopt));
    }
    ASSERT_TRUE(host->reconcileBackground());
    offered = frame(worker);
    // The task event and 104 messages make 105 pending events, and a frame holds at most 100 of
    // them.
    ASSERT_EQ(offered->events.size(), 100u);
    std::vector<UUID> taken;
    for (const auto& event : offered->events) taken.push_back(event.id);
    // Accepting the 100 offered events makes room, so the next pass offers the remaining 5. The
    // accepted ones stay in the list, which is why 100 "queued" items are still counted.
    ASSERT_TRUE(stores.backgroundMailbox->recordAccepted(worker.caller, taken));
    ASSERT_TRUE(host->reconcileBackground());
    offered = frame(worker);
    ASSERT_EQ(offered->events.size(), 5u);
    auto listed = states();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "queued"), 100);

    // notifyOnly: no frame anywhere, items say so.
    settings->setBackgroundMode(ControlBackgroundMode::notifyOnly);
    ASSERT_TRUE(host->reconcileBackground());
    EXPECT_FALSE(frame(worker));
    listed = states();
    // The mode overrides the state of each item, so the 100 accepted events show "notify_only" as
    // well as the 5 that were not accepted.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "notify_only"), 105);

    // A suppressed session is left alone and listed nowhere.
    automatic();
    // The mode goes back to automatic first, so a missing frame can only come from the suppressed
    // session and not from notifyOnly.
    host->beginBackgroundResourceChange(worker.sessionID);
    ASSERT_TRUE(host->reconcileBackground());
    EXPECT_FALSE(frame(worker));
    EXPECT_TRUE(states().empty());
}

TEST_F(Reads, EndedWorkersFailTheirRunningTasksAfterThreeSeconds) {
    ControlTask t = createTaskFor(lead, "Long");
    ASSERT_TRUE(stores.ledger->assignTask(t.id, worker.sessionID));
    // The worker has to be gone for three seconds, measured from the pass that first sees it gone.
    // The pass below starts that wait, and the one at offset 2 is still too early.
    ASSERT_TRUE(stores.background->watch(*stores.ledger->task(t.id, lead.caller).value(), false));
    setLive(worker, false);
    ASSERT_TRUE(host->reconcileBackground());
    clockOffset = 2;
    ASSERT_TRUE(host->reconcileBackground());
    EXPECT_EQ(stores.ledger->task(t.id, lead.caller).value()->status, ControlTaskStatus::running);
    // Back in time: the first sighting is forgotten.
    setLive(worker, true);
    ASSERT_TRUE(host->reconcileBackground());
    setLive(worker, false);
    // The wait starts anew here. Had the sighting at offset 0 been kept, four seconds would have
    // passed and the task would fail in this pass.
    clockOffset = 4;
    ASSERT_TRUE(host->reconcileBackground());
    EXPECT_EQ(stores.ledger->task(t.id, lead.caller).value()->status, ControlTaskStatus::running);
    // Three seconds after the second sighting at offset 4, the wait is over and the pass fails the
    // task.
    clockOffset = 7;
    ASSERT_TRUE(host->reconcileBackground());
    auto failed = *stores.ledger->task(t.id, lead.caller).value();
    EXPECT_EQ(failed.status, ControlTaskStatus::failed);
    EXPECT_EQ(failed.result,
              "The worker ended before reporting this task's result. Inspect the resource before assigning another task.");
    // Failing the task must also tell its origin, so a "task_result" event addressed to the lead
    // has to be pending.
    bool resultForLead = false;
    const auto pending = *stores.background->pending();
    for (const auto& record : pending)
        if (record.recipient.matches(lead.caller) && record.event.kind == "task_result") resultForLead = true;
    EXPECT_TRUE(resultForLead);
}

TEST_F(Reads, NativeDeliveryHandsCodexBatchesOfTwenty) {
    automatic();
    Agent codex = addAgent(atlas, std::nullopt, startedBy(lead), true, std::nullopt, std::string("codex"));
    ASSERT_TRUE(stores.backgroundMailbox->registerLaunch(codex.caller, "codex_queue", std::string("unix:///tmp/codex.sock")));
    std::vector<std::vector<UUID>> batches;
    std::optional<std::string> endpoint;
    // The hook returns the IDs that the receiver took. Returning the whole batch accepts all of
    // it, so the next pass can move on to the events still left. It records under the workspace
    // mutex because the test reads the batches under the same lock.
    workspace->deliveryHook = [&](const AgentSession&, const std::optional<std::string>& at,
                                  const std::vector<ControlBackgroundEvent>& events) -> FakeWorkspace::Result<std::set<UUID>> {
        std::lock_guard lock(workspace->mutex);
        endpoint = at;
        std::vector<UUID> ids;
        for (const auto& e : events) ids.push_back(e.id);
        batches.push_back(ids);
        return std::set<UUID>(ids.begin(), ids.end());
    };
    for (int i = 0; i < 25; ++i) {
        auto m = message(lead, codex, "Event " + std::to_string(i), 100 - i);
        ASSERT_TRUE(stores.background->enqueueMessage(*stores.ledger->routingMessage(m).value(), codex.caller, std::nullopt));
    }
    // One pass hands over a single batch of at most 20, so 25 events need two passes. The wait
    // between them lets the first batch finish and be recorded; otherwise its events would still
    // be outstanding in the second pass.
    ASSERT_TRUE(host->reconcileBackground());
    ASSERT_TRUE(pumpUntil([&] { return host->nativeDeliveriesRunning() == 0; }));
    ASSERT_TRUE(host->reconcileBackground());
    ASSERT_TRUE(pumpUntil([&] { return host->nativeDeliveriesRunning() == 0; }));
    {
        std::lock_guard lock(workspace->mutex);
        ASSERT_EQ(batches.size(), 2u);
        EXPECT_EQ(batches[0].size(), 20u);
        EXPECT_EQ(batches[1].size(), 5u);
        EXPECT_EQ(endpoint, "unix:///tmp/codex.sock");
    }
    EXPECT_EQ(stores.backgroundMailbox->accepted(codex.caller)->size(), 25u);
    // The list is built by a pass, so one more is needed before the 25 accepted events show as
    // "queued".
    ASSERT_TRUE(host->reconcileBackground());
    auto listed = states();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "queued"), 25);

    // A failed delivery marks its batch "unavailable" until one succeeds.
    {
        std::lock_guard lock(workspace->mutex);
        workspace->deliveryHook = [](const AgentSession&, const std::optional<std::string>&,
                                     const std::vector<ControlBackgroundEvent>&) -> FakeWorkspace::Result<std::set<UUID>> {
            return std::unexpected(VelmarControl::ControlFailure("unavailable", "The app-server is gone"));
        };
    }
    auto late = message(lead, codex, "Late");
    ASSERT_TRUE(stores.background->enqueueMessage(*stores.ledger->routingMessage(late).value(), codex.caller, std::nullopt));
    ASSERT_TRUE(host->reconcileBackground());
    ASSERT_TRUE(pumpUntil([&] { return host->nativeDeliveriesRunning() == 0; }));
    // The first pass starts the delivery that fails, and this one lists the outcome. Only the late
    // message becomes "unavailable"; the 25 accepted earlier are not affected.
    ASSERT_TRUE(host->reconcileBackground());
    ASSERT_TRUE(pumpUntil([&] { return host->nativeDeliveriesRunning() == 0; }));
    listed = states();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "unavailable"), 1);
}

}  // namespace
