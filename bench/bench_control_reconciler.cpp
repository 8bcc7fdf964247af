// The control host's background pass and its paged reads:
//  - one reconciler pass with 50 live, registered launches that each have a
//    pending event, and with none (the idle cost of the 1 s loop), next to
//    the floor of the same store reads done directly;
//  - a get_tasks page and a get_inbox page over 10,000 items in the history
//    archive, next to the ledger reads they are built from.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "ControlBenchWorkspace.h"
#include "VelmarControl/ControlLedgerHistory.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarCore/Persona.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/ControlHost/MCPControlHost.h"

namespace fs = std::filesystem;
using namespace Velmarix;
using VelmarControl::ControlCaller;
using VelmarControl::ControlFailure;
using VelmarControl::ControlMessage;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarControl::ControlTool;
using VelmarControl::JSONValue;
using VelmarCore::UUID;

namespace {

using Projects = VelmarBench::StaticWorkspace;

// A session with fixed paths and a random id; all its optional fields stay empty. Only the number
// and the id tell two of these sessions apart.
VelmarCore::AgentSession agentSession(std::int64_t number) {
    return VelmarCore::AgentSession(number, "/rt", "/bin/sh", "/bin/claude", UUID::random(), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt);
}

// A started host over a temporary control directory with one project of
// `agents` live sessions, each with a launch credential.
struct Rig {
    fs::path home;
    // The control directory proper. It sits one level below `home`, and the destructor removes
    // `home` with everything in it.
    fs::path root;
    // Declared before settings and host, which are both constructed with it, so it is destroyed
    // after them.
    VelmarPlatform::ManualExecutor executor;
    std::shared_ptr<Projects> workspace = std::make_shared<Projects>();
    std::unique_ptr<MCPSettingsModel> settings;
    MCPControlHost::Stores stores;
    std::unique_ptr<MCPControlHost> host;
    // callers[i] and tokens[i] belong to the same session, the one numbered i + 1. With 0 agents
    // both are empty.
    std::vector<ControlCaller> callers;
    std::vector<std::string> tokens;

    // Builds from the bottom up: workspace, settings, stores, credentials, then the host that
    // takes them all. When the constructor returns, the host has called back from start() and the
    // settings are switched on.
    explicit Rig(int agents) {
        std::string pattern = (fs::temp_directory_path() / "bench-control-reconciler-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        root = home / "Control";
        std::vector<VelmarCore::AgentSession> sessions;
        for (int i = 0; i < agents; ++i) sessions.push_back(agentSession(i + 1));
        // The count passed is one past the highest session number: 50 agents are numbered 1 to 50,
        // and the project gets 51.
        workspace->projects.emplace_back(UUID::random(), "Bench", "BE", "#336699", "/work/bench", "claude",
                                         agents + 1, sessions, std::vector<VelmarCore::Persona>{});
        settings = std::make_unique<MCPSettingsModel>(executor, std::make_shared<VelmarControl::ControlPermissionStore>(root));
        stores = MCPControlHost::Stores::on(root, nullptr);
        for (const auto& s : sessions) {
            ControlCaller caller(workspace->projects[0].id(), s.id(), std::nullopt, "claude", UUID::random(),
                                 VelmarCore::Date::now());
            tokens.push_back(stores.credentials->issue(caller)->token);
            callers.push_back(caller);
        }
        host = std::make_unique<MCPControlHost>(executor, *settings, stores, workspace);
        // Set before start(), because the benchmarks call reconcileBackground() themselves and
        // time exactly those calls.
        host->automaticBackgroundMonitoring = false;
        // The callback writes this local by reference, so the constructor must stay here and pump
        // the executor, up to 5 ms at a time, until it has fired.
        bool started = false;
        host->start([&](MCPControlHost::Result<void>) { started = true; });
        while (!started) executor.waitAndRun(0.005);
        settings->setEnabled(true);
        settings->setBackgroundMode(VelmarControl::ControlBackgroundMode::automatic);
    }
    ~Rig() {
        // The host holds references to the settings and the executor, so it goes first, then the
        // settings. The directory is removed only when both are gone.
        host.reset();
        settings.reset();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    // Builds a request as the given agent, with a fresh id and a 120 s lifetime counted from this
    // call. `agent` indexes tokens, so it must be below the number of agents the Rig was built
    // with.
    VelmarControl::ControlRequest request(std::size_t agent, ControlTool tool, VelmarControl::JSONObject arguments) {
        const auto now = VelmarCore::Date::now();
        return VelmarControl::ControlRequest(UUID::random(), tokens[agent], tool, std::move(arguments), ::getpid(), now,
                                             now.addingSeconds(120));
    }
};

// With 0 launches the setup loop does not run, so callers[0] is not touched and the timed passes
// find no launches and no events.
void reconcilerPass(benchmark::State& state, int launches) {
    Rig rig(launches);
    for (std::size_t i = 0; i < rig.callers.size(); ++i) {
        (void)rig.stores.backgroundMailbox->registerLaunch(rig.callers[i], "claude_inbox", std::nullopt);
        // Agent 0 sends every message, including the one addressed to itself, so each launch ends
        // up with one event.
        ControlMessage message(UUID::random(), rig.callers[i].projectID, rig.callers[i].sessionID, rig.callers[0],
                               "Bench", "Wake up", VelmarCore::Date::now());
        // The event is enqueued from the message that send() returns, so the ledger has to come
        // first.
        auto sent = rig.stores.ledger->send(message);
        (void)rig.stores.background->enqueueMessage(*sent, rig.callers[i], std::nullopt);
    }
    // An untimed first pass shows that the setup works and takes the first-time work out of the
    // measurement. The loop below therefore times repeated passes over the state this one leaves.
    if (!rig.host->reconcileBackground()) {
        state.SkipWithError("the pass failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(rig.host->reconcileBackground().has_value());
    state.counters["launches"] = launches;
}

// The reads a pass cannot do without, done directly.
void reconcilerFloor(benchmark::State& state, int launches) {
    // Launches are registered as in reconcilerPass, but no messages are sent, so these reads run
    // without queued events.
    Rig rig(launches);
    for (const auto& caller : rig.callers)
        (void)rig.stores.backgroundMailbox->registerLaunch(caller, "claude_inbox", std::nullopt);
    for (auto _ : state) {
        // Two reads happen once per pass and three more per launch: 152 reads for 50 launches, 2
        // for none.
        benchmark::DoNotOptimize(rig.stores.ledger->backgroundSnapshot().has_value());
        benchmark::DoNotOptimize(rig.stores.background->pending().has_value());
        for (const auto& caller : rig.callers) {
            benchmark::DoNotOptimize(rig.stores.credentials->currentCaller(caller.sessionID).has_value());
            benchmark::DoNotOptimize(rig.stores.backgroundMailbox->registration(caller).has_value());
            benchmark::DoNotOptimize(rig.stores.backgroundMailbox->accepted(caller).has_value());
        }
    }
    state.counters["launches"] = launches;
}

// The launch count is fixed in each wrapper, so pass and floor show up under matching names in the
// results.
void BM_ReconcilerPass50(benchmark::State& state) { reconcilerPass(state, 50); }
void BM_ReconcilerPassIdle(benchmark::State& state) { reconcilerPass(state, 0); }
void BM_ReconcilerFloor50(benchmark::State& state) { reconcilerFloor(state, 50); }
void BM_ReconcilerFloorIdle(benchmark::State& state) { reconcilerFloor(state, 0); }
BENCHMARK(BM_ReconcilerPass50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcilerFloor50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcilerPassIdle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcilerFloorIdle)->Unit(benchmark::kMillisecond);

constexpr int archivedItems = 10000;

// 10,000 finished tasks of the first agent whose reports it read, filed in
// the history archive as compaction files them.
std::unique_ptr<Rig> archivedTasks() {
    // Agent 0 is the one whose pages are read; the Rig creates a second so that both archives
    // start from the same project shape.
    auto rig = std::make_unique<Rig>(2);
    const auto& origin = rig->callers[0];
    // Opened on the Rig's own root, so the host and its ledger read what is filed here.
    VelmarControl::ControlLedgerHistory history(rig->root);
    const auto at = VelmarCore::Date::now();
    for (int i = 0; i < archivedItems; ++i) {
        // Creation times are one second apart and rise with i: task 0 lies 10,000 s in the past,
        // task 9,999 one second. Every task thus has its own place in time order.
        ControlTask task(UUID::random(), origin.projectID, "Task " + std::to_string(i), "Do it", origin, "Bench",
                         std::nullopt, ControlTaskStatus::cancelled, at.addingSeconds(-archivedItems + i));
        task.result = "Report " + std::to_string(i);
        // The read record names the origin, which marks the report as read by agent 0. A failure
        // returns null, which also destroys the Rig and its directory; the benchmarks then skip
        // with an error.
        if (!history.archive(task, {VelmarControl::ControlTaskResultRead(task.id, origin)}, {})) return nullptr;
    }
    return rig;
}

// 10,000 project-channel messages read by the second agent, filed in the
// history archive: unread for the first.
std::unique_ptr<Rig> archivedMessages() {
    auto rig = std::make_unique<Rig>(2);
    // The sender is agent 1, while the inbox benchmarks read as agent 0.
    const auto& sender = rig->callers[1];
    VelmarControl::ControlLedgerHistory history(rig->root);
    const auto at = VelmarCore::Date::now();
    for (int i = 0; i < archivedItems; ++i) {
        ControlMessage message(UUID::random(), sender.projectID, std::nullopt, sender, "Bench",
                               "Channel note " + std::to_string(i), at.addingSeconds(-archivedItems + i));
        // Only the sender is entered as a reader, so all 10,000 messages count as unread for agent
        // 0.
        message.readBy.insert(sender.sessionID);
        if (!history.archive(message)) return nullptr;
    }
    return rig;
}

void BM_GetTasksPageOverArchive(benchmark::State& state) {
    // The archive is built before the loop and is not part of the time.
    auto rig = archivedTasks();
    if (!rig) return state.SkipWithError("setting up the archive failed");
    for (auto _ : state) {
        // Goes through the host's whole request handling, token included. The request is built
        // anew in each iteration, inside the timing, so its 120 s cannot run out during a long
        // run.
        auto response = rig->host->handle(rig->request(0, ControlTool::getTasks, {{"filter", JSONValue::string("all")},
                                                                                  {"limit", JSONValue::number(50)}}));
        if (!response.result) return state.SkipWithError("get_tasks failed");
    }
    state.counters["archived"] = archivedItems;
}
void BM_GetTasksFloor(benchmark::State& state) {
    auto rig = archivedTasks();
    if (!rig) return state.SkipWithError("setting up the archive failed");
    // Asks the ledger directly, with no request, token or response around it, so the gap to the
    // page benchmark is what the host adds.
    for (auto _ : state) benchmark::DoNotOptimize(rig->stores.ledger->tasksSnapshot(rig->callers[0]).has_value());
    state.counters["archived"] = archivedItems;
}
// Each page marks its 50 messages read, so the inbox shrinks as it runs:
// 20 pages take the newest 1,000.
void BM_GetInboxPageOverArchive(benchmark::State& state) {
    auto rig = archivedMessages();
    if (!rig) return state.SkipWithError("setting up the archive failed");
    for (auto _ : state) {
        // No arguments are given, so the host's default page size applies.
        auto response = rig->host->handle(rig->request(0, ControlTool::getInbox, {}));
        if (!response.result) return state.SkipWithError("get_inbox failed");
    }
    state.counters["archived"] = archivedItems;
}
void BM_GetInboxFloor(benchmark::State& state) {
    auto rig = archivedMessages();
    if (!rig) return state.SkipWithError("setting up the archive failed");
    // 50 matches the size of the page measured above. The same call is repeated with no page
    // served in between.
    for (auto _ : state) benchmark::DoNotOptimize(rig->stores.ledger->inboxSnapshot(rig->callers[0], 50).has_value());
    state.counters["archived"] = archivedItems;
}
// A fixed count spares the library its calibration runs, each of which would file the 10,000 items
// again. For the inbox it also limits the shrinking: 20 pages of 50 leave 9,000 messages unread.
BENCHMARK(BM_GetTasksPageOverArchive)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTasksFloor)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInboxPageOverArchive)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInboxFloor)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
