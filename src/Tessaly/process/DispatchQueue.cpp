/*
 * Runs queued closures one at a time on an owned thread, which sleeps on a condition variable
 * until work arrives or the destructor sets the stop flag.
 */
#include "Tessaly/process/DispatchQueue.h"

#include <future>

namespace Tessaly {

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DispatchQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void DeliveryQueue::sync(const std::function<void()>& work) {
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void DispatchQueue::run() {
    while (true) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            // Tested instead of stopping_, so items queued before destruction still run and the
            // thread leaves only with an empty deque.
            if (work_.empty()) return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Called without the mutex, so the work may itself call async.
        next();
    }
}

}  // namespace Tessaly
