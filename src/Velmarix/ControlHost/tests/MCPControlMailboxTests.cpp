// The host served through the real control mailbox, with requests written
// the way the agents' helper writes them: published, polled, removed.
#include <future>

#include "MCPControlHostFixture.h"

using namespace Velmarix;
using namespace Velmarix::testing;
using VelmarControl::ControlOperation;
using VelmarControl::ControlOperationStatus;
using VelmarControl::ControlResponse;
using VelmarControl::ControlRule;

namespace {

// Plays the agents' side against a started host: `helper` is a separate mailbox object over the
// same root, so requests and responses pass through the directory. The members initialise in
// declaration order, so `atlas` must stay above the two agents that are built from it.
class MailboxHost : public HostFixture {
protected:
    std::size_t atlas = addProject("Atlas", "AT");
    Agent lead = addAgent(atlas, personaOf(atlas));
    Agent worker = addAgent(atlas);
    VelmarControl::ControlMailbox helper{root};

    void SetUp() override {
        HostFixture::SetUp();
        // Background passes ask for live sessions too, which the latches hold.
        host->automaticBackgroundMonitoring = false;
        startHost();
        // The worker was started by the user: the stored rule (ask) holds for it.
        enableCoordination(*lead.caller.personaID, {}, true);
    }

    // Hands the request back so that calls can be nested, as in await(publish(r)).
    ControlRequest publish(const ControlRequest& r) {
        auto published = helper.publish(r);
        EXPECT_TRUE(published.has_value()) << published.error().description();
        return r;
    }
    // Serves the host until the response appears, then removes the request as the last step of the
    // exchange. Without a response nothing is removed and the result is empty.
    std::optional<ControlResponse> await(const ControlRequest& r) {
        std::optional<ControlResponse> response;
        serveUntil([&] {
            response = helper.response(r);
            return response.has_value();
        });
        if (response) (void)helper.remove(r);
        return response;
    }
    // A missing response is recorded as a test failure and replaced by a default one, so the
    // caller never reads an empty optional.
    ControlResponse call(const ControlRequest& r) {
        auto response = await(publish(r));
        EXPECT_TRUE(response.has_value());
        return response.value_or(ControlResponse());
    }
    ControlRequest assign(const std::string& instructions) {
        return request(lead, ControlTool::assignTask,
                       {{"targetAgentID", id(worker.sessionID)}, {"instructions", str(instructions)}});
    }
    // A store error and an unknown id both come back as nullopt, so pollers simply try again.
    std::optional<ControlOperation> operation(const UUID& id) {
        auto stored = stores.operations->get(id);
        return stored ? *stored : std::nullopt;
    }
    // Stored with `status`, and its effect has let go (the status is saved
    // before the effect's audit; a call meanwhile would be busy).
    bool operationReaches(const UUID& id, ControlOperationStatus status) {
        return pumpUntil([&] {
            auto op = operation(id);
            return op && op->status == status && !host->effectInFlight();
        });
    }
    // A ledger that can't be read counts as zero entries, which lets auditReaches() keep polling.
    std::size_t audits(const std::string& outcome) {
        auto all = stores.ledger->auditEntries().value_or(std::vector<VelmarControl::ControlAuditEntry>{});
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.outcome == outcome; }));
    }
    // Waits for at least `count` entries and then demands exactly that many, so a duplicate audit
    // fails. With a count of 0 the condition holds from the start, so this only shows that no such
    // entry exists at that moment.
    bool auditReaches(const std::string& outcome, std::size_t count) {
        if (!pumpUntil([&] { return audits(outcome) >= count; }, 5)) return false;
        return audits(outcome) == count;
    }
    // Gives "" for an error response, so a comparison with an expected status fails without
    // reading an absent result.
    std::string status(const ControlResponse& response) { return response.result ? field(*response.result, "status") : ""; }
};

TEST_F(MailboxHost, AskAllowOnceAllowAlwaysAndTheGrantsNextUse) {
    auto first = assign("Survey the repository");
    auto waiting = call(first);
    EXPECT_EQ(status(waiting), "approval_required");
    ASSERT_EQ(settings->pending().size(), 1u);
    EXPECT_EQ(settings->pending().front().id, first.id);
    EXPECT_EQ(settings->pending().front().summary, "Survey the repository");
    EXPECT_TRUE(auditReaches("approval_required", 1));
    EXPECT_EQ(host->pendingApprovals(), 1u);

    ASSERT_TRUE(settings->respond(first.id, MCPApprovalDecision::allowOnce, VelmarCore::Date::now()));
    // respond() only records the decision; the effect runs afterwards, so its outcome has to be
    // waited for.
    ASSERT_TRUE(operationReaches(first.id, ControlOperationStatus::completed));
    EXPECT_TRUE(auditReaches("approved", 1));
    EXPECT_TRUE(auditReaches("completed", 1));
    EXPECT_TRUE(settings->pending().empty());

    auto asked = call(request(lead, ControlTool::getRequestStatus, {{"requestID", id(first.id)}}));
    ASSERT_TRUE(asked.result) << asked.error->message;
    EXPECT_EQ(status(asked), "completed");
    auto result = object(object(*asked.result).at("result"));
    EXPECT_EQ(object(result.at("task")).at("taskID").stringValue(), first.id.uuidString());
    // The operation is completed although the task is still running: it covers handing the task
    // over, not the work itself. The task takes its id from the request.
    EXPECT_EQ(object(result.at("task")).at("status").stringValue(), "running");

    auto second = assign("Write the notes");
    EXPECT_EQ(status(call(second)), "approval_required");
    ASSERT_TRUE(settings->respond(second.id, MCPApprovalDecision::allowAlways, VelmarCore::Date::now()));
    ASSERT_TRUE(operationReaches(second.id, ControlOperationStatus::completed));
    EXPECT_TRUE(auditReaches("approved_always", 1));
    // Exactly one grant after two approvals shows that the earlier allowOnce stored none.
    ASSERT_EQ(settings->value().get().grants.size(), 1u);
    const auto& grant = settings->value().get().grants.front();
    EXPECT_EQ(grant.tool, ControlTool::assignTask);
    EXPECT_EQ(grant.targetAgentID, std::optional<UUID>(worker.sessionID));

    // The grant lets the next call through at once.
    auto third = call(assign("Review the notes"));
    EXPECT_EQ(status(third), "completed");
    EXPECT_TRUE(settings->pending().empty());
    // Still 2, one each for the first and second request: the third passed on the grant and never
    // asked.
    EXPECT_TRUE(auditReaches("approval_required", 2));
}

TEST_F(MailboxHost, DeclineAndExpiry) {
    auto declined = assign("Nope");
    EXPECT_EQ(status(call(declined)), "approval_required");
    ASSERT_TRUE(settings->respond(declined.id, MCPApprovalDecision::reject, VelmarCore::Date::now()));
    ASSERT_TRUE(operationReaches(declined.id, ControlOperationStatus::denied));
    EXPECT_EQ(operation(declined.id)->error->message, "The user declined this operation");
    EXPECT_TRUE(auditReaches("rejected", 1));

    auto late = assign("Too late");
    EXPECT_EQ(status(call(late)), "approval_required");
    // No pass may see the expiry first and withdraw the approval itself.
    ASSERT_TRUE(pumpUntil([&] { return !host->servicePassRunning(); }));
    // Moves the test clock past the approval's expiry. The decision is still taken by respond(),
    // but the host finds the approval too old and ends the operation as expired instead of running
    // it.
    clockOffset = 301;
    ASSERT_TRUE(settings->respond(late.id, MCPApprovalDecision::allowOnce, VelmarCore::Date::now()));
    ASSERT_TRUE(operationReaches(late.id, ControlOperationStatus::expired));
    EXPECT_EQ(operation(late.id)->error->message, "This approval expired");
    // The declined request was audited as "rejected", so the single "revoked" entry belongs to the
    // late one.
    EXPECT_TRUE(auditReaches("revoked", 1));
    EXPECT_TRUE(auditReaches("completed", 0));
}

TEST_F(MailboxHost, ASecondEffectWhileOneRunsIsBusy) {
    // With the rule on allow, the assignment goes straight to its effect without waiting for an
    // approval.
    settings->setGlobalRule(ControlRule::allow, ControlTool::assignTask);
    std::mutex latchMutex;
    std::condition_variable latchChanged;
    bool armed = true;
    bool holding = false;
    std::optional<std::thread::id> held;
    // Holds the first thread that calls active() during an effect. The thread id is kept so that
    // other threads pass through; otherwise the pass that must answer the second request would
    // block here as well.
    workspace->activeHook = [&] {
        if (!host->effectInFlight()) return;
        std::unique_lock lock(latchMutex);
        if (!armed || (held && *held != std::this_thread::get_id())) return;
        held = std::this_thread::get_id();
        holding = true;
        latchChanged.notify_all();
        // The wait gives up the mutex, so the test can read `holding` and later clear `armed`.
        latchChanged.wait(lock, [&] { return !armed; });
    };
    // Published without awaiting an answer, since none can come while the effect is held.
    auto slow = publish(assign("Slow"));
    ASSERT_TRUE(serveUntil([&] {
        std::lock_guard lock(latchMutex);
        return holding;
    }));
    // A different tool on purpose: the limit is one effect at a time for the host, not one per
    // tool.
    auto busy = call(request(lead, ControlTool::createTask, {{"title", str("Quick")}, {"instructions", str("x")}}));
    ASSERT_TRUE(busy.error);
    EXPECT_EQ(busy.error->code, "busy");
    EXPECT_EQ(busy.error->message, "Another operation is being executed; retry after it completes");
    {
        // Cleared under the mutex, so the held thread can't test `armed` and then miss the
        // notification.
        std::lock_guard lock(latchMutex);
        armed = false;
    }
    latchChanged.notify_all();
    auto done = await(slow);
    ASSERT_TRUE(done && done->result);
    EXPECT_EQ(status(*done), "completed");
    // The hook refers to locals of this test and must be gone before they are.
    workspace->activeHook = nullptr;
    EXPECT_FALSE(host->effectInFlight());
}

TEST_F(MailboxHost, ChangedRulesAndRevokedCredentialsWithdrawWaitingApprovals) {
    // Each change lands either before the pass's first look or between its
    // two looks (after the credential was read, or after the rule was read);
    // the reason must be the same either way, the credential before the rule.
    enum class When { never, beforePass, betweenLooks };
    // `rule` and `credential` say when each change lands, `code` and `message` what the withdrawn
    // operation must then carry.
    struct Case {
        const char* name;
        When rule;
        When credential;
        const char* code;
        const char* message;
    };
    const char* notPermitted = "This tool or project is not permitted for the caller";
    const char* credentialGone = "This launch credential is no longer valid";
    const Case cases[] = {
        {"rule before", When::beforePass, When::never, "denied", notPermitted},
        {"rule between", When::betweenLooks, When::never, "denied", notPermitted},
        {"credential before", When::never, When::beforePass, "unauthorized", credentialGone},
        {"credential between", When::never, When::betweenLooks, "unauthorized", credentialGone},
        {"both before", When::beforePass, When::beforePass, "unauthorized", credentialGone},
        {"rule before, credential between", When::beforePass, When::betweenLooks, "unauthorized", credentialGone},
        {"both between", When::betweenLooks, When::betweenLooks, "unauthorized", credentialGone},
    };
    // A change of the settings is made on the main thread, which the test
    // keeps serving while the pass's worker waits for it.
    auto denyOnMain = [&] {
        // Blocks the calling worker until the main thread has applied the rule, so the change is
        // in place before the pass goes on. Called from the main thread it would wait for itself,
        // which is why the beforePass change below sets the rule directly.
        std::promise<void> done;
        executor.post([&] {
            settings->setGlobalRule(ControlRule::deny, ControlTool::assignTask);
            done.set_value();
        });
        done.get_future().wait();
    };
    // Counts across the cases because the ledger isn't cleared between them: the third case, for
    // example, expects three "revoked" entries.
    std::size_t withdrawn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the rule on deny, under which no approval would be asked
        // for.
        settings->setGlobalRule(ControlRule::ask, ControlTool::assignTask);
        auto waiting = assign(c.name);
        ASSERT_EQ(status(call(waiting)), "approval_required");
        // With no pass running, a beforePass change can't land in the middle of one.
        ASSERT_TRUE(pumpUntil([&] { return !host->servicePassRunning(); }));

        if (c.rule == When::beforePass) settings->setGlobalRule(ControlRule::deny, ControlTool::assignTask);
        if (c.credential == When::beforePass) {
            ASSERT_TRUE(stores.credentials->revoke(lead.sessionID));
        }
        // active() runs after the credential is read and before the rule is;
        // the worker's next ready() after it comes after the rule was read.
        std::atomic<bool> pastCredential = false, credentialDone = false, ruleDone = false;
        {
            std::lock_guard lock(workspace->mutex);
            workspace->activeHook = [&] {
                // Only the first call in a case acts. The flag also opens the gate for the ready
                // hook below.
                if (pastCredential.exchange(true)) return;
                if (c.credential == When::betweenLooks) (void)stores.credentials->revoke(lead.sessionID);
                credentialDone = true;
            };
            workspace->readyHook = [&] {
                // The order of the two tests matters: calls to ready() before the credential was
                // read return without setting `ruleDone`, so the single change isn't used up too
                // early.
                if (!pastCredential || ruleDone.exchange(true)) return;
                if (c.rule == When::betweenLooks) denyOnMain();
            };
        }
        ASSERT_TRUE(serveUntil([&] {
            auto op = operation(waiting.id);
            return op && op->status == ControlOperationStatus::expired;
        }));
        {
            // The hooks capture this round's flags and case, so they are dropped before the round
            // ends.
            std::lock_guard lock(workspace->mutex);
            workspace->activeHook = nullptr;
            workspace->readyHook = nullptr;
        }
        // Reads as "if the change belongs between the looks, its hook ran". Without this a case
        // could pass with the window never reached.
        EXPECT_TRUE(c.rule != When::betweenLooks || ruleDone);
        EXPECT_TRUE(c.credential != When::betweenLooks || credentialDone);
        EXPECT_EQ(operation(waiting.id)->error->code, c.code);
        EXPECT_EQ(operation(waiting.id)->error->message, c.message);
        EXPECT_TRUE(auditReaches("revoked", ++withdrawn));
        EXPECT_TRUE(settings->pending().empty());
        EXPECT_EQ(host->pendingApprovals(), 0u);

        // A revoked credential would make the next case's request fail before any approval. A
        // fresh one is issued for the same session and persona, and `lead` takes both the new
        // token and the new caller.
        if (c.credential != When::never) {
            ControlCaller fresh(lead.caller.projectID, lead.sessionID, lead.caller.personaID, "claude", UUID::random(),
                                now());
            auto credential = stores.credentials->issue(fresh);
            ASSERT_TRUE(credential);
            lead.token = credential->token;
            lead.caller = fresh;
        }
    }
}

TEST_F(MailboxHost, StopWithdrawsEveryWaitingApproval) {
    auto waiting = assign("Waiting");
    EXPECT_EQ(status(call(waiting)), "approval_required");
    bool stopped = false;
    host->stop([&] { stopped = true; });
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    EXPECT_FALSE(host->accepting());
    // A pass that was withdrawing the entry as the host stopped may finish it.
    ASSERT_TRUE(operationReaches(waiting.id, ControlOperationStatus::expired));
    // The stored status and the list of pending approvals are waited for separately, as one may
    // change before the other.
    ASSERT_TRUE(pumpUntil([&] { return settings->pending().empty(); }));
    // Unavailable once the host no longer accepts, also for a pass that was
    // re-authorizing the same approval as the host stopped.
    EXPECT_EQ(operation(waiting.id)->error->code, "unavailable");
    EXPECT_TRUE(auditReaches("revoked", 1));
    // No decision handler is left in the settings, so a later decision can't reach the stopped
    // host.
    EXPECT_FALSE(settings->onDecision);
}

TEST_F(MailboxHost, AResultTooLargeForTheMailboxIsAnsweredOnceWithCapacity) {
    ControlOperation big;
    big.id = UUID::random();
    // Written straight into the store with the worker as caller, so the worker can ask for the
    // result without running any tool.
    big.caller = worker.caller;
    big.tool = ControlTool::getContext;
    big.createdAt = now();
    big.expiresAt = big.createdAt.addingSeconds(300);
    big.status = ControlOperationStatus::completed;
    big.result = JSONValue::string(std::string(100000, 'x'));
    ASSERT_TRUE(stores.operations->save(big));

    // Polled by hand rather than through call(), which would remove the request. The empty listing
    // at the end is thus the host's doing, not the helper's.
    auto asked = publish(request(worker, ControlTool::getRequestStatus, {{"requestID", id(big.id)}}));
    std::optional<ControlResponse> response;
    ASSERT_TRUE(serveUntil([&] {
        response = helper.response(asked);
        return response.has_value();
    }));
    ASSERT_TRUE(response->error);
    EXPECT_EQ(response->error->code, "capacity");
    EXPECT_EQ(response->error->message, "The result is too large for the control mailbox.");
    // Answered, so no later pass picks it up again.
    ASSERT_TRUE(serveUntil([&] { return host->requestsInFlight() == 0; }));
    auto listed = helper.requests();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

TEST_F(MailboxHost, NothingIsServedWhileTheWorkspaceIsNotReady) {
    {
        std::lock_guard lock(workspace->mutex);
        workspace->isReady = false;
    }
    // Let a pass that began before the change end.
    executor.advance(1);
    // The condition is never true, so this pumps for the whole time given and its result means
    // nothing.
    pumpUntil([] { return false; }, 0.3);
    auto r = publish(request(worker, ControlTool::getContext));
    // Gives the host time and turns in which it would answer if it ignored the workspace state.
    executor.advance(2);
    executor.waitAndRun(0.05);
    EXPECT_FALSE(helper.response(r));
    {
        std::lock_guard lock(workspace->mutex);
        workspace->isReady = true;
    }
    // The same request is answered without being published again: it stayed in the mailbox while
    // the workspace wasn't ready.
    auto answered = await(r);
    ASSERT_TRUE(answered && answered->result);
}

}  // namespace
