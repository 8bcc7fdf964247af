#pragma once
// Deferred work on the thread that feeds a terminal, provided by the host
// (the view runs it on its event loop). The engine never starts a thread of
// its own for timers.
#include <chrono>
#include <cstdint>
#include <functional>

namespace Tessaly {

class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    using Handle = uint64_t;

    virtual ~Scheduler() = default;
    virtual Clock::time_point now() const { return Clock::now(); }
    // Runs the work once, on the terminal's thread, after the delay.
    virtual Handle schedule(Clock::duration delay, std::function<void()> work) = 0;
    // Drops scheduled work that has not run; unknown handles are ignored.
    virtual void cancel(Handle handle) = 0;
};

}  // namespace Tessaly
