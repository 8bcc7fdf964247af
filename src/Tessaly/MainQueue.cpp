/*
 * Hands work to the installed scheduler, or stores it with a due time until runDue() is called.
 * One mutex guards the scheduler and the pending list, and it is released before outside code
 * runs, so that code may call back into the queue.
 */
#include "Tessaly/MainQueue.h"

#include <mutex>
#include <vector>

namespace Tessaly {
namespace {

struct Pending {
    MainQueue::Clock::time_point due;
    std::shared_ptr<WorkItem> item;
};

struct QueueState {
    std::mutex mutex;
    MainQueue::Scheduler scheduler;
    std::vector<Pending> pending;
};

QueueState& state() {
    static QueueState s;
    return s;
}

}  // namespace

// Items already pending are not handed to the new scheduler; they still wait for runDue().
void MainQueue::setScheduler(Scheduler scheduler) {
    std::lock_guard lock(state().mutex);
    state().scheduler = std::move(scheduler);
}

void MainQueue::after(Clock::duration delay, std::shared_ptr<WorkItem> item) {
    Scheduler scheduler;
    {
        std::lock_guard lock(state().mutex);
        scheduler = state().scheduler;
        if (!scheduler) {
            state().pending.push_back({Clock::now() + delay, std::move(item)});
            return;
        }
    }
    scheduler(delay, std::move(item));
}

// Runs items in the order they were queued, not by due time. Cancelled items are removed early,
// and perform() skips them. Work queued by a running item waits for the next call.
void MainQueue::runDue(Clock::time_point now) {
    std::vector<std::shared_ptr<WorkItem>> due;
    {
        std::lock_guard lock(state().mutex);
        auto& pending = state().pending;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now || it->item->isCancelled()) {
                due.push_back(std::move(it->item));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& item : due) item->perform();
}

namespace {
class MainDeliveryQueue final : public DeliveryQueue {
public:
    void async(std::function<void()> work) override {
        MainQueue::after(MainQueue::Clock::duration::zero(), std::make_shared<WorkItem>(std::move(work)));
    }
    bool isMainQueue() const override { return true; }
};
}  // namespace

DeliveryQueue& MainQueue::deliveryQueue() {
    static MainDeliveryQueue queue;
    return queue;
}

}  // namespace Tessaly
