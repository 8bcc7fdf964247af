/*
 * Decides from an exact, case-sensitive name whether a harness can resume, and gives an OpenCode
 * agent a conversation identifier.
 */
#include "VelmarProjects/PersonaResumeAdapter.h"

#include "VelmarCore/PersonaConversation.h"

namespace VelmarProjects::PersonaResumeAdapter {

bool supports(std::string_view harnessID) {
    return harnessID == "claude" || harnessID == "codex" || harnessID == "gemini" || harnessID == "opencode";
}

ProjectResult<std::string> openCodeV2SessionID(const VelmarCore::AgentSession& session) {
    if (const auto& stored = session.resumeConversationID()) {
        if (!VelmarCore::PersonaConversation::valid(*stored))
            return std::unexpected(PersonaActivationFailure::missingConversation);
        if (stored->starts_with("ses")) return *stored;
    }
    // Built from the session identifier alone, so the same session gets the same result at each
    // call without anything being stored.
    std::string compact;
    for (char c : session.id().lowercaseString())
        if (c != '-') compact += c;
    return "ses_velmarix_" + compact;
}

}  // namespace VelmarProjects::PersonaResumeAdapter
