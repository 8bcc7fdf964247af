#pragma once
// How each harness continues a persona's stored conversation, or starts a
// new one under an identifier fixed in advance.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarRuntime/CommandFailure.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/PersonaActivationFailure.h"

namespace VelmarRuntime {

// A resume either cannot be done, or a file check failed on the way.
using PersonaResumeError = std::variant<PersonaActivationFailure, CommandFailure>;

struct PersonaResumeAdapter {
    static bool supports(std::string_view harnessID);

    static std::expected<std::vector<std::string>, PersonaResumeError> arguments(
        HarnessKind harness, const VelmarCore::AgentSession& session, std::optional<std::int64_t> openCodeMajorVersion);
    // An identifier that names no harness resumes nothing: no arguments
    // without a persona, else `unsupportedHarness`.
    static std::expected<std::vector<std::string>, PersonaResumeError> arguments(
        const std::string& harness, const VelmarCore::AgentSession& session,
        std::optional<std::int64_t> openCodeMajorVersion);

    // The stored identifier (beginning with "ses"), else "ses_velmarix_" and
    // the session's identifier as 32 lower-case hexadecimal digits.
    static std::expected<std::string, PersonaActivationFailure> openCodeV2SessionID(
        const VelmarCore::AgentSession& session);

    // The conversation OpenCode's database must hold before the start; none
    // for a pending version-2 conversation, which is not written there yet.
    static std::optional<std::string> openCodeResumeValidationID(
        const VelmarCore::AgentSession& session, const std::optional<VelmarCore::PersonaConversation>& record);

    // True when nothing exists at the path; errors other than "no such file" pass on.
    static std::expected<bool, CommandFailure> transcriptIsMissing(const std::string& path);
};

}  // namespace VelmarRuntime
