/*
 * Folds events one at a time into the messages, pending approvals and status values shown to the
 * user. The result depends on order, since later events extend, replace or remove what earlier
 * ones left.
 */
#include "VelmarCore/AssistantConversation.h"

#include <algorithm>

namespace VelmarCore {

void AssistantConversation::consume(const AssistantEvent& event, const UUID& currentLaunch) {
    const std::string& kind = event.kind;
    // Phase, conversation identifier and voice state survive a reset.
    if (kind == "reset") {
        messages_.clear();
        approvals_.clear();
        lastError_.reset();
        return;
    }
    if (kind == "message" || kind == "activity" || kind == "delta") {
        if (!event.messageID || !event.text) return;
        auto it = std::find_if(messages_.begin(), messages_.end(),
                               [&](const AssistantMessage& m) { return m.id == *event.messageID; });
        // An unseen id starts a message even for a delta. Deltas "Hel" and "lo" give "Hello"; a
        // following "message" event replaces the whole text. The date stays that of the first
        // event.
        if (it == messages_.end()) {
            AssistantMessage m;
            m.id = *event.messageID;
            m.role = event.role.value_or(AssistantRole::assistant);
            m.text = *event.text;
            m.files = event.files.value_or(std::vector<std::string>{});
            m.date = event.date;
            m.images = event.images;
            messages_.push_back(std::move(m));
        } else {
            if (kind == "delta") {
                it->text += *event.text;
            } else {
                it->text = *event.text;
            }
            if (event.role) it->role = *event.role;
            if (event.files) it->files = *event.files;
            if (event.images) it->images = event.images;
        }
        // Drops the oldest: at 1001 messages, one goes. This may invalidate the iterator above, so
        // it must come last.
        if (messages_.size() > maximumMessages)
            messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(messages_.size() - maximumMessages));
        return;
    }
    // Must stay below the message branch, or earlier launches would lose their messages.
    if (event.launchID != currentLaunch) return;
    if (kind == "voice") {
        voiceState_ = event.text.value_or("stopped");
    } else if (kind == "phase") {
        if (event.phase) phase_ = *event.phase;
    } else if (kind == "conversation") {
        // An event without text clears the identifier.
        conversationID_ = event.text;
    } else if (kind == "approval") {
        if (!event.approval) return;
        bool held = std::any_of(approvals_.begin(), approvals_.end(),
                                [&](const AssistantApproval& a) { return a.id == event.approval->id; });
        // A repeated id keeps the first approval and its place.
        if (!held) approvals_.push_back(*event.approval);
    } else if (kind == "resolved") {
        if (!event.messageID) return;
        // Here messageID carries the approval's id.
        std::erase_if(approvals_, [&](const AssistantApproval& a) { return a.id == *event.messageID; });
    } else if (kind == "error") {
        lastError_ = event.text;
    }
}

}  // namespace VelmarCore
