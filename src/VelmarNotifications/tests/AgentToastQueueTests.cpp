/*
 * Drives the toast queue with hand-picked clock values, so deadlines are tested without waiting.
 * Toasts are built from the sessions of a helper project and enqueued; expiry, dismissal and
 * question updates then move them from the pending list to the visible one. Comparing ids in order
 * checks both which toasts moved and that arrival order was kept.
 */
#include <gtest/gtest.h>

#include "ToastTestSupport.h"
#include "VelmarNotifications/AgentToastQueue.h"

using namespace VelmarNotificationsTesting;
using S = AgentStatus;

namespace {

std::vector<UUID> ids(const std::vector<AgentToast>& toasts) {
    std::vector<UUID> out;
    for (const auto& t : toasts) out.push_back(t.id);
    return out;
}

}  // namespace

TEST(AgentToastQueue, LimitLifetimeAndExpiry) {
    auto p = project(5);
    std::vector<AgentToast> toasts;
    for (const auto& s : p.sessions) toasts.emplace_back(p, s, S::completed);
    AgentToastQueue queue(3, 10);
    const double t = 100;
    for (const auto& toast : toasts) queue.enqueue(toast, t);
    EXPECT_EQ(ids(queue.visible()), (std::vector<UUID>{toasts[0].id, toasts[1].id, toasts[2].id}));
    EXPECT_EQ(ids(queue.pending()), (std::vector<UUID>{toasts[3].id, toasts[4].id}));
    EXPECT_EQ(queue.nextExpiry(), t + 10);

    queue.expire(t + 9.9);
    EXPECT_EQ(queue.visible().size(), 3u);
    queue.expire(t + 10);  // at the deadline itself
    EXPECT_EQ(ids(queue.visible()), (std::vector<UUID>{toasts[3].id, toasts[4].id}));
    // The lifetime of a promoted toast starts at promotion, not at enqueue: both entered at 100
    // but were shown at 110, so they expire at 120.
    EXPECT_EQ(queue.nextExpiry(), t + 20);
    queue.dismiss(toasts[3].id, t + 11);
    // An id the queue does not hold changes nothing.
    queue.dismiss(UUID::random(), t + 11);
    EXPECT_EQ(ids(queue.visible()), (std::vector<UUID>{toasts[4].id}));
    queue.expire(t + 20);
    EXPECT_TRUE(queue.visible().empty());
    EXPECT_FALSE(queue.nextExpiry());
}

TEST(AgentToastQueue, OneQuestionOnScreenAtATime) {
    auto p = project(4);
    AgentToast first(p, p.sessions[0], S::question, questionFor(p.sessions[0]));
    AgentToast second(p, p.sessions[1], S::question, questionFor(p.sessions[1]));
    AgentToast done(p, p.sessions[2], S::completed);
    AgentToast placeholder(p, p.sessions[3], S::question);
    AgentToastQueue queue(3, 10);
    queue.enqueue(first, 0);
    queue.enqueue(second, 0);
    queue.enqueue(done, 0);  // waits behind the blocked question
    // Two of the three places are free, yet the completed toast does not overtake the second
    // question.
    EXPECT_EQ(ids(queue.visible()), (std::vector<UUID>{first.id}));
    EXPECT_EQ(queue.pending().size(), 2u);
    queue.dismiss(first.id, 1);
    EXPECT_EQ(ids(queue.visible()), (std::vector<UUID>{second.id, done.id}));
    // Both were promoted by the dismissal at 1, so their lifetime of 10 ends at 11.
    EXPECT_EQ(queue.nextExpiry(), 11);

    // Neither a request-less toast nor a placeholder is held back by a question.
    queue.enqueue(placeholder, 2);
    EXPECT_EQ(queue.visible().size(), 3u);
}

TEST(AgentToastQueue, PlaceholdersAndRefreshedQuestions) {
    auto p = project(2);
    const auto& s = p.sessions[0];
    AgentToast placeholder(p, s, S::question);
    AgentToast asking(p, s, S::question, questionFor(s));
    AgentToast done(p, s, S::completed);
    AgentToast waiting(p, p.sessions[1], S::completed);
    AgentToastQueue queue(3, 10);
    for (const auto& t : {placeholder, asking, done, waiting}) queue.enqueue(t, 5);
    // Removal goes by session, but spares the toast of the same session that carries a request.
    queue.removeQuestionPlaceholder(s.id());
    EXPECT_EQ(ids(queue.visible()), (std::vector<UUID>{asking.id, done.id}));  // the place stays empty
    EXPECT_EQ(ids(queue.pending()), (std::vector<UUID>{waiting.id}));
    EXPECT_EQ(queue.nextExpiry(), 15);

    auto renewed = *asking.question;
    renewed.expiresAt = renewed.expiresAt.addingSeconds(60);
    queue.refreshQuestion(renewed);
    EXPECT_EQ(queue.visible()[0].question, renewed);
    EXPECT_EQ(queue.visible()[0].id, asking.id);
    // A second request for the same session is no match, so the session id alone does not select a
    // toast.
    queue.refreshQuestion(questionFor(s));  // matches nothing
    EXPECT_EQ(queue.visible()[0].question, renewed);
    // Sixty more seconds on the request do not extend the toast, which still ends at 5 + 10.
    EXPECT_EQ(queue.nextExpiry(), 15);
    queue.expire(6);  // promotes into the freed place
    EXPECT_EQ(queue.visible().size(), 3u);
}
