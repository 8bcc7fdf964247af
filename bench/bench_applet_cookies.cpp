// Taking in one response's cookies: 13,000 short Set-Cookie fields (as many
// as libcurl passes in one response) into an empty jar and into a jar that
// already holds 117,000, next to parsing the same fields alone, the peer
// that any jar pays. The jar's share should not grow with what it holds:
// "into_117k/into_empty" stays near 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VelmarApplets/AppletCookieJar.h"

using namespace VelmarApplets;
using Clock = std::chrono::steady_clock;

namespace {

const std::string site = "https://api.example.com/";

std::vector<std::string> fields(const std::string& prefix, int count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + "=1");
    return out;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int runs = 5;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of timed ingests, each into a fresh copy of `start` made (and
// released) outside the timing.
double ingestMilliseconds(const AppletCookieJar& start, const std::vector<std::string>& incoming) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        AppletCookieJar jar = start;
        const auto began = Clock::now();
        jar.ingest(incoming, site);
        times.push_back(milliseconds(Clock::now() - began));
        benchmark::DoNotOptimize(jar.size());
    }
    return median(std::move(times));
}

double parseMilliseconds(const std::vector<std::string>& incoming) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto began = Clock::now();
        auto parsed = parseSetCookies(incoming, site, std::chrono::system_clock::now());
        times.push_back(milliseconds(Clock::now() - began));
        benchmark::DoNotOptimize(parsed);
    }
    return median(std::move(times));
}

void BM_ThirteenThousandCookies(benchmark::State& state) {
    const auto incoming = fields("c", 13'000);
    AppletCookieJar full;
    full.ingest(fields("old", 117'000), site);
    // The same fields once more into a jar that holds them: every one
    // replaces its namesake and moves to the end.
    AppletCookieJar holding = full;
    holding.ingest(incoming, site);
    for (auto _ : state) {
        const double parse = parseMilliseconds(incoming);
        const double empty = ingestMilliseconds(AppletCookieJar(), incoming);
        const double filled = ingestMilliseconds(full, incoming);
        const double replaced = ingestMilliseconds(holding, incoming);
        state.counters["parse_ms"] = parse;
        state.counters["into_empty_ms"] = empty;
        state.counters["into_117k_ms"] = filled;
        state.counters["replacing_ms"] = replaced;
        state.counters["into_117k/into_empty"] = filled / empty;
        state.counters["replacing/into_empty"] = replaced / empty;
        state.counters["into_empty/parse"] = empty / parse;
    }
}
BENCHMARK(BM_ThirteenThousandCookies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
