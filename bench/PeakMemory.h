#pragma once
// The process's peak resident size over a piece of work, above what was
// resident before it: the kernel's high-water mark, reset before the work.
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
