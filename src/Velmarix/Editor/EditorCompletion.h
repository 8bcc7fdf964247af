#pragma once
// A one-shot completion that others wait for: its waiters run once, in the
// order they came, when it completes (at once when it already has).
#include <functional>
#include <memory>
#include <vector>

namespace Velmarix {

class EditorCompletion {
public:
    static std::shared_ptr<EditorCompletion> make() { return std::make_shared<EditorCompletion>(); }
    bool done() const { return done_; }
    void then(std::function<void()> waiter) {
        if (done_) waiter();
        else waiters_.push_back(std::move(waiter));
    }
    void complete() {
        if (done_) return;
        done_ = true;
        auto waiters = std::move(waiters_);
        for (auto& w : waiters) w();
    }

private:
    bool done_ = false;
    std::vector<std::function<void()>> waiters_;
};

// Runs `next` once `completion` (if any) has completed.
inline void afterCompletion(const std::shared_ptr<EditorCompletion>& completion, std::function<void()> next) {
    if (completion) completion->then(std::move(next));
    else next();
}

}  // namespace Velmarix
