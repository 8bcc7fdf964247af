#pragma once
// The process's peak resident size over a piece of work, above what was
// resident before it: the kernel's high-water mark, reset before the work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

inline long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Resets the peak and returns what is resident now, in kilobytes.
inline long startPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKilobytes("VmRSS:");
}

// The peak since `startPeak` above what was resident then, in kilobytes.
inline long peakSince(long before) { return statusKilobytes("VmHWM:") - before; }

template <typename Work>
long peakKilobytes(Work&& work) {
    const long before = startPeak();
    work();
    return peakSince(before);
}

// Times `work` each round, with `prepare` untimed before it, and reports the
// largest peak of the rounds as the counter "peak_MB".
template <typename Prepare, typename Work>
void timedWithPeak(benchmark::State& state, Prepare&& prepare, Work&& work) {
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        const long before = startPeak();
        state.ResumeTiming();
        work();
        state.PauseTiming();
        peak = std::max(peak, peakSince(before));
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = double(peak) / 1024.0;
}
