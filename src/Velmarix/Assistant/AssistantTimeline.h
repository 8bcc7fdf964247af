#pragma once
// The transcript as the conversation view lists it: one item per message,
// with each run of adjacent tool-call reports folded into one group (or
// left out when the user hides tool calls).
#include <string>
#include <vector>

#include "VelmarCore/AssistantMessage.h"

namespace Velmarix {

struct AssistantTimelineItem {
    std::vector<VelmarCore::AssistantMessage> messages;

    bool isToolGroup() const;
    // "tools-" or "message-" and the first message's id.
    std::string id() const;
    bool operator==(const AssistantTimelineItem&) const = default;
};

namespace AssistantTimeline {

std::vector<AssistantTimelineItem> items(const std::vector<VelmarCore::AssistantMessage>& messages, bool showToolCalls);

}  // namespace AssistantTimeline

}  // namespace Velmarix
