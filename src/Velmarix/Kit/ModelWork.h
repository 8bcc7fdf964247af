#pragma once
// How a main-thread model waits: the blocking call runs where `background`
// puts it (a thread of its own by default; inline in tests), and its result
// comes back as a task on the main executor, dropped when the model is gone.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "VelmarPlatform/Executor.h"

namespace Velmarix {

using BackgroundRunner = std::function<void(std::function<void()>)>;

inline BackgroundRunner threadPerCall() {
    return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

// One worker thread for an owner's jobs, run one after another in order.
// The thread starts with the first job and stays for the next; when the
// last copy of the runner goes it ends on its own after the job it runs, the
// jobs not begun dropped, so nothing is joined on the main thread.
inline BackgroundRunner oneWorkerThread() {
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool started = false;
        bool stopping = false;
    };
    struct Handle {
        std::shared_ptr<State> state = std::make_shared<State>();
        Handle() = default;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() {
            std::deque<std::function<void()>> dropped;
            {
                std::lock_guard lock(state->mutex);
                state->stopping = true;
                dropped.swap(state->jobs);
            }
            state->wake.notify_all();
        }
    };
    auto handle = std::make_shared<Handle>();
    return [handle](std::function<void()> work) {
        auto state = handle->state;
        std::lock_guard lock(state->mutex);
        state->jobs.push_back(std::move(work));
        state->wake.notify_one();
        if (std::exchange(state->started, true)) return;
        std::thread([state] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(state->mutex);
                    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
                    if (state->stopping) return;
                    job = std::move(state->jobs.front());
                    state->jobs.pop_front();
                }
                job();
            }
        }).detach();
    };
}

template <typename Owner, typename Result, typename Work, typename Apply>
void awaitOnMain(const BackgroundRunner& background, VelmarPlatform::Executor& main, std::weak_ptr<Owner> owner,
                 Work work, Apply apply) {
    auto job = [&main, owner, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = std::make_shared<Result>(work());
        main.post([owner, result, apply = std::move(apply)]() mutable {
            if (auto self = owner.lock()) apply(*self, std::move(*result));
        });
    };
    if (background) background(std::move(job));
    else threadPerCall()(std::move(job));
}

}  // namespace Velmarix
