// The approval road for real: a persona in real tmux with a fake harness
// calls start_agent through the built velmar-mcp and the official SDK
// client under an "ask" rule; the user answers from the queue's cards and
// revokes the remembered grant on the MCP page.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "MCPControlLaunchAdapter.h"
#include "MCPControlSDKSession.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarControl/ControlUsageGuideStore.h"
#include "WorkspaceFixture.h"
#include "Velmarix/MCPSettings/views/MCPApprovalViews.h"
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::MCPApprovalQueueView;
using Velmarix::MCPControlHost;
using Velmarix::MCPOperationApprovalView;
using Velmarix::MCPSettingsModel;
using Velmarix::MCPSettingsView;
using Velmarix::testing::LaunchAdapter;
using Velmarix::testing::SDKSession;
using VelmarControl::ControlOperationStatus;
using VelmarCore::JSON;

// One QApplication serves the whole process, because Qt allows a single instance. It is made on
// the first call and not deleted. argc, name and argv are static since QApplication keeps
// references to them for as long as it lives.
QApplication& application() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// As a window system delivers it: press, release, double-click, release.
void doubleClick(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

// The fixture holds both ends of the road in one process: the host, the settings model and the
// queue's widgets run here, while client() opens the agent's side with the lead's own token.
// Because the same thread drives the widgets and the executor, a wait has to go through pump() or
// until(); a plain sleep would stop the host as well.
class ApprovalRoad : public ::testing::Test {
protected:
    RealProjects r;
    std::unique_ptr<Models> m;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::unique_ptr<MCPSettingsModel> settings;
    // One set of stores is handed to the host and read by the tests, and the adapter gets its
    // ledger from the same set. That lets a test ask the operation store for the outcome without
    // going through a widget.
    MCPControlHost::Stores stores;
    std::shared_ptr<LaunchAdapter> adapter;
    std::unique_ptr<MCPControlHost> host;
    std::unique_ptr<MCPApprovalQueueView> queue;
    UUID projectID;
    // A filler until SetUp assigns the persona the project store created. The policy is keyed by
    // that persona's id, so this first value must not be used for it.
    VelmarCore::Persona persona{"Lead", VelmarCore::PersonaTheme::planner, "claude", std::nullopt};
    std::optional<AgentSession> lead;
    // Counts the calls of onApprovalAttention. Tests compare it with a value taken earlier, so
    // calls made during the setup do not matter.
    int attention = 0;

    void SetUp() override {
        // Skipping here leaves SetUp at once and the test body does not run, but TearDown still
        // does; it then resets pointers that are still null, which has no effect.
        if (!SDKSession::available()) GTEST_SKIP() << "the pinned MCP SDK clients are not installed";
        application();
        r.f.enableControl("automatic");
        m = std::make_unique<Models>(r.f, r.main);
        setup = makeSetup(r.f.home);
        r.fullSetup(*setup);
        projectID = r.create(*m->store).id();
        auto made = m->store->createPersona(projectID, "Lead", VelmarCore::PersonaTheme::planner);
        ASSERT_TRUE(made);
        persona = *made;
        // The persona went straight into the store, so the overview has to reread before the
        // activation below looks up the project and dereferences it.
        refresh();
        // Two layers of optional: the outer one is filled when the callback arrives, the inner one
        // holds a result if the activation succeeded. The wait looks at the outer layer, the
        // assertion after it at the inner.
        std::optional<std::optional<VelmarProjects::PersonaActivationResult>> activated;
        m->overview->activate(persona, *m->overview->project(projectID), *setup, false,
                              [&](auto result) { activated = std::move(result); });
        ASSERT_TRUE(m->pump([&] { return activated.has_value(); }, 30s));
        ASSERT_TRUE(*activated);
        lead.emplace((*activated)->session);

        stores = MCPControlHost::Stores::on(r.f.controlRoot, nullptr);
        settings = std::make_unique<MCPSettingsModel>(
            r.main, std::make_shared<VelmarControl::ControlPermissionStore>(r.f.controlRoot));
        // Hooked up before the host starts, so no request can arrive uncounted.
        settings->onApprovalAttention = [this] { ++attention; };
        adapter = std::make_shared<LaunchAdapter>(r.main, m->overview, m->sessions, *setup, stores.ledger);
        host = std::make_unique<MCPControlHost>(r.main, *settings, stores, adapter);
        std::optional<bool> started;
        host->start([&](MCPControlHost::Result<void> result) { started = result.has_value(); });
        ASSERT_TRUE(m->pump([&] { return started.has_value(); }));
        ASSERT_TRUE(*started);
        // The cap must leave room for the first test, which starts three workers (parser, docs,
        // more docs). Even with the lead counted that makes four, well under 8, so a start is held
        // up by its approval and not by the limit.
        settings->updatePolicy(persona.id(), [](VelmarControl::ControlPersonaPolicy& policy) {
            policy.coordinationEnabled = true;
            policy.maxConcurrentAgents = 8;
        });
        queue = std::make_unique<MCPApprovalQueueView>(*settings, *setup, r.main, &VelmarCore::Date::now);
        queue->show();
    }
    // The queue and the host were both built on a reference to the settings model, so they go
    // before it.
    void TearDown() override {
        queue.reset();
        host.reset();
        settings.reset();
    }

    // Returns after the overview's callback. Call it when sessions or personas changed behind the
    // overview's back, and fetch the project again afterwards: a copy taken earlier does not
    // change.
    void refresh() {
        bool done = false;
        m->overview->refresh([&] { done = true; });
        m->pump([&] { return done; });
    }
    // The main executor follows real time; Qt's events run in between.
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    void pump() {
        r.main.waitAndRun(0.002);
        const auto now = std::chrono::steady_clock::now();
        // The executor's clock moves by the real time since the last turn, but at most 0.05 s.
        // After a call that blocked for 2 s it moves 0.05 s and the rest is dropped, so a stall
        // does not reach the timers as one leap.
        r.main.advance(std::min(0.05, std::chrono::duration<double>(now - last).count()));
        last = now;
        QApplication::processEvents();
        // Outside a running event loop processEvents() leaves deleteLater() objects alone. Sending
        // the deferred deletes here lets replaced widgets really go away between turns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Tests the condition before the deadline, so one that already holds returns true without a
    // turn. The limit is checked between turns, and running out gives false, not a failure; the
    // caller has to assert it.
    template <typename P>
    bool until(P done, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump();
        }
        return true;
    }
    // Logs in as the given session, with the control token found in the environment its harness
    // recorded; without an env entry the token is empty. The session gets pump() as its callback
    // because the host that must answer it runs on this thread.
    std::unique_ptr<SDKSession> client(const AgentSession& session) {
        auto record = r.f.waitForRecord(session);
        const auto token = record.contains("env") ? record["env"].value("VELMARIX_CONTROL_TOKEN", "") : "";
        auto made = std::make_unique<SDKSession>(r.f.controlRoot, token, [this] { pump(); });
        EXPECT_TRUE(made->ready());
        return made;
    }
    // Asks, and waits for the card of the request.
    std::pair<UUID, MCPOperationApprovalView*> ask(SDKSession& agent, const std::string& instructions) {
        auto waiting = agent.call("start_agent", {{"instructions", instructions}});
        EXPECT_EQ(waiting.value("status", ""), "approval_required") << waiting.dump();
        // A missing or malformed id becomes a random one that matches no card. The search below
        // then times out and the card comes back null, which is why callers check it before use.
        const auto id = UUID::fromString(waiting.value("requestID", "")).value_or(UUID::random());
        MCPOperationApprovalView* card = nullptr;
        // Matched by request id, not by position, since other requests may be queued. The list
        // keeps the card; the pointer is for use before the request is answered.
        EXPECT_TRUE(until([&] {
            for (auto* c : queue->list()->cards())
                if (c->request().id == id) card = c;
            return card != nullptr;
        }));
        return {id, card};
    }
    // Waits for the stored operation to leave pending and running. A completed, rejected or failed
    // one counts alike, so callers check the outcome themselves. A failed read and an absent
    // record both mean keep waiting.
    bool decided(const UUID& id) {
        return until([&] {
            auto op = stores.operations->get(id);
            return op && *op && (*op)->status != ControlOperationStatus::pending &&
                   (*op)->status != ControlOperationStatus::running;
        }, 30s);
    }
    // Opens a new store on each call, so the answer comes from the file and not from the model's
    // memory. A load that fails counts as no grants.
    std::vector<VelmarControl::ControlPermissionGrant> grantsOnDisk() {
        auto loaded = VelmarControl::ControlPermissionStore(r.f.controlRoot).load();
        return loaded ? loaded->grants : std::vector<VelmarControl::ControlPermissionGrant>{};
    }
};

// The stages depend on their order. Allow once must leave no grant, or the later request would not
// ask; allow always then leaves the one that lets the next start through; and it has to be revoked
// before the last request, which needs a card again to be rejected.
TEST_F(ApprovalRoad, AStartIsAllowedOnceAllowedAlwaysAndRejectedFromTheCards) {
    auto coordinator = client(*lead);
    const int announced = attention;

    // Allow once, with a double click: the start runs and answers once.
    auto [first, card] = ask(*coordinator, "Fix the parser");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(attention, announced + 1);
    EXPECT_TRUE(settings->consumeApprovalPresentationRequest(VelmarCore::Date::now()));
    const auto project = *m->overview->project(projectID);
    EXPECT_EQ(card->findChild<QLabel*>("approval-caller")->text().toStdString(), project.agentName(*lead));
    EXPECT_EQ(card->findChild<QLabel*>("approval-caller-project")->text().toStdString(), project.name());
    EXPECT_EQ(card->findChild<QLabel*>("approval-tool")->text().toStdString(), setup->text("mcp.tool.start_agent"));
    ASSERT_NE(card->summaryLabel(), nullptr);
    EXPECT_NE(card->summaryLabel()->text().toStdString().find("Fix the parser"), std::string::npos);
    EXPECT_TRUE(card->fresh());
    doubleClick(card->allowOnceButton());
    ASSERT_TRUE(decided(first));
    // The extra presses of the double click must not surface as an error about a request already
    // answered.
    EXPECT_FALSE(settings->errorKey.get().has_value());
    // The first call returned just a request id, so the agent fetches the result of the approved
    // start by that id.
    auto status = coordinator->call("get_request_status", {{"requestID", first.uuidString()}});
    ASSERT_EQ(status.value("status", ""), "completed") << status.dump();
    const auto agentID = status["result"]["agentID"].get<std::string>();
    EXPECT_TRUE(r.live(project).contains(AgentSession::tmuxName(*UUID::fromString(agentID))));
    EXPECT_TRUE(until([&] { return queue->list()->cards().empty(); }));

    // A task for the idle worker waits for delivery; the background page lists it.
    refresh();
    // Searched in the overview again, because the copy in project was taken before the start was
    // approved and does not hold the worker.
    std::optional<AgentSession> worker;
    for (const auto& s : m->overview->project(projectID)->sessions)
        if (s.id().uuidString() == agentID) worker = s;
    ASSERT_TRUE(worker);
    auto workerCaller = stores.credentials->currentCaller(worker->id());
    ASSERT_TRUE(workerCaller && *workerCaller);
    // The mailbox learns of the worker's launch from the test itself, under the caller identity
    // the credential store holds, before a task is assigned to it.
    ASSERT_TRUE(stores.backgroundMailbox->registerLaunch(**workerCaller, "claude_inbox", std::nullopt));
    auto assigned = coordinator->call("assign_task", {{"targetAgentID", agentID}, {"instructions", "Second job"}});
    // Both answers are accepted: a request for approval is allowed once through its card,
    // otherwise the assignment must already be completed.
    if (assigned.value("status", "") == "approval_required") {
        const auto assign = *UUID::fromString(assigned.value("requestID", ""));
        MCPOperationApprovalView* assignCard = nullptr;
        ASSERT_TRUE(until([&] {
            for (auto* c : queue->list()->cards())
                if (c->request().id == assign) assignCard = c;
            return assignCard != nullptr;
        }));
        ASSERT_NE(assignCard->targetLabel(), nullptr);
        EXPECT_EQ(assignCard->targetLabel()->text().toStdString(),
                  setup->text("mcp.approval.target", project.agentName(*worker)));
        assignCard->allowOnceButton()->click();
        ASSERT_TRUE(decided(assign));
    } else {
        ASSERT_EQ(assigned.value("status", ""), "completed") << assigned.dump();
    }
    ASSERT_TRUE(until([&] {
        for (const auto& item : settings->pendingBackground.get())
            if (item.kind == "task_assigned") return true;
        return false;
    }, 15s));
    Velmarix::MCPBackgroundSettingsView background(*settings, *setup, r.main);
    background.setQueue(true);
    background.show();
    pump();
    const auto item = settings->pendingBackground.get().front();
    QStringList shown;
    // The texts of all labels are gathered and searched, so the checks do not depend on where the
    // row places them.
    for (auto* label : background.findChildren<QLabel*>()) shown << label->text();
    EXPECT_TRUE(shown.contains(QString::fromStdString(project.name() + " \u00B7 " + project.agentName(*worker))))
        << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString(setup->text("mcp.background.task_assigned"))));
    EXPECT_TRUE(shown.contains(QString::fromStdString(setup->text("mcp.background." + item.state))));

    // Allow always: a grant reaches the file, the page names it, Revoke removes it.
    auto [second, always] = ask(*coordinator, "Write the docs");
    ASSERT_NE(always, nullptr);
    always->allowAlwaysButton()->click();
    ASSERT_TRUE(decided(second));
    // Exactly one grant: the docs request adds it, and the allow-once answers before it must have
    // added none.
    ASSERT_TRUE(until([&] { return grantsOnDisk().size() == 1; }));
    // The next start under the remembered grant runs without a card.
    const int before = attention;
    // Called directly, since ask() expects approval_required, the very answer the grant should
    // prevent. The start may still be under way when the call returns; then its request is
    // followed to the end.
    auto again = coordinator->call("start_agent", {{"instructions", "Write more docs"}});
    ASSERT_NE(again.value("status", ""), "approval_required") << again.dump();
    if (again.value("status", "") != "completed") {
        const auto id = UUID::fromString(again.value("requestID", ""));
        ASSERT_TRUE(id) << again.dump();
        ASSERT_TRUE(decided(*id));
        again = coordinator->call("get_request_status", {{"requestID", id->uuidString()}});
    }
    EXPECT_EQ(again.value("status", ""), "completed") << again.dump();
    // The absence of a card cannot be waited for, so a fixed 20 turns give a late one the chance
    // to show up before the checks.
    for (int i = 0; i < 20; ++i) pump();
    EXPECT_TRUE(queue->list()->cards().empty());
    EXPECT_EQ(attention, before);
    EXPECT_EQ(grantsOnDisk().size(), 1u);
    refresh();
    // The page takes the projects by value, so the refresh has to come first for it to see the
    // current ones.
    MCPSettingsView page(*settings, m->overview->projects(), *setup, r.main);
    page.setSection(MCPSettingsView::Section::permissions);
    page.setPermissionSection("approvals");
    page.show();
    pump();
    auto* caller = page.findChild<QLabel*>("grant-caller");
    ASSERT_NE(caller, nullptr);
    // The grant is labelled with the persona's name, where the card above showed the agent's name.
    EXPECT_EQ(caller->text().toStdString(), project.name() + " \u00B7 Lead");
    page.findChild<QPushButton*>("grant-revoke")->click();
    EXPECT_TRUE(until([&] { return grantsOnDisk().empty(); }));

    // Reject: the caller reads the denial.
    auto [third, rejected] = ask(*coordinator, "Delete everything");
    ASSERT_NE(rejected, nullptr);
    rejected->rejectButton()->click();
    ASSERT_TRUE(decided(third));
    auto denied = coordinator->call("get_request_status", {{"requestID", third.uuidString()}});
    // Searches the whole answer for the word, so the check does not fix which field carries the
    // denial.
    EXPECT_NE(denied.dump().find("denied"), std::string::npos) << denied.dump();
    EXPECT_FALSE(settings->errorKey.get().has_value());
}

// The test picks no harness or role: the page starts on "claude" and persona, which is also what
// the lead is, so the guide edited here is the one its own read returns.
TEST_F(ApprovalRoad, AGuideSavedOnThePageReachesTheAgentsNextRead) {
    auto coordinator = client(*lead);
    MCPSettingsView page(*settings, m->overview->projects(), *setup, r.main);
    page.setSection(MCPSettingsView::Section::guides);
    page.show();
    pump();
    auto* editor = page.findChild<QPlainTextEdit*>("guide-editor");
    ASSERT_NE(editor, nullptr);
    const std::string mine = "Road guide: report to the lead after each task.";
    editor->setPlainText(QString::fromStdString(mine));
    page.findChild<QPushButton*>("guide-save")->click();
    // Waits for the file, read through a new store, before the agent asks. The store tells just
    // that a custom guide exists; its wording is checked in the agent's answer.
    EXPECT_TRUE(until([&] {
        auto stored = VelmarControl::ControlUsageGuideStore(r.f.controlRoot).load();
        return stored && stored->isCustomized("claude", VelmarControl::ControlUsageGuideRole::persona);
    }));
    auto guide = coordinator->call("get_usage_guide");
    EXPECT_NE(guide.dump().find(mine), std::string::npos) << guide.dump().substr(0, 400);

    page.findChild<QPushButton*>("guide-reset")->click();
    auto builtIn = coordinator->call("get_usage_guide");
    EXPECT_EQ(builtIn.dump().find(mine), std::string::npos);
    // Reset has to drop the customization itself; storing the built-in text as a custom guide
    // would pass the check above but not this one.
    EXPECT_TRUE(until([&] {
        auto stored = VelmarControl::ControlUsageGuideStore(r.f.controlRoot).load();
        return stored && !stored->isCustomized("claude", VelmarControl::ControlUsageGuideRole::persona);
    }));
}

}  // namespace
