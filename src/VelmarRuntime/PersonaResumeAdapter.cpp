#include "VelmarRuntime/PersonaResumeAdapter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarRuntime {

using VelmarCore::AgentSession;
using VelmarCore::PersonaConversation;

namespace {

std::optional<PersonaConversation> conversationRecord(const AgentSession& session) {
    auto record = PersonaConversation::read(session.id());
    if (!record) return std::nullopt;
    return *record;
}

bool runsThroughAssistantBridge(const AgentSession& session) {
    if (session.isAssistant()) return true;
    const auto path = PersonaConversation::directory(session.id()) / "assistant" / "current.json";
    // The bridge's private-file read: a loose, linked or shared record is no record.
    auto info = VelmarCore::AssistantFiles::read<VelmarCore::AssistantLaunchInfo>(
        path, VelmarCore::AssistantFiles::maximumRecordBytes);
    return info && info->sessionID == session.id() && harnessKind(info->harnessID) == HarnessKind::codex;
}

}  // namespace

std::string localizationKey(PersonaActivationFailure failure) {
    switch (failure) {
        case PersonaActivationFailure::unsupportedHarness: return "persona.unsupported_resume";
        case PersonaActivationFailure::missingConversation: return "persona.missing_conversation";
        default: return "persona.activation_error";
    }
}

bool PersonaResumeAdapter::supports(std::string_view harnessID) { return harnessKind(harnessID).has_value(); }

std::expected<std::string, PersonaActivationFailure> PersonaResumeAdapter::openCodeV2SessionID(
    const AgentSession& session) {
    if (const auto& id = session.resumeConversationID()) {
        if (PersonaConversation::valid(*id) && id->starts_with("ses")) return *id;
        return std::unexpected(PersonaActivationFailure::missingConversation);
    }
    std::string hex = session.id().lowercaseString();
    std::erase(hex, '-');
    return "ses_velmarix_" + hex;
}

std::optional<std::string> PersonaResumeAdapter::openCodeResumeValidationID(
    const AgentSession& session, const std::optional<PersonaConversation>& record) {
    const auto& id = session.resumeConversationID();
    if (session.openCodeMajorVersion() == 2 && id && PersonaConversation::valid(*id) && record &&
        record->pending == true && record->sessionID == *id)
        return std::nullopt;
    return id;
}

std::expected<bool, CommandFailure> PersonaResumeAdapter::transcriptIsMissing(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return false;
    if (errno == ENOENT) return true;
    const int code = errno;
    return std::unexpected(CommandFailure::system(code, std::strerror(code)));
}

std::expected<std::vector<std::string>, PersonaResumeError> PersonaResumeAdapter::arguments(
    const std::string& harnessID, const AgentSession& session, std::optional<std::int64_t> openCodeMajorVersion) {
    if (const auto harness = harnessKind(harnessID)) return arguments(*harness, session, openCodeMajorVersion);
    if (!session.personaID()) return std::vector<std::string>{};
    return std::unexpected(PersonaActivationFailure::unsupportedHarness);
}

std::expected<std::vector<std::string>, PersonaResumeError> PersonaResumeAdapter::arguments(
    HarnessKind harness, const AgentSession& session, std::optional<std::int64_t> openCodeMajorVersion) {
    using Arguments = std::vector<std::string>;
    if (harness == HarnessKind::opencode && openCodeMajorVersion == 2) {
        auto id = openCodeV2SessionID(session);
        if (!id) return std::unexpected(id.error());
        return Arguments{"--standalone", "--session", *id};
    }
    const auto& stored = session.resumeConversationID();
    if (!stored) {
        if (harness == HarnessKind::claude) return Arguments{"--session-id", session.id().lowercaseString()};
        return Arguments{};
    }
    const std::string& id = *stored;
    if (!PersonaConversation::valid(id)) return std::unexpected(PersonaActivationFailure::missingConversation);

    if (harness == HarnessKind::claude && VelmarCore::UUID::fromString(id)) {
        // A conversation that never started has no transcript to resume yet.
        if (auto record = conversationRecord(session); record && record->sessionID == id) {
            if (record->pending == true) return Arguments{"--session-id", id};
            if (const auto& transcript = record->transcriptPath;
                transcript && transcript->starts_with("/") &&
                std::filesystem::path(*transcript).filename() == id + ".jsonl") {
                auto missing = transcriptIsMissing(*transcript);
                if (!missing) return std::unexpected(missing.error());
                if (*missing) return Arguments{"--session-id", id};
            }
        }
    }

    if (harness == HarnessKind::codex && runsThroughAssistantBridge(session)) {
        if (auto record = conversationRecord(session); record && record->sessionID == id && record->pending == true)
            return Arguments{};
    }

    switch (harness) {
        case HarnessKind::codex: return Arguments{"resume", id};
        case HarnessKind::opencode: return Arguments{"--session", id};
        case HarnessKind::claude:
        case HarnessKind::gemini: break;
    }
    return Arguments{"--resume", id};
}

}  // namespace VelmarRuntime
