#pragma once
// Clocks that every process on the machine reads alike.
namespace VelmarPlatform {

// Seconds since boot, not counting suspension (CLOCK_MONOTONIC): the "uptime"
// of heartbeats, the same in every process.
double uptimeSeconds();

// Seconds since boot, counting suspension (CLOCK_BOOTTIME): the "continuous" clock.
double continuousSeconds();

}  // namespace VelmarPlatform
