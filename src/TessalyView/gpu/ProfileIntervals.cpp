/*
 * Writes a pair of debug lines for each profiled interval, stamped with monotonic time. The id
 * drawn when an interval opens is what matches its two lines; 0 marks one that was never opened
 * and gets no closing line.
 */
#include "TessalyView/gpu/ProfileIntervals.h"

#include <time.h>

#include <cstdlib>

#include <fmt/format.h>

#include "TessalyView/GpuRendererHost.h"

namespace TessalyView {

namespace {
double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
}  // namespace

ProfileIntervals& ProfileIntervals::renderer() {
    // The log is declared first because the intervals keep a reference to it for as long as they
    // live.
    static const VelmarPlatform::SystemLog log("Tessaly", "MetalProfile");
    static ProfileIntervals intervals(log, gpuProfilingEnabled(std::getenv("TESSALY_PROFILE")));
    return intervals;
}

uint64_t ProfileIntervals::begin(const char* name) {
    if (!enabled_) return 0;
    uint64_t id = nextId_.fetch_add(1);
    log_.debug(fmt::format("begin {} id={} t={:.6f}", name, id, monotonicSeconds()));
    return id;
}

void ProfileIntervals::end(const char* name, uint64_t id) {
    if (!enabled_ || id == 0) return;
    log_.debug(fmt::format("end {} id={} t={:.6f}", name, id, monotonicSeconds()));
}

}  // namespace TessalyView
