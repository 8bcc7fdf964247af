/*
 * Turns the test thread into the host's main loop: the test pumps a manual executor by hand while
 * the host's workers call into a fake workspace from their own threads. Both sides share the
 * workspace's records, so its mutex guards them, and the hooks let a test step in at a chosen
 * point of a request. SetUp builds the settings and then the host. A test then starts the host,
 * adds projects before the agents that live in them, and passes an agent's token in its requests.
 * Answers arrive just while the executor is being turned, which is what the two waiting loops are
 * for.
 */
#pragma once
// A control host over a temporary control directory, with the real stores
// and settings model and a workspace of plain project records whose live
// tmux names the test decides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "Velmarix/ControlHost/MCPControlHost.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

namespace Velmarix::testing {

using VelmarControl::ControlCaller;
using VelmarControl::ControlRequest;
using VelmarControl::ControlTool;
using VelmarControl::JSONObject;
using VelmarControl::JSONValue;
using VelmarCore::AgentControlProvenance;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

// Every hook is copied under the lock and called after the lock is released. A hook may therefore
// take the mutex itself, block, or wait for another thread without stopping the other workspace
// calls.
class FakeWorkspace : public MCPControlWorkspace {
public:
    // Guards the records, the live names, the failures and the hooks. A test that touches these
    // fields directly while the host runs must hold it. It is not recursive, so calling a fixture
    // helper that locks it, such as project() or session(), while holding it would deadlock.
    std::mutex mutex;
    std::vector<VelmarProject> projects;
    // Holds tmux names, not session ids. A session whose name is absent here still has its record
    // in `projects` but counts as not running.
    std::set<std::string> live;
    bool isReady = true;
    // Runs inside every active() call, outside the lock.
    std::function<void()> activeHook;
    std::vector<std::pair<UUID, UUID>> terminated;
    std::vector<UUID> restarted;
    // Stays set until the test clears it, so each later restart fails the same way.
    // terminateFailure works alike.
    std::optional<VelmarControl::ControlFailure> restartFailure;
    std::optional<VelmarControl::ControlFailure> terminateFailure;
    // Starts an agent for start_agent; none: the launch fails.
    std::function<Result<AgentSession>(const VelmarProject&, const std::optional<std::string>&,
                                       const AgentControlProvenance&, const std::string&,
                                       const std::optional<std::string>&)>
        launchHook;
    // The launcher's native delivery; none: nothing is confirmed.
    std::function<Result<std::set<UUID>>(const AgentSession&, const std::optional<std::string>&,
                                         const std::vector<VelmarControl::ControlBackgroundEvent>&)>
        deliveryHook;
    // Taken when the object is built, so the workspace must be made on the thread that turns the
    // executor; otherwise ready() would count that thread as a worker.
    std::thread::id mainThread = std::this_thread::get_id();
    // ready() asked from the host's workers, that is while a request is handled.
    std::atomic<int> workerReadyCalls{0};

    // Runs in ready() when a worker asks, outside the lock.
    std::function<void()> readyHook;

    bool ready() override {
        if (std::this_thread::get_id() != mainThread) {
            ++workerReadyCalls;
            decltype(readyHook) hook;
            {
                std::lock_guard lock(mutex);
                hook = readyHook;
            }
            if (hook) hook();
        }
        // Read after the hook has run, so a hook that changes isReady under the lock decides the
        // answer of this very call.
        std::lock_guard lock(mutex);
        return isReady;
    }
    Result<std::vector<VelmarProject>> inventory() override {
        std::lock_guard lock(mutex);
        return projects;
    }
    Result<std::set<std::string>> active(const VelmarProject& project) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            hook = activeHook;
        }
        // Runs before the names are gathered: what the hook changes in `projects` or `live`
        // already shows in this answer.
        if (hook) hook();
        std::lock_guard lock(mutex);
        std::set<std::string> names;
        // Looks the project up again by id, since the caller's copy may be older than the stored
        // record. With live names {a, b} and stored sessions a and c, the answer is {a}; b belongs
        // elsewhere and is left out. An unknown project gives an empty set, not a failure.
        for (const auto& p : projects)
            if (p.id() == project.id())
                for (const auto& s : p.sessions)
                    if (live.contains(s.tmuxName())) names.insert(s.tmuxName());
        return names;
    }
    Result<AgentSession> launch(const VelmarProject& project, const std::optional<std::string>& harness,
                                const AgentControlProvenance& provenance, const std::string& instructions,
                                const std::optional<std::string>& name) override {
        decltype(launchHook) hook;
        {
            std::lock_guard lock(mutex);
            hook = launchHook;
        }
        // The hook's session is handed back as it is and not stored here. A hook whose agent
        // should be found later must add it to `projects` and `live` itself.
        if (hook) return hook(project, harness, provenance, instructions, name);
        return std::unexpected(VelmarControl::ControlFailure("launch_failed", "not in these tests"));
    }
    Result<void> restart(const VelmarProject&, const AgentSession& session) override {
        std::lock_guard lock(mutex);
        // Checked before anything is recorded, so `restarted` lists just the restarts that
        // succeeded.
        if (restartFailure) return std::unexpected(*restartFailure);
        restarted.push_back(session.id());
        return {};
    }
    Result<void> terminate(const VelmarProject& project, const AgentSession& session) override {
        std::lock_guard lock(mutex);
        if (terminateFailure) return std::unexpected(*terminateFailure);
        terminated.emplace_back(project.id(), session.id());
        // Only the live name goes; the session's record stays in `projects`. Ending a session that
        // was not live is still recorded in `terminated` and succeeds.
        live.erase(session.tmuxName());
        return {};
    }
    JSONObject workspace(const UUID&) override {
        return JSONObject{{"workspaceID", JSONValue::string("00000000-0000-0000-0000-000000000001")},
                          {"name", JSONValue::string("Global")}};
    }
    Result<std::set<UUID>> backgroundDelivery(const VelmarProject&, const AgentSession& session,
                                              const std::optional<std::string>& endpoint,
                                              const std::vector<VelmarControl::ControlBackgroundEvent>& events) override {
        decltype(deliveryHook) hook;
        {
            std::lock_guard lock(mutex);
            hook = deliveryHook;
        }
        if (hook) return hook(session, endpoint, events);
        // An empty set is a successful answer that confirms no event, which differs from a failed
        // delivery.
        return std::set<UUID>();
    }
    void backgroundCleanup(const std::set<UUID>&) override {}
};

// A snapshot from addAgent. `project` is an index into the workspace's projects, so it holds as
// long as projects are appended and not removed or reordered.
struct Agent {
    std::size_t project = 0;
    UUID sessionID;
    std::string token;
    ControlCaller caller;
};

// Member order matters here: `root` is computed from `home`, and `stores` from `root`, so each
// must be declared after the one it reads.
class HostFixture : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    std::filesystem::path root = home.root() / "Control";
    VelmarPlatform::ManualExecutor executor;
    // Seconds added to the real time in now(). The settings and the host both ask now() through a
    // callback, so a change takes effect at their next reading: 3600 puts them an hour ahead. It
    // does not move the executor's virtual clock.
    double clockOffset = 0;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::unique_ptr<MCPSettingsModel> settings;
    MCPControlHost::Stores stores = MCPControlHost::Stores::on(root, nullptr);
    std::unique_ptr<MCPControlHost> host;

    void SetUp() override {
        settings = std::make_unique<MCPSettingsModel>(
            executor, std::make_shared<VelmarControl::ControlPermissionStore>(root), nullptr, nullptr,
            [this] { return now(); });
        // Comes after the settings, because the host is given a reference to them.
        host = std::make_unique<MCPControlHost>(executor, *settings, stores, workspace, [this] { return now(); });
    }
    void TearDown() override {
        // The host goes first, since it was built on a reference to the settings.
        host.reset();
        settings.reset();
    }

    VelmarCore::Date now() const { return VelmarCore::Date::now().addingSeconds(clockOffset); }

    // Turns the executor until `done` holds, and returns false once `seconds` of real time have
    // passed. The condition is tested first, so one that already holds runs no work at all.
    template <typename P>
    bool pumpUntil(P done, double seconds = 20) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            executor.waitAndRun(0.005);
        }
        return true;
    }
    // Service passes come every 0.25 s of the virtual clock.
    template <typename P>
    bool serveUntil(P done, double seconds = 20) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            // Each round moves the virtual clock by 0.05 s, so a pass due every 0.25 s comes after
            // about five rounds. The short wait that follows lets work posted by other threads run
            // too.
            executor.advance(0.05);
            executor.waitAndRun(0.002);
        }
        return true;
    }

    void startHost() {
        // Empty means no answer yet and false means the start failed, so the two assertions below
        // tell a timeout from a refusal. Either one leaves just this helper, not the test that
        // called it.
        std::optional<bool> started;
        host->start([&](MCPControlHost::Result<void> r) { started = r.has_value(); });
        ASSERT_TRUE(pumpUntil([&] { return started.has_value(); }));
        ASSERT_TRUE(*started);
        settings->setEnabled(true);
    }

    // Returns the index that the other helpers take: 0 for the first project, 1 for the second.
    // With two personas they are named "Lead 0" and "Lead 1".
    std::size_t addProject(const std::string& name, const std::string& abbreviation, int personas = 1) {
        std::vector<VelmarCore::Persona> list;
        for (int i = 0; i < personas; ++i)
            list.emplace_back("Lead " + std::to_string(i), VelmarCore::PersonaTheme::planner, "claude", std::nullopt);
        std::lock_guard lock(workspace->mutex);
        workspace->projects.emplace_back(UUID::random(), name, abbreviation, "#336699", "/work/" + name, "claude", 1,
                                         std::vector<AgentSession>{}, std::move(list));
        return workspace->projects.size() - 1;
    }
    // Gives a copy, so edits to it do not reach the workspace and later changes do not show in it.
    // An index out of range throws.
    VelmarProject project(std::size_t index) {
        std::lock_guard lock(workspace->mutex);
        return workspace->projects.at(index);
    }
    UUID personaOf(std::size_t index, std::size_t persona = 0) { return project(index).personas.at(persona).id(); }

    // An agent session, live unless told otherwise, with a launch credential.
    Agent addAgent(std::size_t index, std::optional<UUID> personaID = std::nullopt,
                   std::optional<AgentControlProvenance> provenance = std::nullopt, bool live = true,
                   std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt,
                   std::optional<std::string> harness = std::nullopt, std::optional<std::string> displayName = std::nullopt) {
        Agent agent;
        agent.project = index;
        agent.sessionID = UUID::random();
        // Copied before the lock below is taken, because project() locks the same mutex.
        VelmarProject copy = project(index);
        {
            std::lock_guard lock(workspace->mutex);
            auto& p = workspace->projects.at(index);
            // Numbers run from 1 within a project: with two sessions present, the new one gets 3.
            const auto number = static_cast<std::int64_t>(p.sessions.size() + 1);
            p.sessions.emplace_back(number, "/rt", "/bin/sh", "/bin/claude", agent.sessionID, personaID, harness,
                                    std::nullopt, std::nullopt, kind, std::nullopt, std::nullopt, provenance,
                                    std::nullopt, displayName, std::nullopt);
            // Done under the same lock as the new record, so a worker never sees a live agent's
            // session without its live name.
            if (live) workspace->live.insert(AgentSession::tmuxName(agent.sessionID));
        }
        // The caller names "claude" when no harness is given, while the session record above keeps
        // the harness empty.
        ControlCaller caller(copy.id(), agent.sessionID, personaID, harness.value_or("claude"), UUID::random(), now());
        auto credential = stores.credentials->issue(caller);
        EXPECT_TRUE(credential.has_value());
        agent.token = credential->token;
        agent.caller = caller;
        return agent;
    }
    // Reads the record afresh, so a test sees what changed since addAgent. It throws when the
    // record is gone, which ends the test with an error.
    AgentSession session(const Agent& agent) {
        std::lock_guard lock(workspace->mutex);
        for (const auto& s : workspace->projects.at(agent.project).sessions)
            if (s.id() == agent.sessionID) return s;
        throw std::logic_error("no such session");
    }
    // The coordinator must have been added with a persona, since its persona id is read here
    // without a check.
    AgentControlProvenance startedBy(const Agent& coordinator, std::optional<UUID> taskID = std::nullopt) {
        return AgentControlProvenance(coordinator.caller.projectID, *coordinator.caller.personaID, "Lead",
                                      coordinator.sessionID, taskID, now());
    }
    void setLive(const Agent& agent, bool live) {
        std::lock_guard lock(workspace->mutex);
        const auto name = AgentSession::tmuxName(agent.sessionID);
        if (live) workspace->live.insert(name);
        else workspace->live.erase(name);
    }
    // Replaces the set of allowed projects as a whole: allowing {A} and later {B} leaves B alone.
    // Called with the persona alone, it turns coordination on with no allowed project.
    void enableCoordination(UUID personaID, std::set<UUID> allowed = {}, bool controlsAll = false) {
        settings->updatePolicy(personaID, [&](VelmarControl::ControlPersonaPolicy& policy) {
            policy.coordinationEnabled = true;
            policy.allowedProjectIDs = allowed;
            policy.controlsAllNormalAgents = controlsAll;
        });
    }

    ControlRequest request(const Agent& agent, ControlTool tool, JSONObject arguments = {}) {
        // Taken from the real clock and not from now(), so clockOffset leaves a request's times
        // alone. With an offset of 200 the host's clock already stands past the second time, which
        // is 120 s after the first.
        const auto created = VelmarCore::Date::now();
        return ControlRequest(UUID::random(), agent.token, tool, std::move(arguments), getpid(), created,
                              created.addingSeconds(120));
    }
    static JSONValue str(const std::string& text) { return JSONValue::string(text); }
    static JSONValue id(const UUID& value) { return JSONValue::string(value.uuidString()); }
    static JSONObject object(const JSONValue& value) { return value.objectValue().value_or(JSONObject{}); }
    // A value that is no object, a missing key and a value that is no string all give "", so an
    // empty result does not tell which of them occurred.
    static std::string field(const JSONValue& value, const std::string& key) {
        auto o = object(value);
        auto it = o.find(key);
        return it == o.end() ? std::string() : it->second.stringValue().value_or("");
    }

    // Writes a queued task straight into the ledger without a request to the host, with the
    // persona's caller as its creator. The ledger's stored copy is returned, not the one built
    // here.
    VelmarControl::ControlTask createTaskFor(const Agent& persona, const std::string& title = "Survey") {
        VelmarControl::ControlTask task(UUID::random(), persona.caller.projectID, title, "Look around", persona.caller,
                                        "Lead", std::nullopt, VelmarControl::ControlTaskStatus::queued, now());
        auto stored = stores.ledger->createTask(task);
        EXPECT_TRUE(stored.has_value());
        return *stored;
    }
};

}  // namespace Velmarix::testing
