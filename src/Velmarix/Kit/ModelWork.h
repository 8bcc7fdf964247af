#pragma once
// How a main-thread model waits: the blocking call runs where `background`
// puts it (a thread of its own by default; inline in tests), and its result
// comes back as a task on the main executor, dropped when the model is gone.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "VelmarPlatform/Executor.h"

namespace Velmarix {

using BackgroundRunner = std::function<void(std::function<void()>)>;

inline BackgroundRunner threadPerCall() {
    return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

// Runs its jobs one after another on at most one thread at a time: a
// thread starts with the first job and ends when none is left, so nothing
// has to be joined when the owner goes.
inline BackgroundRunner oneThreadAtATime() {
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
        bool running = false;
    };
    auto queue = std::make_shared<Queue>();
    return [queue](std::function<void()> work) {
        std::lock_guard lock(queue->mutex);
        queue->jobs.push_back(std::move(work));
        if (queue->running) return;
        queue->running = true;
        std::thread([queue] {
            for (;;) {
                std::function<void()> job;
                {
                    std::lock_guard lock(queue->mutex);
                    if (queue->jobs.empty()) {
                        queue->running = false;
                        return;
                    }
                    job = std::move(queue->jobs.front());
                    queue->jobs.pop_front();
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
