// The applet HTTP broker against its peers in the same run: 1,000 sequential
// brokered GETs of 1 KiB through the dispatcher next to bare libcurl GETs of
// the same URL, the same 32 at once, a 64 MiB response through the broker
// next to curl writing into memory, and a template substitution over a
// 64 MiB body next to a plain search-and-copy of the same bytes. Each
// benchmark reports both sides and their ratio (broker / peer).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "VelmarApplets/AppletCredentials.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace fs = std::filesystem;
using namespace VelmarApplets;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks an existing sample by truncating the index, without interpolation: for 1,000 values p99 is
// index 989, and for 5 values it is index 3, the second largest. The list must not be empty,
// because size() - 1 would wrap around. It is sorted as a copy, so the caller's order stays.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// libcurl may call this many times for one response, and any return value other than the number of
// bytes it offered makes it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A plain GET with a fresh connection, as each brokered hop makes.
std::size_t curlGet(const std::string& url) {
    std::string body;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // "*" turns proxies off for every host, so a proxy set in the environment can't slip into the
    // peer's times.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return body.size();
}

// A service with one enabled applet that may reach the server.
struct Host {
    fs::path folder;
    VelmarPlatform::ManualExecutor executor;
    std::shared_ptr<AppletService> service;
    VelmarCore::UUID id;

    Host() {
        std::string pattern = (fs::temp_directory_path() / "velmar-applet-http-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, which is why the pattern is a
        // writable string and not a literal.
        folder = ::mkdtemp(pattern.data());
        const fs::path package = folder / "Applets/packages/bench";
        fs::create_directories(package);
        std::ofstream(package / "applet.json") << R"({"id":"com.example.bench","name":"Bench","version":"1"})";
        std::ofstream(package / "index.html") << "<html></html>";
        AppletServiceOptions options;
        options.root = folder / "Applets";
        options.executor = &executor;
        options.watchPackages = false;
        // The package files must be on disk by now, because the next line takes the first
        // installation and at() throws if there is none.
        service = AppletService::make(options);
        id = service->installations().at(0).id;
        service->setEnabled(id, true);
        // Answers yes at once to every permission question, so no decision has to be waited for
        // during a timed request.
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
    }
    ~Host() {
        service.reset();
        fs::remove_all(folder);
    }

    // Starts `count` requests at once and waits for all; each one's time from start to reply.
    std::vector<double> requests(const std::string& url, int count) {
        // Slots start at -1, and a failed request stores -1 as well. Such values stay in the list,
        // so a negative time in the results points to failed requests.
        std::vector<double> times(static_cast<std::size_t>(count), -1);
        int left = count;
        // One start for the whole batch: a later request's time also includes handing over the
        // ones before it.
        const auto started = Clock::now();
        for (int i = 0; i < count; ++i)
            service->handle("http.request", {{"url", url}}, id,
                            [&, i](std::expected<json, AppletError> r) {
                                // The callback writes to locals by reference. They remain valid
                                // because the loop below leaves only after every callback has
                                // counted down; it has no time limit, so a reply that never comes
                                // blocks here.
                                times[static_cast<std::size_t>(i)] = r ? milliseconds(Clock::now() - started) : -1;
                                --left;
                            });
        while (left > 0) executor.waitAndRun(1);
        return times;
    }
};

Host& host() {
    static Host instance;
    return instance;
}

VelmarHTTPTesting::TestHTTPServer& server() {
    static VelmarHTTPTesting::TestHTTPServer instance(1);
    // The initializer of a static runs once, so the routes are added on the first call only,
    // before any caller can get a URL.
    static bool routed = [] {
        instance.route("GET", "/kib", VelmarHTTPTesting::Reply::text(std::string(1024, 'k')));
        instance.route("GET", "/large", VelmarHTTPTesting::Reply::text(std::string(67'108'864, 'L')));
        return true;
    }();
    (void)routed;
    return instance;
}

void report(benchmark::State& state, const char* name, const std::vector<double>& broker, const std::vector<double>& peer) {
    const double b50 = percentile(broker, 0.5), b99 = percentile(broker, 0.99);
    const double p50 = percentile(peer, 0.5), p99 = percentile(peer, 0.99);
    state.counters[std::string(name) + "_broker_p50_ms"] = b50;
    state.counters[std::string(name) + "_broker_p99_ms"] = b99;
    state.counters[std::string(name) + "_peer_p50_ms"] = p50;
    state.counters[std::string(name) + "_peer_p99_ms"] = p99;
    // Above 1 the broker is slower: 3 ms against 2 ms gives 1.5. The percentiles are taken
    // separately for each side, not from paired requests.
    state.counters["ratio_p50"] = b50 / p50;
    state.counters["ratio_p99"] = b99 / p99;
}

void BM_SequentialGETs(benchmark::State& state) {
    const std::string url = server().url("/kib");
    for (auto _ : state) {
        std::vector<double> broker, peer;
        for (int i = 0; i < 1000; ++i) {
            // Broker and peer take turns within each round, so a slow spell of the machine touches
            // both. requests() starts its own clock, so building the host on first use is not
            // counted.
            broker.push_back(host().requests(url, 1).front());
            const auto started = Clock::now();
            benchmark::DoNotOptimize(curlGet(url));
            peer.push_back(milliseconds(Clock::now() - started));
        }
        report(state, "get", broker, peer);
    }
}
// One iteration is enough, since the body repeats the work itself and reports percentiles; the
// time the framework prints covers both sides together.
BENCHMARK(BM_SequentialGETs)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ThirtyTwoAtOnce(benchmark::State& state) {
    const std::string url = server().url("/kib");
    for (auto _ : state) {
        std::vector<double> broker, peer;
        for (int round = 0; round < 20; ++round) {
            auto times = host().requests(url, 32);
            broker.insert(broker.end(), times.begin(), times.end());
            // Sized up front so that each thread writes only its own element and needs no lock;
            // the values are read after all threads have joined. Twenty rounds of 32 give 640
            // samples for each side.
            std::vector<double> curlTimes(32);
            std::vector<std::thread> threads;
            // Shared by all threads, like the single start in requests(), so starting the threads
            // is part of the peer's times.
            const auto started = Clock::now();
            for (int i = 0; i < 32; ++i)
                threads.emplace_back([&, i] {
                    curlGet(url);
                    curlTimes[static_cast<std::size_t>(i)] = milliseconds(Clock::now() - started);
                });
            for (auto& t : threads) t.join();
            peer.insert(peer.end(), curlTimes.begin(), curlTimes.end());
        }
        report(state, "parallel", broker, peer);
    }
}
BENCHMARK(BM_ThirtyTwoAtOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LargeResponse(benchmark::State& state) {
    const std::string url = server().url("/large");
    for (auto _ : state) {
        std::vector<double> broker, peer;
        for (int i = 0; i < 5; ++i) {
            broker.push_back(host().requests(url, 1).front());
            const auto started = Clock::now();
            benchmark::DoNotOptimize(curlGet(url));
            peer.push_back(milliseconds(Clock::now() - started));
        }
        report(state, "large", broker, peer);
    }
}
BENCHMARK(BM_LargeResponse)->Iterations(1)->Unit(benchmark::kMillisecond);

// Returns a fixed value for any reference, so the benchmark times the substitution and no secret
// store. The text must equal `value` below, or the two sides would insert different bytes.
struct OneSecret final : AppletCredentialSource {
    std::expected<void, AppletError> bindSecret(const std::string&, const std::string&, const AppletInstallation&) override {
        return {};
    }
    std::expected<std::string, AppletError> secretValue(const std::string&, const VelmarCore::UUID&) override {
        return std::string("s3cr3t-value-of-some-length");
    }
};

void BM_TemplateOver64MiB(benchmark::State& state) {
    const std::string marker = "{{__secret_token__}}";
    const std::string value = "s3cr3t-value-of-some-length";
    std::string body;
    // Each block is 16,384 + 20 = 16,404 bytes, and the loop stops after 4,084 of them, at
    // 66,993,936 bytes. Every substitution adds 7 bytes, a 27-byte value for a 20-byte marker, so
    // the result is 67,022,524 bytes and still below 64 MiB.
    const std::string filler(16'384, 'x');
    while (body.size() + filler.size() + marker.size() < 67'108'864 - 4096 * value.size()) body += filler + marker;
    OneSecret source;
    AppletInstallation installation;
    const json entry = {{"ref", "r"}, {"name", marker}, {"location", "template"}};
    for (auto _ : state) {
        std::vector<double> broker, peer;
        for (int i = 0; i < 5; ++i) {
            AppletHTTPRequest request;
            request.url = "https://api.example.com/";
            request.body = body;
            auto started = Clock::now();
            auto ok = injectCredential(entry, request, "https://api.example.com:443", installation, source);
            broker.push_back(milliseconds(Clock::now() - started));
            if (!ok) state.SkipWithError(ok.error().message.c_str());
            benchmark::DoNotOptimize(request.body);

            // The peer copies the body first too, as the broker's request is a copy.
            std::string copy = body;
            started = Clock::now();
            std::string out;
            // The first pass copies 16,384 filler bytes, appends the value and moves on to 16,404.
            // The body ends with a marker, so the last append starts exactly at the end, which is
            // allowed and adds nothing.
            std::size_t position = 0;
            for (std::size_t at; (at = copy.find(marker, position)) != std::string::npos; position = at + marker.size())
                out.append(copy, position, at - position).append(value);
            out.append(copy, position);
            peer.push_back(milliseconds(Clock::now() - started));
            benchmark::DoNotOptimize(out);
        }
        report(state, "template", broker, peer);
    }
}
BENCHMARK(BM_TemplateOver64MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
