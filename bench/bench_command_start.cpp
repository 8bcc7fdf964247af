// Starting a run's child from a program of 1 GiB resident, as the
// application is with a large home: a start with the file size bound (every
// git read) next to one without it (posix_spawn), of /bin/true, alternated
// in the same run, first the bare start and reaping, then whole runs through
// the runner. Each reports both sides and their ratio (bounded / unbounded).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "VelmarRuntime/ChildProcess.h"
#include "VelmarRuntime/CommandRunner.h"

using namespace VelmarRuntime;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// 1 GiB of small pages, every page touched: resident, with page tables of
// the size the program's heap has (huge pages would hide their cost).
void makeResident() {
    static bool made = [] {
        constexpr std::size_t size = std::size_t(1) << 30;
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return false;
        ::madvise(memory, size, MADV_NOHUGEPAGE);
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        for (std::size_t at = 0; at < size; at += page) static_cast<volatile char*>(memory)[at] = 1;
        return true;
    }();
    (void)made;
}

void report(benchmark::State& state, const std::vector<double>& bounded, const std::vector<double>& unbounded) {
    const double b50 = percentile(bounded, 0.5), b99 = percentile(bounded, 0.99);
    const double u50 = percentile(unbounded, 0.5), u99 = percentile(unbounded, 0.99);
    state.counters["bounded_p50_ms"] = b50;
    state.counters["bounded_p99_ms"] = b99;
    state.counters["unbounded_p50_ms"] = u50;
    state.counters["unbounded_p99_ms"] = u99;
    state.counters["ratio_p50"] = b50 / u50;
    state.counters["ratio_p99"] = b99 / u99;
    state.counters["resident_MB"] = static_cast<double>(statusKilobytes("VmRSS:")) / 1024.0;
}

// The start and the reaping of /bin/true, 200 times each way.
void BM_StartOfTrueWithOneGiBResident(benchmark::State& state) {
    makeResident();
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = [&](std::optional<std::uint64_t> bound) {
        const auto began = Clock::now();
        auto pid = startChildProcess("/bin/true", {}, {}, std::nullopt, -1, null, null, true, bound);
        if (!pid) state.SkipWithError("the start failed");
        else ::waitpid(*pid, nullptr, 0);
        return milliseconds(Clock::now() - began);
    };
    for (auto _ : state) {
        std::vector<double> bounded, unbounded;
        for (int i = 0; i < 200; ++i) {
            bounded.push_back(start(65537));
            unbounded.push_back(start(std::nullopt));
        }
        report(state, bounded, unbounded);
    }
    ::close(null);
}
BENCHMARK(BM_StartOfTrueWithOneGiBResident)->Iterations(1)->Unit(benchmark::kMillisecond);

// Whole runs of /bin/true: a bounded one as every git read makes it, and an
// ordinary one, 100 times each way.
void BM_RunOfTrueWithOneGiBResident(benchmark::State& state) {
    makeResident();
    const CommandRunner runner;
    const auto run = [&](bool bounded) {
        CommandOptions options;
        options.stopAtOutputLimit = bounded;
        const auto began = Clock::now();
        auto outcome = runner.execute("/bin/true", {}, {}, std::chrono::seconds(10), 65536, options);
        if (!outcome || outcome->exitCode != 0) state.SkipWithError("the run failed");
        return milliseconds(Clock::now() - began);
    };
    for (auto _ : state) {
        std::vector<double> bounded, unbounded;
        for (int i = 0; i < 100; ++i) {
            bounded.push_back(run(true));
            unbounded.push_back(run(false));
        }
        report(state, bounded, unbounded);
    }
}
BENCHMARK(BM_RunOfTrueWithOneGiBResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
