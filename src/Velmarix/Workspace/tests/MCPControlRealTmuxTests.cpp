// Two agents coordinating through the control plane for real: personas and
// workers in real tmux with fake harnesses, started by the real launcher,
// calling the host through the built velmar-mcp driven by the official SDK
// client, under the user's approvals.
#include <fstream>

#include "MCPControlLaunchAdapter.h"
#include "MCPControlSDKSession.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::MCPApprovalDecision;
using Velmarix::MCPControlHost;
using Velmarix::MCPSettingsModel;
using Velmarix::testing::LaunchAdapter;
using Velmarix::testing::SDKSession;
using VelmarControl::ControlBackgroundMode;
using VelmarControl::ControlOperationStatus;
using VelmarControl::ControlTaskStatus;
using VelmarCore::JSON;

class ControlOnRealTmux : public ::testing::Test {
protected:
    RealProjects r;
    std::unique_ptr<Models> m;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::unique_ptr<MCPSettingsModel> settings;
    MCPControlHost::Stores stores;
    std::shared_ptr<LaunchAdapter> adapter;
    std::unique_ptr<MCPControlHost> host;
    UUID projectID;
    VelmarCore::Persona persona{"Lead", VelmarCore::PersonaTheme::planner, "claude", std::nullopt};
    std::optional<AgentSession> lead;

    void SetUp() override {
        if (!SDKSession::available()) GTEST_SKIP() << "the pinned MCP SDK clients are not installed";
        r.f.enableControl("automatic");
        m = std::make_unique<Models>(r.f, r.main);
        setup = makeSetup(r.f.home);
        r.fullSetup(*setup);
        projectID = r.create(*m->store).id();
        auto made = m->store->createPersona(projectID, "Lead", VelmarCore::PersonaTheme::planner);
        ASSERT_TRUE(made);
        persona = *made;
        refresh();
        std::optional<std::optional<VelmarProjects::PersonaActivationResult>> activated;
        m->overview->activate(persona, *m->overview->project(projectID), *setup, false,
                              [&](auto result) { activated = std::move(result); });
        ASSERT_TRUE(m->pump([&] { return activated.has_value(); }, 30s));
        ASSERT_TRUE(*activated);
        lead.emplace((*activated)->session);

        stores = MCPControlHost::Stores::on(r.f.controlRoot, nullptr);
        settings = std::make_unique<MCPSettingsModel>(
            r.main, std::make_shared<VelmarControl::ControlPermissionStore>(r.f.controlRoot));
        adapter = std::make_shared<LaunchAdapter>(r.main, m->overview, m->sessions, *setup, stores.ledger);
        host = std::make_unique<MCPControlHost>(r.main, *settings, stores, adapter);
        std::optional<bool> started;
        host->start([&](MCPControlHost::Result<void> result) { started = result.has_value(); });
        ASSERT_TRUE(m->pump([&] { return started.has_value(); }));
        ASSERT_TRUE(*started);
        settings->updatePolicy(persona.id(), [](VelmarControl::ControlPersonaPolicy& policy) {
            policy.coordinationEnabled = true;
            policy.maxConcurrentAgents = 4;
        });
    }
    void TearDown() override {
        host.reset();
        settings.reset();
    }

    void refresh() {
        bool done = false;
        m->overview->refresh([&] { done = true; });
        m->pump([&] { return done; });
    }
    // The main executor with its clock following real time: service passes
    // every 0.25 s, background passes every second.
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    void pump() {
        r.main.waitAndRun(0.002);
        const auto now = std::chrono::steady_clock::now();
        r.main.advance(std::min(0.05, std::chrono::duration<double>(now - last).count()));
        last = now;
    }
    template <typename P>
    bool until(P done, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump();
        }
        return true;
    }
    std::string tokenOf(const AgentSession& session) {
        auto record = r.f.waitForRecord(session);
        return record.contains("env") ? record["env"].value("VELMARIX_CONTROL_TOKEN", "") : "";
    }
    std::unique_ptr<SDKSession> client(const AgentSession& session) {
        auto made = std::make_unique<SDKSession>(r.f.controlRoot, tokenOf(session), [this] { pump(); });
        EXPECT_TRUE(made->ready());
        return made;
    }
    // The user answers the approval the call is waiting for.
    JSON approved(SDKSession& agent, const std::string& tool, const JSON& arguments) {
        auto waiting = agent.call(tool, arguments);
        if (waiting.value("status", "") != "approval_required") return waiting;
        const auto id = *UUID::fromString(waiting.value("requestID", ""));
        EXPECT_TRUE(settings->respond(id, MCPApprovalDecision::allowOnce, VelmarCore::Date::now()));
        EXPECT_TRUE(until([&] {
            auto op = stores.operations->get(id);
            return op && *op && (*op)->status != ControlOperationStatus::pending &&
                   (*op)->status != ControlOperationStatus::running;
        }));
        return agent.call("get_request_status", {{"requestID", id.uuidString()}});
    }
    AgentSession sessionOf(const std::string& agentID) {
        refresh();
        for (const auto& s : m->overview->project(projectID)->sessions)
            if (s.id().uuidString() == agentID) return s;
        ADD_FAILURE() << "no session " << agentID;
        return *lead;
    }
    std::vector<JSON> poll(const AgentSession& session) {
        VelmarTesting::ChildProcess helper(VELMAR_MCP_PROGRAM, {"--background-poll"},
                                           {{"PATH", "/usr/bin:/bin"},
                                            {"VELMARIX_CONTROL_ROOT", r.f.controlRoot.string()},
                                            {"VELMARIX_CONTROL_TOKEN", tokenOf(session)}});
        auto line = helper.line(5s);
        helper.wait(5s);
        auto json = line ? JSON::parse(*line, nullptr, false) : JSON();
        std::vector<JSON> events;
        if (json.is_object() && json.contains("events"))
            for (const auto& e : json["events"]) events.push_back(e);
        return events;
    }
    void workersReportAndEnd(std::size_t instructionBytes);
    // Polls now and then, turning the main executor in between.
    bool polls(const AgentSession& session, const std::string& kind) {
        const auto next = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < next) pump();
        for (const auto& e : poll(session))
            if (e.value("kind", "") == kind) return true;
        return false;
    }
};

// Everything a worker's life through the control plane takes, with a
// hostile name and instructions of `instructionBytes`.
void ControlOnRealTmux::workersReportAndEnd(std::size_t instructionBytes) {
    auto coordinator = client(*lead);
    const std::string canary = (r.f.home.root() / "canary").string();
    // Relative: a shell that ran it would leave the file in the project folder.
    const std::string name = "Bob \"q\" 'x' $(touch canary) `touch canary`; y";
    std::string instructions = "Fix it: 'single' \"double\" $(touch " + canary + ") `touch " + canary +
                               "`; rm -rf nothing\nsecond line\n";
    while (instructions.size() < 16000) instructions += "filler; $(x) `y`\n";
    instructions.resize(instructionBytes);

    // start_agent waits for the user; once allowed, a worker runs in tmux.
    auto started = approved(*coordinator, "start_agent", {{"instructions", instructions}, {"name", name}});
    ASSERT_EQ(started.value("status", ""), "completed") << started.dump() << " " << m->overview->errorKey().value_or("");
    const auto taskID = started["result"]["task"]["taskID"].get<std::string>();
    // The display name is the launcher's: the persona's name, " · ", the name.
    EXPECT_EQ(started["result"]["agentName"], "Lead \u00B7 " + name);
    EXPECT_EQ(started["result"]["task"]["status"], "running");
    const AgentSession worker = sessionOf(started["result"]["agentID"]);
    EXPECT_TRUE(r.live(*m->overview->project(projectID)).contains(worker.tmuxName()));
    auto record = r.f.waitForRecord(worker);
    ASSERT_TRUE(record.contains("argv"));
    bool literal = false;
    for (const auto& argument : record["argv"])
        if (argument.is_string() && argument.get<std::string>().find(instructions) != std::string::npos) literal = true;
    EXPECT_TRUE(literal) << "the instructions reach the worker byte for byte";
    EXPECT_EQ(worker.displayName(), "Lead \u00B7 " + name);
    EXPECT_FALSE(std::filesystem::exists(canary));
    EXPECT_FALSE(std::filesystem::exists(r.f.projectRoot / "canary"));

    // The worker reads and reports; the coordinator's report page takes it.
    auto agent = client(worker);
    auto read = agent->call("get_task", {{"taskID", taskID}});
    EXPECT_EQ(read.value("instructions", ""), instructions);
    auto reported = agent->call("report_task_result", {{"taskID", taskID}, {"result", "All green"}});
    EXPECT_EQ(reported.value("status", ""), "completed") << reported.dump();
    auto page = coordinator->call("get_tasks", {{"view", "reports"}});
    ASSERT_EQ(page["tasks"].size(), 1u) << page.dump();
    EXPECT_EQ(page["tasks"][0]["result"], "All green");
    EXPECT_TRUE(until([&] {
        auto live = stores.ledger->backgroundSnapshot();
        return live && std::none_of(live->tasks.begin(), live->tasks.end(),
                                    [&](const auto& t) { return t.id.uuidString() == taskID; });
    }));
    EXPECT_EQ(coordinator->call("get_task", {{"taskID", taskID}}).value("status", ""), "completed");

    // A second worker; the coordinator passes the first one's question on
    // and the answer back, which then replies to the question.
    auto other = approved(*coordinator, "start_agent", {{"instructions", "Wait here"}});
    ASSERT_EQ(other.value("status", ""), "completed") << other.dump();
    const AgentSession waiting = sessionOf(other["result"]["agentID"]);
    const std::string waitingToken = tokenOf(waiting);
    auto helper = client(waiting);
    auto question = agent->call("send_message", {{"message", "Which parser?"}, {"targetAgentID", lead->id().uuidString()}});
    ASSERT_EQ(question.value("status", ""), "completed") << question.dump();
    const auto questionID = question["result"]["messageID"].get<std::string>();
    auto passed = coordinator->call("forward_message", {{"messageID", questionID},
                                                        {"evaluation", "Answer this"},
                                                        {"targetAgentID", waiting.id().uuidString()}});
    ASSERT_EQ(passed.value("status", ""), "completed") << passed.dump();
    auto inbox = helper->call("get_inbox");
    // Newest first: the forward, then the notice of its own task.
    ASSERT_EQ(inbox.size(), 2u) << inbox.dump();
    EXPECT_EQ(inbox[0]["body"], "Which parser?");
    EXPECT_EQ(inbox[0]["forwarding"]["sourceAgentID"], worker.id().uuidString());
    auto answer = helper->call("send_message", {{"message", "The new one"},
                                                {"targetAgentID", lead->id().uuidString()},
                                                {"replyToMessageID", inbox[0]["messageID"]}});
    ASSERT_EQ(answer.value("status", ""), "completed") << answer.dump();
    auto back = coordinator->call("forward_message", {{"messageID", answer["result"]["messageID"]},
                                                      {"evaluation", "Here you go"},
                                                      {"targetAgentID", worker.id().uuidString()}});
    ASSERT_EQ(back.value("status", ""), "completed") << back.dump();
    EXPECT_EQ(back["result"]["replyToMessageID"], questionID);

    // Another task for the running worker: its background poll sees it.
    // The launcher registers Codex launches only; these the test registers.
    for (const auto& id : {worker.id(), lead->id()}) {
        auto caller = stores.credentials->currentCaller(id);
        ASSERT_TRUE(caller && *caller);
        ASSERT_TRUE(stores.backgroundMailbox->registerLaunch(**caller, "claude_inbox", std::nullopt));
    }
    auto assigned = approved(*coordinator, "assign_task",
                             {{"targetAgentID", worker.id().uuidString()}, {"instructions", "Second job"}});
    ASSERT_EQ(assigned.value("status", ""), "completed") << assigned.dump();
    const auto secondTask = assigned["result"]["task"]["taskID"].get<std::string>();
    const auto assignedAt = std::chrono::steady_clock::now();
    // A pass a second; the wait allows ten of them on a loaded machine.
    EXPECT_TRUE(until([&] { return polls(worker, "task_assigned"); }, 10s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - assignedAt).count();
    RecordProperty("backgroundPollSeconds", std::to_string(seconds));
    settings->setBackgroundMode(ControlBackgroundMode::notifyOnly);
    EXPECT_TRUE(until([&] {
        const auto next = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < next) pump();
        return poll(worker).empty();
    }, 10s));
    settings->setBackgroundMode(ControlBackgroundMode::automatic);

    // The worker's tmux session ends: its running task fails after 3 s and
    // the coordinator is told.
    const auto killedAt = std::chrono::steady_clock::now();
    r.killSession(*m->overview->project(projectID), worker);
    ASSERT_TRUE(until([&] {
        auto t = stores.ledger->task(*UUID::fromString(secondTask), stores.credentials->currentCaller(lead->id())->value());
        return t && *t && (*t)->status == ControlTaskStatus::failed;
    }, 30s));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - killedAt).count(), 3.0);
    EXPECT_TRUE(until([&] { return polls(*lead, "task_result"); }, 10s));

    // The second worker, stopped by its coordinator: its task is cancelled
    // and its launch refused.
    auto stopped = approved(*coordinator, "stop_agent", {{"targetAgentID", waiting.id().uuidString()}});
    ASSERT_EQ(stopped.value("status", ""), "completed") << stopped.dump();
    EXPECT_EQ(stopped["result"]["state"], "stopped");
    auto cancelled = coordinator->call("get_task", {{"taskID", other["result"]["task"]["taskID"]}});
    EXPECT_EQ(cancelled.value("status", ""), "cancelled");
    EXPECT_EQ(cancelled.value("result", ""), "The worker was closed before reporting a result.");
    EXPECT_FALSE(stores.credentials->authenticate(waitingToken));
}

TEST_F(ControlOnRealTmux, APersonaStartsWorkersThatReportAndEnd) { workersReportAndEnd(8000); }

// The most the control plane takes, beyond what tmux takes on a command
// line: the launch script reads them from a file.
TEST_F(ControlOnRealTmux, SixteenThousandBytesOfInstructionsReachTheWorker) { workersReportAndEnd(16000); }

}  // namespace
