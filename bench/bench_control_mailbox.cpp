// One request's round trip through the control mailbox, without the polling
// interval: the caller publishes, the host lists pending requests,
// authenticates the token and answers, the caller reads the answer and
// removes its files. Background load: launch credentials and other pending
// requests on disk, which the host's listing and authentication must wade
// through.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlMailbox.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// A scratch directory that lives as long as this object. Each benchmark declares it first, so it
// is destroyed last, after the stores and mailboxes that work on paths inside it.
struct Directory {
    fs::path path;
    Directory() {
        // mkdtemp() writes the chosen name over the six X's in place, so it needs this writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "bench-control-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Directory() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        fs::remove_all(path, ignored);
    }
};

// The token is not checked here, so a caller can pass filler. Both times derive from one `now`,
// which makes the lifetime exactly 300 s.
ControlRequest makeRequest(const std::string& token, Date now) {
    return ControlRequest(UUID::random(), token, ControlTool::sendMessage,
                          {{"text", JSONValue::string("hello")}, {"to", JSONValue::string(UUID::random().uuidString())}},
                          ::getpid(), now, now.addingSeconds(300));
}

// Nearest-rank percentile. The samples are taken by value, so sorting leaves the caller's vector
// alone. With 5 samples and p = 0.99, 0.99 * 4 + 0.5 = 4.46 truncates to index 4, the largest.
double percentile(std::vector<double> samples, double p) {
    // Also keeps size() - 1 below from wrapping around; samples are empty when the first iteration
    // fails.
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

void BM_MailboxRoundTrip(benchmark::State& state) {
    const auto credentialCount = static_cast<int>(state.range(0));
    const auto pendingCount = static_cast<int>(state.range(1));
    Directory dir;
    const fs::path root = dir.path / "Control";
    ControlCredentials credentials(root);
    // Caller and host are separate objects over one root, so a request reaches the host through
    // the directory and not through shared memory.
    ControlMailbox caller(root);
    ControlMailbox host(root);

    std::string token;
    // At least one credential is issued even for a count of 0, since every request needs a token
    // that authenticates.
    for (int i = 0; i < std::max(credentialCount, 1); ++i) {
        ControlCaller identity(UUID::random(), UUID::random(), std::nullopt, "claude", UUID::random(), Date::now());
        auto issued = credentials.issue(identity);
        if (!issued) {
            state.SkipWithError("could not issue credentials");
            return;
        }
        token = issued->token;  // the last one: its file sits anywhere in directory order
    }
    // Withdraws the old requests before publishing new ones, so the load stays at pendingCount.
    // The vector keeps the requests because remove() needs them.
    auto refreshBackground = [&](std::vector<ControlRequest>& background) {
        for (const auto& r : background) (void)host.remove(r);
        background.clear();
        for (int i = 0; i < pendingCount; ++i) {
            background.push_back(makeRequest(token, Date::now()));
            (void)caller.publish(background.back());
        }
    };
    std::vector<ControlRequest> background;
    refreshBackground(background);
    auto backgroundSince = std::chrono::steady_clock::now();

    std::vector<double> roundTrips, hostWork;
    for (auto _ : state) {
        // Background requests expire after 300 s; renew them outside the timing.
        if (std::chrono::steady_clock::now() - backgroundSince > std::chrono::seconds(200)) {
            // Renewing at 200 s leaves 100 s before expiry. `start` is taken after this block, so
            // the renewal enters neither the library's time nor the samples.
            state.PauseTiming();
            refreshBackground(background);
            backgroundSince = std::chrono::steady_clock::now();
            state.ResumeTiming();
        }
        // The library reports one average per run; these per-iteration clocks supply the samples
        // for the percentiles.
        const auto start = std::chrono::steady_clock::now();
        auto request = makeRequest(token, Date::now());
        if (!caller.publish(request)) {
            state.SkipWithError("publish failed");
            break;
        }

        const auto hostStart = std::chrono::steady_clock::now();
        auto pending = host.requests();
        if (!pending) {
            state.SkipWithError("listing failed");
            break;
        }
        // The listing also holds the background requests, so this one is found by id, not by
        // position.
        auto mine = std::find_if(pending->begin(), pending->end(), [&](const auto& r) { return r.id == request.id; });
        // The end check comes first so that `mine` is not dereferenced when nothing matched. The
        // token authenticated is the one from the listing.
        if (mine == pending->end() || !credentials.authenticate(mine->authToken)) {
            state.SkipWithError("request not found or not authenticated");
            break;
        }
        auto replied = host.reply(*mine, ControlResponse(mine->id, JSONValue::boolean(true), std::nullopt, std::nullopt));
        // Closes the host's share: listing, search, authentication and reply.
        const auto hostEnd = std::chrono::steady_clock::now();
        if (!replied) {
            state.SkipWithError("reply failed");
            break;
        }

        auto response = caller.response(request);
        benchmark::DoNotOptimize(response);
        (void)caller.remove(request);
        // Taken after the removal, which belongs to the round trip and also keeps requests from
        // piling up between iterations.
        const auto end = std::chrono::steady_clock::now();
        roundTrips.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        hostWork.push_back(std::chrono::duration<double, std::micro>(hostEnd - hostStart).count());
    }
    state.counters["p50_us"] = percentile(roundTrips, 0.50);
    state.counters["p99_us"] = percentile(roundTrips, 0.99);
    state.counters["host_p50_us"] = percentile(hostWork, 0.50);
    state.counters["host_p99_us"] = percentile(hostWork, 0.99);
    for (const auto& r : background) (void)host.remove(r);
}

// The two parts of the host's work that grow with what is on disk.
void BM_Authenticate(benchmark::State& state) {
    Directory dir;
    ControlCredentials credentials(dir.path / "Control");
    std::string token;
    for (int i = 0; i < state.range(0); ++i) {
        ControlCaller identity(UUID::random(), UUID::random(), std::nullopt, "claude", UUID::random(), Date::now());
        token = credentials.issue(identity)->token;
    }
    // The token is that of the last credential issued; issuing stays outside the timing.
    for (auto _ : state) benchmark::DoNotOptimize(credentials.authenticate(token));
}

void BM_ListRequests(benchmark::State& state) {
    Directory dir;
    ControlMailbox mailbox(dir.path / "Control");
    // Listing is measured without a credential store, so a filler token will do.
    const std::string token(64, 'a');
    for (int i = 0; i < state.range(0); ++i) (void)mailbox.publish(makeRequest(token, Date::now()));
    for (auto _ : state) benchmark::DoNotOptimize(mailbox.requests());
}

}  // namespace

BENCHMARK(BM_Authenticate)->Arg(1)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRequests)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// Each pair is credentials, then pending, read as range(0) and range(1). {1024, 0} and {1, 200}
// load one side at a time; {1024, 200} loads both.
BENCHMARK(BM_MailboxRoundTrip)
    ->ArgNames({"credentials", "pending"})
    ->Args({1, 0})
    ->Args({256, 0})
    ->Args({1024, 0})
    ->Args({1, 200})
    ->Args({256, 50})
    ->Args({1024, 200})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
