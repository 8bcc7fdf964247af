/*
 * Checks the JSON round trip of a toast and the tracker that turns successive status readings into
 * toasts. The tracker keeps the last status of each session, so its test is one long sequence in
 * which every reading depends on those before it. The first reading of a project sets the baseline
 * and yields no event.
 */
#include <gtest/gtest.h>

#include "ToastTestSupport.h"

using namespace VelmarNotificationsTesting;
using S = AgentStatus;

TEST(AgentToast, JSONForm) {
    auto p = project(1);
    AgentToast toast(p, p.sessions[0], S::completed);
    EXPECT_EQ(toast.messageKey(), "toast.completed");
    JSON json = toast.toJSON();
    EXPECT_FALSE(json.contains("question"));
    EXPECT_EQ(json["status"], "completed");
    auto back = AgentToast::fromJSON(json).value();
    EXPECT_EQ(back.id, toast.id);
    EXPECT_EQ(back.project, p);
    EXPECT_EQ(back.session, p.sessions[0]);
    EXPECT_FALSE(back.question);

    AgentToast asking(p, p.sessions[0], S::question, questionFor(p.sessions[0]));
    EXPECT_EQ(AgentToast::fromJSON(asking.toJSON()).value().question, asking.question);
    EXPECT_NE(asking.id, toast.id);

    // Each change is applied to a fresh copy of a valid form, so a refusal can be traced to that
    // one field. An empty question object is refused, whereas an absent one is accepted.
    for (auto change : std::vector<std::function<void(JSON&)>>{
             [](JSON& j) { j["status"] = "finished"; }, [](JSON& j) { j.erase("id"); },
             [](JSON& j) { j["session"] = nullptr; }, [](JSON& j) { j["question"] = JSON::object(); }}) {
        JSON bad = json;
        change(bad);
        EXPECT_FALSE(AgentToast::fromJSON(bad));
    }
}

TEST(AgentStatusEventTracker, EventsOnChangesIntoQuestionOrCompleted) {
    auto p = project(3);
    p.sessions.push_back(agentSession(4, /*terminal=*/true));
    AgentStatusEventTracker tracker;
    EXPECT_TRUE(tracker.observe(p, statuses(p, {S::question, S::completed, S::working, S::question})).empty());
    EXPECT_TRUE(tracker.observe(p, statuses(p, {S::question, S::completed, S::working, S::question})).empty());
    EXPECT_TRUE(tracker.initialized().contains(p.id()));
    EXPECT_FALSE(tracker.previous().contains(p.sessions[3].id()));  // terminals never enter

    // Session 0 goes from question to completed and session 2 from working to question; session 1
    // keeps its status and the terminal's change is ignored. That leaves two events, in session
    // order.
    auto events = tracker.observe(p, statuses(p, {S::completed, S::completed, S::question, S::completed}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].session.id(), p.sessions[0].id());
    EXPECT_EQ(events[0].status, S::completed);
    EXPECT_EQ(events[1].session.id(), p.sessions[2].id());
    EXPECT_EQ(events[1].status, S::question);
    EXPECT_EQ(events[0].project, p);
    EXPECT_NE(events[0].id, events[1].id);

    // unknown and a missing entry keep the last status
    EXPECT_TRUE(tracker.observe(p, statuses(p, {S::completed, S::completed, S::unknown})).empty());
    AgentStatuses partial = {{p.sessions[0].tmuxName(), S::completed}};
    EXPECT_TRUE(tracker.observe(p, partial).empty());
    EXPECT_TRUE(tracker.observe(p, statuses(p, {S::completed, S::completed, S::question})).empty());
    // Leaving completed for idle is no event but is remembered, which makes the next completed a
    // change again.
    EXPECT_TRUE(tracker.observe(p, statuses(p, {S::idle})).empty());
    EXPECT_EQ(tracker.observe(p, statuses(p, {S::completed})).size(), 1u);

    // a new session of a seen project has no last status
    p.sessions.push_back(agentSession(5));
    AgentStatuses fresh = {{p.sessions.back().tmuxName(), S::question}};
    // A question at once is an event here, because the project's baseline was already taken; the
    // same status in a first reading gave none.
    EXPECT_EQ(tracker.observe(p, fresh).size(), 1u);

    // an empty first reading still counts as the first sight
    auto q = project(1, "Boreal");
    EXPECT_TRUE(tracker.observe(q, {}).empty());
    EXPECT_EQ(tracker.observe(q, statuses(q, {S::question})).size(), 1u);
    auto empty = project(0, "Cirrus");
    EXPECT_TRUE(tracker.observe(empty, {}).empty());
    EXPECT_TRUE(tracker.initialized().contains(empty.id()));
}
