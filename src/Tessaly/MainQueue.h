#pragma once
// Deferred work on the thread that drives the terminals. The host installs a
// scheduler that runs work on its main loop (the view uses its event loop);
// without one, work waits until runDue() is called.
#include <chrono>
#include <functional>
#include <memory>

#include "Tessaly/DispatchQueue.h"

namespace Tessaly {

// A scheduled piece of work that can be cancelled before it runs.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> work) : work_(std::move(work)) {}
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    void perform() {
        if (cancelled_) return;
        cancelled_ = true;
        auto work = std::move(work_);
        if (work) work();
    }

private:
    std::function<void()> work_;
    bool cancelled_ = false;
};

class MainQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Scheduler = std::function<void(Clock::duration delay, std::shared_ptr<WorkItem> item)>;

    MainQueue() = delete;

    static void setScheduler(Scheduler scheduler);
    static void after(Clock::duration delay, std::shared_ptr<WorkItem> item);
    // Runs the queued items whose time has come (only without a scheduler).
    static void runDue(Clock::time_point now = Clock::now());
    // The main queue as a delivery queue: work goes through the scheduler.
    static DeliveryQueue& deliveryQueue();
};

}  // namespace Tessaly
