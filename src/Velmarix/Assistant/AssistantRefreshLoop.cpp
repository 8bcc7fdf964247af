#include "Velmarix/Assistant/AssistantRefreshLoop.h"

namespace Velmarix {

void AssistantRefreshLoop::run(const std::optional<AssistantSelection>& selection) {
    if (current_ && selection_ == selection) return;
    stop();
    selection_ = selection;
    if (!selection) return;
    auto loop = std::make_shared<Loop>();
    current_ = loop;
    std::weak_ptr<Loop> weak = loop;
    loop->next = main_.post([this, weak] {
        if (auto held = weak.lock()) step(held);
    });
}

void AssistantRefreshLoop::stop() {
    if (current_) {
        current_->cancelled = true;
        if (current_->next != 0) main_.cancel(current_->next);
    }
    current_.reset();
    selection_.reset();
}

void AssistantRefreshLoop::step(const std::shared_ptr<Loop>& loop) {
    loop->next = 0;
    if (loop->cancelled) return;
    std::weak_ptr<Loop> weak = loop;
    // The pass may outlive this loop (and this object): it only finds the
    // loop through the weak reference, which ends with `stop`.
    pass_([this, weak] {
        auto held = weak.lock();
        if (!held || held->cancelled) return;
        held->next = main_.postAfter(pause, [this, weak] {
            if (auto again = weak.lock()) step(again);
        });
    });
}

}  // namespace Velmarix
