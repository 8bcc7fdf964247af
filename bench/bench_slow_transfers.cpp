// Transfers against a peer that holds its answer (the test server's held
// route, over TLS on 127.0.0.1): cancelling an update check and checking
// again, and dropping the applet catalogue's logo loader with six loads
// running. Each figure is the main thread's time for those calls, beside the
// one-frame budget; the cancelled transfers end later on their own threads.
#include <benchmark/benchmark.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/DetachedWork.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarUpdates/FeedUpdater.h"
#include "Velmarix/AppletSettings/AppletCatalogLogoLoader.h"

#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using VelmarHTTPTesting::HeldAnswers;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;

struct Peer {
    ScratchFolder folder{"bench-slow-transfers"};
    std::optional<VelmarHTTPTesting::TLSIdentity> identity;
    std::unique_ptr<TestHTTPServer> server;
    Peer() {
        ::signal(SIGPIPE, SIG_IGN);
        identity = VelmarHTTPTesting::makeSelfSignedIdentity(folder.path());
        server = std::make_unique<TestHTTPServer>(1, identity);
    }
};

Peer& peer() {
    // Lives to the program's end, past the runs its held handlers serve.
    static Peer p;
    return p;
}

void CancelAndCheckAgain(benchmark::State& state) {
    auto& p = peer();
    auto held = std::make_unique<HeldAnswers>();
    p.server->route("GET", "/feed.json", held->handler(Reply::text("{}")));
    VelmarPlatform::ManualExecutor main;
    VelmarUpdates::FeedUpdaterConfiguration configuration;
    configuration.feedURL = p.server->url("/feed.json");
    std::vector<std::uint8_t> key(32, 7);
    configuration.publicKeys = {VelmarPlatform::base64Encode(key)};
    configuration.runningVersion = "1.0.0";
    configuration.runningBuild = "100";
    configuration.certificateAuthority = p.identity->certificate.string();
    VelmarUpdates::FeedUpdater updater(configuration, main, VelmarPlatform::UserDefaults(p.folder.path() / "defaults.json"));
    (void)updater.startUpdater();
    std::size_t arrivals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        updater.checkForUpdates();
        held->waitForArrivals(++arrivals);
        state.ResumeTiming();
        updater.cancel();
        updater.checkForUpdates();
        state.PauseTiming();
        held->waitForArrivals(++arrivals);
        updater.cancel();
        state.ResumeTiming();
    }
    state.counters["frame_budget_ms"] = 16.7;
    held->release();
    VelmarPlatform::DetachedWork::waitForThreads(30);
}
BENCHMARK(CancelAndCheckAgain)->Unit(benchmark::kMillisecond)->Iterations(10);

void LogoLoaderDroppedWithSixLoadsHeld(benchmark::State& state) {
    auto& p = peer();
    auto held = std::make_unique<HeldAnswers>();
    p.server->route("GET", "/logo.png", held->handler(Reply::text("png")));
    VelmarPlatform::ManualExecutor main;
    Velmarix::AppletCatalogLogoSettings settings;
    settings.mirrorHost = "127.0.0.1";
    settings.certificateAuthority = p.identity->certificate.string();
    std::size_t arrivals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto loader = std::make_unique<Velmarix::AppletCatalogLogoLoader>(main, settings);
        for (int i = 0; i < 6; ++i) loader->load(p.server->url("/logo.png"), [](auto) {});
        arrivals += 6;
        held->waitForArrivals(arrivals);
        state.ResumeTiming();
        loader.reset();
    }
    state.counters["frame_budget_ms"] = 16.7;
    held->release();
    VelmarPlatform::DetachedWork::waitForThreads(30);
}
BENCHMARK(LogoLoaderDroppedWithSixLoadsHeld)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
