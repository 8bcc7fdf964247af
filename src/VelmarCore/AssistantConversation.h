#pragma once
// The conversation the assistant view shows, rebuilt from journal events.
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/AssistantEvent.h"

namespace VelmarCore {

class AssistantConversation {
public:
    static constexpr std::size_t maximumMessages = 1000;

    AssistantConversation() = default;

    // Applies one event; message events count whatever launch wrote them,
    // the rest only for `currentLaunch`.
    void consume(const AssistantEvent& event, const UUID& currentLaunch);

    const std::vector<AssistantMessage>& messages() const { return messages_; }
    const std::vector<AssistantApproval>& approvals() const { return approvals_; }
    AssistantPhase phase() const { return phase_; }
    const std::optional<std::string>& conversationID() const { return conversationID_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::string& voiceState() const { return voiceState_; }

private:
    std::vector<AssistantMessage> messages_;
    std::vector<AssistantApproval> approvals_;
    AssistantPhase phase_ = AssistantPhase::starting;
    std::optional<std::string> conversationID_;
    std::optional<std::string> lastError_;
    std::string voiceState_ = "stopped";
};

}  // namespace VelmarCore
