/*
 * Folds the message list into items in one pass. Activity messages collect in a run, and the next
 * other message, or the end of the list, closes it into one item. User, activity, activity,
 * assistant gives three items, or two with tool calls hidden.
 */
#include "Velmarix/Assistant/AssistantTimeline.h"

namespace Velmarix {

using VelmarCore::AssistantMessage;
using VelmarCore::AssistantRole;

bool AssistantTimelineItem::isToolGroup() const {
    return !messages.empty() && messages.front().role == AssistantRole::activity;
}

std::string AssistantTimelineItem::id() const {
    std::string first = messages.empty() ? std::string() : messages.front().id;
    return (isToolGroup() ? "tools-" : "message-") + first;
}

std::vector<AssistantTimelineItem> AssistantTimeline::items(const std::vector<AssistantMessage>& messages,
                                                            bool showToolCalls) {
    std::vector<AssistantTimelineItem> result;
    std::vector<AssistantMessage> run;
    auto close = [&] {
        if (showToolCalls && !run.empty()) result.push_back({std::move(run)});
        run.clear();
    };
    for (const auto& message : messages) {
        if (message.role == AssistantRole::activity) {
            run.push_back(message);
            continue;
        }
        close();
        result.push_back({{message}});
    }
    // A transcript may end in activity, with no later message to close the run.
    close();
    return result;
}

}  // namespace Velmarix
