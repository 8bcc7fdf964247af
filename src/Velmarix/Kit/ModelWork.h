#pragma once
// How a main-thread model waits: the blocking call runs where `background`
// puts it (a thread of its own by default; inline in tests), and its result
// comes back as a task on the main executor, dropped when the model is gone.
#include <functional>
#include <memory>
#include <thread>

#include "VelmarPlatform/Executor.h"

namespace Velmarix {

using BackgroundRunner = std::function<void(std::function<void()>)>;

inline BackgroundRunner threadPerCall() {
    return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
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
