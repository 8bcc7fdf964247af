#pragma once
// Blocking work that the main thread must never wait for, such as a network
// transfer: each job runs on a detached thread of its own with its own stop
// source. Stopping a job, or dropping the owner, only asks the job to stop;
// the thread ends on its own, and whatever it hands back then is dropped.
// Nothing here ever joins a thread. start, stop and stopAll are called on
// the main executor's thread; results run there too.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include "VelmarPlatform/Executor.h"

namespace VelmarPlatform {

class DetachedWork {
public:
    using Job = std::uint64_t;
    // Runs on the job's thread; the function it gives back runs on the main
    // executor unless the job was stopped or the owner went first.
    using Work = std::function<std::function<void()>(std::stop_token)>;

    explicit DetachedWork(Executor& main);
    ~DetachedWork();
    DetachedWork(const DetachedWork&) = delete;
    DetachedWork& operator=(const DetachedWork&) = delete;

    Job start(Work work);
    void stop(Job job);
    void stopAll();
    // Jobs started here that have neither been stopped nor handed back yet.
    std::size_t active() const;

    // Threads of every owner still running, stopped ones included: tests
    // wait for it before their servers go away.
    static std::size_t threadsRunning();
    static bool waitForThreads(double seconds);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace VelmarPlatform
