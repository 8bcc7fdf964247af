#pragma once
// Which harnesses can resume a captured conversation, and the conversation
// identifier an OpenCode 2 agent is started under.
#include <string>
#include <string_view>

#include "VelmarCore/AgentSession.h"
#include "VelmarProjects/ProjectError.h"

namespace VelmarProjects::PersonaResumeAdapter {

// "claude", "codex", "gemini" and "opencode", exactly.
bool supports(std::string_view harnessID);

// The stored identifier when it is valid and begins with "ses", else
// "ses_velmarix_" and the session identifier in lower case without dashes;
// a stored identifier that is not valid fails with missingConversation.
ProjectResult<std::string> openCodeV2SessionID(const VelmarCore::AgentSession& session);

}  // namespace VelmarProjects::PersonaResumeAdapter
