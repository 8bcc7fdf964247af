/*
 * Runs each job on a detached thread and carries its result back through the executor. start
 * records a stop source, the thread runs the work and posts what it returns, and the posted step
 * checks for a stop once more before calling it. The state sits in a shared block, so a thread
 * that outlives its owner still has a mutex to lock and finds a null executor there. A second
 * mutex guards the thread count, which all owners share.
 */
#include "VelmarPlatform/DetachedWork.h"

#include <chrono>
#include <thread>

namespace VelmarPlatform {

namespace {

std::mutex threadsMutex;
std::condition_variable threadsEnded;
std::size_t threadsAlive = 0;

}  // namespace

struct DetachedWork::Shared {
    std::mutex mutex;
    // Cleared when the owner goes: nothing is posted after that.
    Executor* main = nullptr;
    Job next = 0;
    std::map<Job, std::stop_source> jobs;
};

DetachedWork::DetachedWork(Executor& main) : shared_(std::make_shared<Shared>()) { shared_->main = &main; }

DetachedWork::~DetachedWork() {
    std::lock_guard lock(shared_->mutex);
    shared_->main = nullptr;
    for (auto& [job, source] : shared_->jobs) source.request_stop();
    shared_->jobs.clear();
}

DetachedWork::Job DetachedWork::start(Work work) {
    std::stop_source source;
    Job job = 0;
    {
        std::lock_guard lock(shared_->mutex);
        job = ++shared_->next;
        shared_->jobs.emplace(job, source);
    }
    {
        // Counted before the thread exists, so waitForThreads cannot see zero while one is about
        // to begin.
        std::lock_guard lock(threadsMutex);
        ++threadsAlive;
    }
    std::thread([shared = shared_, job, source, work = std::move(work)]() mutable {
        auto result = work(source.get_token());
        {
            std::lock_guard lock(shared->mutex);
            // The mutex is held across post, so the destructor cannot clear main halfway. post
            // must therefore queue the step: run inline, it would lock the same mutex again.
            if (result && shared->main && !source.stop_requested()) {
                // Checked again on the main thread: a stop may come between.
                shared->main->post([shared, job, source, result = std::move(result)] {
                    {
                        std::lock_guard lock(shared->mutex);
                        if (!shared->main || source.stop_requested()) return;
                        shared->jobs.erase(job);
                    }
                    // The lock is released by now, so the result may itself call start or stop.
                    result();
                });
            } else {
                shared->jobs.erase(job);
            }
        }
        // The last touch of the work's captures happens before the count drops.
        work = nullptr;
        std::lock_guard lock(threadsMutex);
        --threadsAlive;
        threadsEnded.notify_all();
    }).detach();
    return job;
}

void DetachedWork::stop(Job job) {
    std::lock_guard lock(shared_->mutex);
    if (auto it = shared_->jobs.find(job); it != shared_->jobs.end()) {
        it->second.request_stop();
        shared_->jobs.erase(it);
    }
}

void DetachedWork::stopAll() {
    std::lock_guard lock(shared_->mutex);
    for (auto& [job, source] : shared_->jobs) source.request_stop();
    shared_->jobs.clear();
}

std::size_t DetachedWork::active() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->jobs.size();
}

std::size_t DetachedWork::threadsRunning() {
    std::lock_guard lock(threadsMutex);
    return threadsAlive;
}

bool DetachedWork::waitForThreads(double seconds) {
    std::unique_lock lock(threadsMutex);
    return threadsEnded.wait_for(lock, std::chrono::duration<double>(seconds), [] { return threadsAlive == 0; });
}

}  // namespace VelmarPlatform
