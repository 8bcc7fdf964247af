#pragma once
// A step that moves the keyboard focus is posted to the main executor: the
// view that is to take the focus may not be shown yet (its page is rebuilt
// later in the same queue). Keys typed before the step ran must not overtake
// it, or they reach what had the focus before: the main window holds them
// while a step is pending. Main thread; posting from another thread is safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "VelmarPlatform/Executor.h"

namespace VelmarPlatform {

class FocusSteps {
public:
    // Posts `step` to `executor`; it is pending until it runs or the
    // executor drops it unrun.
    static ExecutorHandle post(Executor& executor, std::function<void()> step) {
        auto pending = std::make_shared<Pending>();
        return executor.post([pending, step = std::move(step)] {
            pending->end();
            step();
        });
    }
    // A posted step has not run yet.
    static bool pending() { return count().load() > 0; }

private:
    struct Pending {
        Pending() { ++count(); }
        ~Pending() { end(); }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        void end() {
            if (!ended.exchange(true)) --count();
        }
        std::atomic<bool> ended{false};
    };
    static std::atomic<std::int64_t>& count() {
        static std::atomic<std::int64_t> pending{0};
        return pending;
    }
};

}  // namespace VelmarPlatform
