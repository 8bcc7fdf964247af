/*
 * Callers append jobs to a queue under a mutex, and one thread takes them from the front, sleeping
 * on a condition variable while there are none. The destructor empties the queue and sets the stop
 * flag under that mutex, then joins.
 */
#pragma once
// One background thread that runs jobs in the order given. Destruction
// waits for the running job and drops the ones not started.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace VelmarOnboarding {

class SerialWorker {
public:
    SerialWorker() : thread_([this] { loop(); }) {}
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        ready_.notify_one();
        thread_.join();
    }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The lock is released by now, so a job may call run() itself. An exception that
            // leaves a job ends the process.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Declared last because the thread starts at once and uses the members above, which must exist
    // by then.
    std::thread thread_;
};

}  // namespace VelmarOnboarding
