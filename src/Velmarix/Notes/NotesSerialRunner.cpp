/*
 * Runs jobs one after another on a detached thread fed through a mutex-guarded deque. The thread
 * and the Worker both hold the Queue by shared_ptr, so it outlives whichever ends first. Copies of
 * a runner share one Worker, whose destructor closes the queue.
 */
#include "Velmarix/Notes/NotesSerialRunner.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Velmarix {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
};

// Owned by the runner's copies; when the last goes, the thread finishes
// the given jobs and ends on its own.
struct Worker {
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    Worker() {
        std::thread([queue = queue] {
            for (;;) {
                // Declared inside the loop so that what a job captured is freed on this thread
                // before the next wait; releaseOffMainThread relies on that.
                std::function<void()> job;
                {
                    std::unique_lock lock(queue->mutex);
                    queue->ready.wait(lock, [&] { return queue->closed || !queue->jobs.empty(); });
                    // The wait ends on a job or on closing, so an empty deque here means closed;
                    // jobs queued before closing still run.
                    if (queue->jobs.empty()) return;
                    job = std::move(queue->jobs.front());
                    queue->jobs.pop_front();
                }
                job();
            }
        }).detach();
    }
    ~Worker() {
        {
            std::lock_guard lock(queue->mutex);
            queue->closed = true;
        }
        queue->ready.notify_one();
    }
    void run(std::function<void()> job) {
        {
            std::lock_guard lock(queue->mutex);
            queue->jobs.push_back(std::move(job));
        }
        queue->ready.notify_one();
    }
};

}  // namespace

NotesStoreRunner makeSerialNotesRunner() {
    auto worker = std::make_shared<Worker>();
    return [worker](std::function<void()> job) { worker->run(std::move(job)); };
}

void releaseOffMainThread(std::function<void()> release) {
    static const NotesStoreRunner releaser = makeSerialNotesRunner();
    releaser(std::move(release));
}

}  // namespace Velmarix
