/*
 * Reads three system clocks through one helper that joins whole seconds and nanoseconds into a
 * double, so 2 s and 500000000 ns give 2.5.
 */
#include "VelmarPlatform/Clock.h"

#include <time.h>

namespace VelmarPlatform {
namespace {
double read(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

double uptimeSeconds() { return read(CLOCK_MONOTONIC); }
double continuousSeconds() { return read(CLOCK_BOOTTIME); }
double wallClockSeconds() { return read(CLOCK_REALTIME); }

}  // namespace VelmarPlatform
