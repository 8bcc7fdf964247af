#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelmarPlatform/DetachedWork.h"
#include "VelmarPlatform/ManualExecutor.h"

namespace {

using VelmarPlatform::DetachedWork;
using VelmarPlatform::ManualExecutor;

// Work that blocks until the test opens the gate, and ignores its stop token:
// the worst peer there is. Stopping or dropping its owner must still return.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool waitEntered(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= count; });
    }
};

}  // namespace

TEST(DetachedWork, StoppedOrOrphanedJobsNeverBlockAndTheirResultsAreDropped) {
    ManualExecutor main;
    Gate gate;
    std::vector<std::string> applied;
    auto job = [&](std::string name) {
        return [&gate, &applied, name](std::stop_token) -> std::function<void()> {
            gate.pass();
            return [&applied, name] { applied.push_back(name); };
        };
    };
    {
        DetachedWork work(main);
        const auto stopped = work.start(job("stopped"));
        work.start(job("kept"));
        ASSERT_TRUE(gate.waitEntered(2));
        work.stop(stopped);  // returns while the job is still blocked
        EXPECT_EQ(work.active(), 1u);
        EXPECT_EQ(DetachedWork::threadsRunning(), 2u);
        gate.release();
        for (int i = 0; i < 400 && applied.empty(); ++i) main.waitAndRun(0.05);
        EXPECT_EQ(applied, std::vector<std::string>{"kept"});
        EXPECT_EQ(work.active(), 0u);

        // A result posted before its stop is dropped on the main thread.
        Gate late;
        const auto posted = work.start([&](std::stop_token) -> std::function<void()> {
            late.pass();
            return [&applied] { applied.push_back("late"); };
        });
        late.release();
        for (int i = 0; i < 400 && main.pendingCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        work.stop(posted);
        main.runPending();
        EXPECT_EQ(applied.size(), 1u);
    }
    // The owner goes while a job is blocked: nothing waits, nothing is posted.
    Gate orphan;
    {
        DetachedWork work(main);
        work.start([&](std::stop_token stop) -> std::function<void()> {
            orphan.pass();
            EXPECT_TRUE(stop.stop_requested());
            return [&applied] { applied.push_back("orphan"); };
        });
        ASSERT_TRUE(orphan.waitEntered(1));
    }
    orphan.release();
    ASSERT_TRUE(DetachedWork::waitForThreads(20));
    EXPECT_EQ(main.runPending(), 0u);
    EXPECT_EQ(applied.size(), 1u);
}
