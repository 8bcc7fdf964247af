/*
 * Checks how a list of messages is folded into timeline items: neighbouring activity messages
 * share one item, every other message gets its own, and passing false leaves the activity out. The
 * tables give ids and roles, message turns each pair into a full message, and shape reduces the
 * resulting items to short strings that can be compared and printed.
 */
#include <gtest/gtest.h>

#include "Velmarix/Assistant/AssistantTimeline.h"

namespace {

using VelmarCore::AssistantMessage;
using VelmarCore::AssistantRole;
using Velmarix::AssistantTimeline::items;
using Velmarix::AssistantTimelineItem;

AssistantMessage message(const std::string& id, AssistantRole role) {
    AssistantMessage m;
    m.id = id;
    m.role = role;
    m.text = "text " + id;
    return m;
}

// Each item as its id and message count.
std::vector<std::string> shape(const std::vector<AssistantTimelineItem>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.id() + "/" + std::to_string(item.messages.size()));
    return out;
}

TEST(AssistantTimeline, FoldsRunsOfActivityOrDropsThem) {
    constexpr auto A = AssistantRole::activity, U = AssistantRole::user, S = AssistantRole::assistant,
                   N = AssistantRole::notice, E = AssistantRole::error;
    // `shown` is expected with true and `hidden` with false. For a, b, u, c, where only u is no
    // activity, the result is tools-a/2, message-u/1, tools-c/1: a group takes the id of its first
    // message, and u ends the run.
    struct Case {
        std::vector<std::pair<std::string, AssistantRole>> messages;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {{}, {}, {}},
        {{{"a", A}, {"b", A}}, {"tools-a/2"}, {}},
        {{{"a", A}, {"b", A}, {"u", U}, {"c", A}}, {"tools-a/2", "message-u/1", "tools-c/1"}, {"message-u/1"}},
        {{{"s", S}, {"t", S}}, {"message-s/1", "message-t/1"}, {"message-s/1", "message-t/1"}},
        {{{"a", A}, {"n", N}, {"b", A}, {"e", E}, {"c", A}},
         {"tools-a/1", "message-n/1", "tools-b/1", "message-e/1", "tools-c/1"},
         {"message-n/1", "message-e/1"}},
        // Ids are not made unique.
        {{{"x", U}, {"x", U}}, {"message-x/1", "message-x/1"}, {"message-x/1", "message-x/1"}},
    };
    for (const auto& c : cases) {
        std::vector<AssistantMessage> list;
        for (const auto& [id, role] : c.messages) list.push_back(message(id, role));
        EXPECT_EQ(shape(items(list, true)), c.shown);
        EXPECT_EQ(shape(items(list, false)), c.hidden);
    }
}

TEST(AssistantTimeline, GroupAndMessageOfTheSameIdDiffer) {
    // Both items start from the id "m"; only the prefix, "tools-" or "message-", keeps them apart.
    AssistantTimelineItem group{{message("m", AssistantRole::activity)}};
    AssistantTimelineItem single{{message("m", AssistantRole::user)}};
    EXPECT_TRUE(group.isToolGroup());
    EXPECT_FALSE(single.isToolGroup());
    EXPECT_NE(group.id(), single.id());
    // A default item has no messages, so isToolGroup and id must cope without a first one; the id
    // is then the bare prefix.
    AssistantTimelineItem empty;
    EXPECT_FALSE(empty.isToolGroup());
    EXPECT_EQ(empty.id(), "message-");
    // Equality compares every field of the messages.
    auto changed = single;
    changed.messages[0].text = "other";
    EXPECT_NE(changed, single);
}

}  // namespace
