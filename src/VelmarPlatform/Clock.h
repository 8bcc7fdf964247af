#pragma once
// Clocks that every process on the machine reads alike.
#include <functional>

namespace VelmarPlatform {

// Seconds since boot, not counting suspension (CLOCK_MONOTONIC): the "uptime"
// of heartbeats, the same in every process.
double uptimeSeconds();

// Seconds since boot, counting suspension (CLOCK_BOOTTIME): the "continuous" clock.
double continuousSeconds();

// Seconds since 1970-01-01T00:00:00Z (CLOCK_REALTIME): the clock file times
// are written in.
double wallClockSeconds();

// The wall clock as a value, so that what depends on file ages (leftover
// sweeps, stale sockets) can be driven by a test. An empty one reads the
// system's.
using WallClock = std::function<double()>;

inline double now(const WallClock& clock) { return clock ? clock() : wallClockSeconds(); }

}  // namespace VelmarPlatform
