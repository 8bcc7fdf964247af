// The application's control host answering get_context on the real control
// mailbox: 1,000 calls one after another and 1,000 with 16 at once, made by
// the official MCP SDK client through the built velmar-mcp, next to the
// mailbox round trip alone (a request file published and its response read
// back, as the helper does) measured against the same host in the same run.
// Reports p50 and p99 in milliseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ControlBenchWorkspace.h"
#include "MCPControlSDKSession.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarCore/Persona.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/ControlHost/MCPControlHost.h"

namespace fs = std::filesystem;
using namespace Velmarix;
using VelmarControl::ControlFailure;
using VelmarCore::UUID;

namespace {

// One thread plays both sides here: the pump lambda runs the host's executor and moves its manual
// clock, and it is handed to the SDK session and called by the mailbox loop. Without pumping, the
// host's work on that executor would stand still while a caller waits. The host must be started,
// the settings enabled and a token issued before the first call. The figures are collected in
// locals and become counters only after the host has stopped.
constexpr int calls = 1000;

struct Figures {
    double p50 = 0, p99 = 0;
};

// Takes a copy so it can sort. The rank is rounded down: for 1,000 samples, 0.5 * 999 gives index
// 499 and 0.99 * 999 gives index 989. Empty input returns zeros early, since size() - 1 would wrap
// around.
Figures quantiles(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

void BM_ControlHostGetContext(benchmark::State& state) {
    if (!testing::SDKSession::available()) {
        state.SkipWithError("the pinned MCP SDK clients are not installed (scripts/setup.sh)");
        return;
    }
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "bench-control-host-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    const fs::path root = home / "Control";
    VelmarPlatform::ManualExecutor executor;
    std::vector<VelmarCore::AgentSession> sessions;
    // The same id goes into the project's session and into the caller below, which ties the token
    // to a session the workspace knows.
    const UUID sessionID = UUID::random();
    sessions.emplace_back(1, "/rt", "/bin/sh", "/bin/claude", sessionID, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt);
    VelmarCore::VelmarProject project(UUID::random(), "Bench", "BE", "#336699", "/work/bench", "claude", 2, sessions,
                                      std::vector<VelmarCore::Persona>{});
    auto workspace = std::make_shared<VelmarBench::StaticWorkspace>();
    workspace->projects = {project};
    MCPSettingsModel settings(executor, std::make_shared<VelmarControl::ControlPermissionStore>(root));
    auto stores = MCPControlHost::Stores::on(root, nullptr);
    VelmarControl::ControlCaller caller(project.id(), sessionID, std::nullopt, "claude", UUID::random(),
                                        VelmarCore::Date::now());
    const auto token = stores.credentials->issue(caller)->token;
    MCPControlHost host(executor, settings, stores, workspace);
    bool started = false;
    // The callback arrives through the executor, so the loop after it must keep running the
    // executor until the flag is set.
    host.start([&](MCPControlHost::Result<void>) { started = true; });
    while (!started) executor.waitAndRun(0.005);
    settings.setEnabled(true);
    // The application's main thread, its clock following real time.
    auto last = std::chrono::steady_clock::now();
    // Each turn runs executor work and then advances the manual clock by the real time since the
    // previous turn: 3 ms of real time becomes advance(0.003). Timers of the host that use this
    // clock therefore move only while something pumps.
    auto pump = [&] {
        executor.waitAndRun(0.0005);
        const auto now = std::chrono::steady_clock::now();
        executor.advance(std::chrono::duration<double>(now - last).count());
        last = now;
    };

    Figures sequential, parallel, mailbox;
    double parallelWall = 0;
    for (auto _ : state) {
        testing::SDKSession client(root, token, pump);
        if (!client.ready()) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop, and
            // the clean-up after it still runs.
            state.SkipWithError("the SDK client did not start");
            break;
        }
        for (int i = 0; i < 20; ++i) client.call("get_context");  // warm up
        // The first answer is awaited before the second batch is sent, so the sequential calls
        // never compete with the 16 parallel ones.
        auto one = client.answer(client.sendBench("get_context", calls, 1), std::chrono::seconds(600));
        auto sixteen = client.answer(client.sendBench("get_context", calls, 16), std::chrono::seconds(600));
        if (!one || !sixteen || !one->contains("p50") || !sixteen->contains("p50")) {
            state.SkipWithError("the SDK calls failed");
            break;
        }
        sequential = {(*one)["p50"].get<double>(), (*one)["p99"].get<double>()};
        parallel = {(*sixteen)["p50"].get<double>(), (*sixteen)["p99"].get<double>()};
        parallelWall = (*sixteen)["wall"].get<double>();

        // The mailbox alone: publish, look for the response on every turn
        // of the main thread, remove.
        VelmarControl::ControlMailbox helper(root);
        std::vector<double> ms;
        for (int i = 0; i < calls; ++i) {
            const auto now = VelmarCore::Date::now();
            // Each request has its own id and expires 60 seconds after it was made. It is built
            // before the clock is read, so the sample starts at publishing.
            VelmarControl::ControlRequest request(UUID::random(), token, VelmarControl::ControlTool::getContext, {},
                                                  ::getpid(), now, now.addingSeconds(60));
            const auto at = std::chrono::steady_clock::now();
            // A failed publish ends the sampling early, and the quantiles then rest on the samples
            // taken so far.
            if (!helper.publish(request)) break;
            std::optional<VelmarControl::ControlResponse> response;
            // The host answers during pump(), so the response is looked for after each turn. A
            // sample thus includes the length of the turns, just as the host's own loop sets the
            // pace for the SDK calls.
            while (!response) {
                pump();
                response = helper.response(request);
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count());
            (void)helper.remove(request);
        }
        mailbox = quantiles(ms);
    }
    host.stop();
    // These turns let work still queued at the stop run before its folder is removed.
    for (int i = 0; i < 200; ++i) pump();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    // After a skipped run the counters are still set, with zeros for the parts that were not
    // reached.
    state.counters["sdk_p50_ms"] = sequential.p50;
    state.counters["sdk_p99_ms"] = sequential.p99;
    state.counters["sdk16_p50_ms"] = parallel.p50;
    state.counters["sdk16_p99_ms"] = parallel.p99;
    state.counters["sdk16_wall_ms"] = parallelWall;
    state.counters["mailbox_p50_ms"] = mailbox.p50;
    state.counters["mailbox_p99_ms"] = mailbox.p99;
}
// One iteration already holds three rounds of 1,000 calls, and the locals keep the figures of a
// single iteration.
BENCHMARK(BM_ControlHostGetContext)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
