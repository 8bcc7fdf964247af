/*
 * Ties a restart to the conversation recorded in the session's adapter folder. `prepare` reads the
 * record and puts its conversation into the session to relaunch; `validateCurrent` reads it again
 * just before tmux respawns the window and refuses if it has changed since.
 */
#include "VelmarRuntime/SessionRestartIdentity.h"

#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/LaunchServices.h"

namespace VelmarRuntime::SessionRestartIdentity {

std::filesystem::path defaultAdapterRoot() { return VelmarPlatform::applicationSupportDirectory() / "AgentAdapters"; }

std::expected<AgentSession, SessionError> prepare(const AgentSession& session, const std::string& harnessID,
                                                  HarnessPreparation& preparation,
                                                  const std::filesystem::path& adapterRoot) {
    if (session.isTerminal()) return std::unexpected(SessionRestartFailure::unsupportedHarness);
    const auto harness = harnessKind(harnessID);
    if (!harness) return std::unexpected(SessionRestartFailure::unsupportedHarness);
    auto record = VelmarCore::PersonaConversation::read(adapterRoot / session.id().lowercaseString());
    if (!record) return std::unexpected(SessionRestartFailure::missingConversation);
    // The caller must relaunch with this result: `validateCurrent` refuses a session that carries
    // no conversation.
    const AgentSession result = session.bindingHarness(harnessID).resumingConversation(record->sessionID);
    // Only success matters here and the arguments are dropped, since the launch asks for them
    // again. An unusable conversation is thus refused before a launch begins.
    if (auto arguments = preparation.resumeArguments(*harness, result, result.openCodeMajorVersion()); !arguments)
        return std::unexpected(arguments.error());
    return result;
}

std::expected<void, SessionError> validateCurrent(const AgentSession& session, const std::filesystem::path& adapterRoot) {
    if (!session.resumeConversationID()) return std::unexpected(SessionRestartFailure::missingConversation);
    auto record = VelmarCore::PersonaConversation::read(adapterRoot / session.id().lowercaseString());
    if (!record) return std::unexpected(SessionRestartFailure::missingConversation);
    // Planned for conversation A while the record now names B: the restart stops with
    // `conversationChanged`.
    if (record->sessionID != *session.resumeConversationID())
        return std::unexpected(SessionRestartFailure::conversationChanged);
    return {};
}

}  // namespace VelmarRuntime::SessionRestartIdentity
