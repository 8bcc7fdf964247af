// The control host on a real control mailbox, reached the way agents reach
// it: the official MCP SDK client driving the built velmar-mcp.
#include "MCPControlHostFixture.h"
#include "MCPControlSDKSession.h"

using namespace Velmarix;
using namespace Velmarix::testing;
using VelmarControl::ControlOperationStatus;
using VelmarControl::ControlRule;
using VelmarCore::JSON;

namespace {

class SDKHost : public HostFixture {
protected:
    std::size_t atlas = addProject("Atlas", "AT");
    Agent lead = addAgent(atlas, personaOf(atlas));
    Agent worker = addAgent(atlas);

    void SetUp() override {
        if (!SDKSession::available()) GTEST_SKIP() << "the pinned MCP SDK clients are not installed";
        HostFixture::SetUp();
        // Background passes ask for live sessions too, which the latches hold.
        host->automaticBackgroundMonitoring = false;
        startHost();
        enableCoordination(*lead.caller.personaID, {}, true);
    }
    void pump() {
        executor.advance(0.01);
        executor.runPending();
    }
    std::unique_ptr<SDKSession> session(const Agent& agent) {
        auto made = std::make_unique<SDKSession>(root, agent.token, [this] { pump(); });
        EXPECT_TRUE(made->ready());
        return made;
    }
    std::size_t audits(const std::string& outcome) {
        auto all = stores.ledger->auditEntries().value_or(std::vector<VelmarControl::ControlAuditEntry>{});
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.outcome == outcome; }));
    }
    // The operation is stored with `status` and its effect has let go: the
    // status is saved before the effect's audit, and a call meanwhile is busy.
    bool reaches(const UUID& id, ControlOperationStatus status) {
        return serveUntil([&] {
            auto op = stores.operations->get(id);
            return op && *op && (*op)->status == status && !host->effectInFlight();
        });
    }
    JSON assign(SDKSession& client, const std::string& instructions) {
        return client.call("assign_task", {{"targetAgentID", worker.sessionID.uuidString()}, {"instructions", instructions}});
    }
    static UUID requestOf(const JSON& payload) { return *UUID::fromString(payload.value("requestID", "")); }
};

TEST_F(SDKHost, ApprovalsThroughTheHelper) {
    auto client = session(lead);
    auto waiting = assign(*client, "Survey the repository");
    ASSERT_EQ(waiting.value("status", ""), "approval_required") << waiting.dump();
    const UUID first = requestOf(waiting);
    ASSERT_EQ(settings->pending().size(), 1u);
    EXPECT_EQ(settings->pending().front().id, first);
    EXPECT_EQ(audits("approval_required"), 1u);

    ASSERT_TRUE(settings->respond(first, MCPApprovalDecision::allowOnce, VelmarCore::Date::now()));
    ASSERT_TRUE(reaches(first, ControlOperationStatus::completed));
    auto status = client->call("get_request_status", {{"requestID", first.uuidString()}});
    EXPECT_EQ(status.value("status", ""), "completed") << status.dump();
    EXPECT_EQ(status["result"]["task"]["taskID"], first.uuidString());
    EXPECT_EQ(status["result"]["task"]["status"], "running");

    auto second = assign(*client, "Write the notes");
    ASSERT_EQ(second.value("status", ""), "approval_required");
    ASSERT_TRUE(settings->respond(requestOf(second), MCPApprovalDecision::allowAlways, VelmarCore::Date::now()));
    ASSERT_TRUE(reaches(requestOf(second), ControlOperationStatus::completed));
    ASSERT_EQ(settings->value().get().grants.size(), 1u);
    auto third = assign(*client, "Review the notes");
    EXPECT_EQ(third.value("status", ""), "completed") << third.dump();
    EXPECT_EQ(audits("approval_required"), 2u);
}

TEST_F(SDKHost, BusyWhileAnEffectWaitsAndRevokedWhileWaitingForApproval) {
    settings->setGlobalRule(ControlRule::allow, ControlTool::assignTask);
    std::mutex latchMutex;
    std::condition_variable latchChanged;
    bool armed = true, holding = false;
    workspace->activeHook = [&] {
        if (!host->effectInFlight()) return;
        std::unique_lock lock(latchMutex);
        if (!armed || holding) return;
        holding = true;
        latchChanged.wait(lock, [&] { return !armed; });
    };
    auto client = session(lead);
    const int slow = client->send("assign_task", {{"targetAgentID", worker.sessionID.uuidString()}, {"instructions", "Slow"}});
    ASSERT_TRUE(serveUntil([&] {
        std::lock_guard lock(latchMutex);
        return holding;
    }));
    auto busy = client->call("create_task", {{"title", "Quick"}, {"instructions", "x"}});
    EXPECT_EQ(busy["error"]["code"], "busy") << busy.dump();
    {
        std::lock_guard lock(latchMutex);
        armed = false;
    }
    latchChanged.notify_all();
    auto done = client->answer(slow);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["payload"].value("status", ""), "completed") << done->dump();
    workspace->activeHook = nullptr;

    // A rule changed to deny, or a revoked credential, while the user has not
    // answered: the next pass ends the operation and audits "revoked".
    settings->setGlobalRule(ControlRule::ask, ControlTool::assignTask);
    auto denied = assign(*client, "Denied later");
    ASSERT_EQ(denied.value("status", ""), "approval_required");
    settings->setGlobalRule(ControlRule::deny, ControlTool::assignTask);
    ASSERT_TRUE(reaches(requestOf(denied), ControlOperationStatus::expired));
    // Whether a pass saw the change at its first look or at its re-check,
    // the reason is the rule's.
    EXPECT_EQ((*stores.operations->get(requestOf(denied)))->error->message,
              "This tool or project is not permitted for the caller");
    // Its result is no longer readable under the rule that ended it.
    auto status = client->call("get_request_status", {{"requestID", requestOf(denied).uuidString()}});
    EXPECT_EQ(status.value("status", ""), "expired");
    EXPECT_EQ(status["error"]["message"], "Current permission does not allow reading this operation's result");
    settings->setGlobalRule(ControlRule::ask, ControlTool::assignTask);
    auto revoked = assign(*client, "Revoked later");
    ASSERT_EQ(revoked.value("status", ""), "approval_required");
    ASSERT_TRUE(stores.credentials->revoke(lead.sessionID));
    ASSERT_TRUE(reaches(requestOf(revoked), ControlOperationStatus::expired));
    EXPECT_EQ((*stores.operations->get(requestOf(revoked)))->error->code, "unauthorized");
    EXPECT_TRUE(serveUntil([&] { return audits("revoked") == 2u; }));
}

}  // namespace
