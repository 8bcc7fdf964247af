/*
 * Pins a restart to one recorded conversation: prepare copies the recorded ID into the session it
 * returns, and validateCurrent, given that session, reads the record afresh and compares.
 */
#include "VelmarProjects/SessionRestartIdentity.h"

#include "VelmarCore/PersonaConversation.h"

namespace VelmarProjects::SessionRestartIdentity {

using VelmarCore::AgentSession;
using VelmarCore::PersonaConversation;

ProjectResult<AgentSession> prepare(const AgentSession& session, const std::string& harnessID,
                                    HarnessLaunchSupport& support) {
    // Tested ahead of the harness name, so a terminal is refused even when harnessID is a
    // supported one.
    if (session.isTerminal()) return std::unexpected(SessionRestartFailure::unsupportedHarness);
    if (harnessID != "claude" && harnessID != "codex" && harnessID != "gemini" && harnessID != "opencode")
        return std::unexpected(SessionRestartFailure::unsupportedHarness);
    auto record = PersonaConversation::read(session.id());
    if (!record) return std::unexpected(SessionRestartFailure::missingConversation);
    auto result = session.bindingHarness(harnessID).resumingConversation(record->sessionID);
    // Checks the resuming copy, so the support sees the conversation ID and OpenCode version that
    // the relaunch will carry.
    if (auto ok = support.checkResumeArguments(harnessID, result, result.openCodeMajorVersion()); !ok)
        return std::unexpected(ok.error());
    return result;
}

ProjectResult<> validateCurrent(const AgentSession& session) {
    if (!session.resumeConversationID()) return std::unexpected(SessionRestartFailure::missingConversation);
    auto record = PersonaConversation::read(session.id());
    if (!record) return std::unexpected(SessionRestartFailure::missingConversation);
    // Planned with "conv-1" while the record now says "conv-2" gives conversationChanged.
    if (record->sessionID != *session.resumeConversationID())
        return std::unexpected(SessionRestartFailure::conversationChanged);
    return {};
}

}  // namespace VelmarProjects::SessionRestartIdentity
