#pragma once
// Every failure a store operation reports, unchanged from where it arose:
// the store's own refusals, file and decoding errors of the state files,
// conversation-capture errors, and the launcher's and harness helpers'
// failures as they come.
#include <expected>
#include <string>
#include <variant>

#include "VelmarCore/JSONFile.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarProjects/ProjectFailure.h"
#include "VelmarRuntime/CommandFailure.h"
#include "VelmarRuntime/SessionFailures.h"

namespace VelmarProjects {

using VelmarRuntime::OpenCodeCompatibilityFailure;
using VelmarRuntime::OpenCodeLocalModelFailure;
using VelmarRuntime::PersonaActivationFailure;
using VelmarRuntime::SessionLaunchFailure;
using VelmarRuntime::SessionRestartFailure;

using ProjectError =
    std::variant<ProjectFailure, SessionRestartFailure, SessionLaunchFailure, PersonaActivationFailure,
                 OpenCodeLocalModelFailure, OpenCodeCompatibilityFailure, VelmarCore::JSONFileError,
                 VelmarCore::ConversationCaptureError, VelmarRuntime::CommandFailure, VelmarRuntime::LaunchControlError>;

template <typename T = void>
using ProjectResult = std::expected<T, ProjectError>;

// One of the launcher's or a helper's error variants, as the same case of ours.
template <typename... Cases>
ProjectError projectError(const std::variant<Cases...>& error) {
    return std::visit([](const auto& e) { return ProjectError(e); }, error);
}
inline ProjectError projectError(const ProjectError& error) { return error; }
template <typename Case>
    requires(!requires { std::variant_size<Case>::value; })
ProjectError projectError(const Case& error) {
    return ProjectError(error);
}

// Carries a helper's result over with its error as ours.
template <typename T, typename E>
ProjectResult<T> projectResult(std::expected<T, E>&& result) {
    if (!result) return std::unexpected(projectError(result.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

// For logs and tests; the interface picks its own texts.
std::string describe(const ProjectError& error);

}  // namespace VelmarProjects
