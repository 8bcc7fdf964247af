/*
 * Keeps toasts on screen and toasts still waiting in two lists and moves them from the second to
 * the first under a size limit. Enqueuing, dismissing and expiring all end in the same promotion
 * step, which fills free places from the front of the waiting list. A toast has a deadline only
 * while it is on screen, so both must be added and removed together.
 */
#include "VelmarNotifications/AgentToastQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace VelmarNotifications {

AgentToastQueue::AgentToastQueue(int limit, double lifetime) : limit_(limit), lifetime_(lifetime) {
    // The negated comparison also catches NaN, for which lifetime > 0 is false.
    if (limit < 1 || !(lifetime > 0) || !std::isfinite(lifetime)) {
        std::fputs("AgentToastQueue: the limit must be at least 1 and the lifetime positive\n", stderr);
        std::abort();
    }
}

void AgentToastQueue::enqueue(const AgentToast& toast, double now) {
    pending_.push_back(toast);
    promote(now);
}

void AgentToastQueue::dismiss(const UUID& id, double now) {
    const auto matches = [&](const AgentToast& t) { return t.id == id; };
    std::erase_if(visible_, matches);
    std::erase_if(pending_, matches);
    deadlines_.erase(id);
    promote(now);
}

void AgentToastQueue::expire(double now) {
    // Due ids are collected first, since erasing from deadlines_ inside the range loop would
    // invalidate its iterator.
    std::vector<UUID> due;
    for (const auto& [id, deadline] : deadlines_)
        if (deadline <= now) due.push_back(id);
    for (const auto& id : due) {
        std::erase_if(visible_, [&](const AgentToast& t) { return t.id == id; });
        deadlines_.erase(id);
    }
    promote(now);
}

void AgentToastQueue::removeQuestionPlaceholder(const UUID& agentID) {
    const auto placeholder = [&](const AgentToast& t) { return t.session.id() == agentID && t.isQuestionPlaceholder(); };
    for (const auto& t : visible_)
        if (placeholder(t)) deadlines_.erase(t.id);
    std::erase_if(visible_, placeholder);
    std::erase_if(pending_, placeholder);
}

void AgentToastQueue::refreshQuestion(const QuestionRequest& request) {
    for (auto* list : {&visible_, &pending_})
        for (auto& t : *list)
            if (t.question && t.question->id == request.id) t.question = request;
}

std::optional<double> AgentToastQueue::nextExpiry() const {
    std::optional<double> earliest;
    for (const auto& [id, deadline] : deadlines_)
        if (!earliest || deadline < *earliest) earliest = deadline;
    return earliest;
}

// A question at the front stops promotion while another question is visible, and toasts behind it
// wait too, even with places free. Lifetime counts from promotion: shown at 12 with lifetime 5, a
// toast is due at 17.
void AgentToastQueue::promote(double now) {
    while (static_cast<int>(visible_.size()) < limit_ && !pending_.empty()) {
        const AgentToast& candidate = pending_.front();
        if (candidate.question &&
            std::any_of(visible_.begin(), visible_.end(), [](const AgentToast& t) { return t.question.has_value(); }))
            return;
        deadlines_[candidate.id] = now + lifetime_;
        visible_.push_back(candidate);
        pending_.erase(pending_.begin());
    }
}

}  // namespace VelmarNotifications
