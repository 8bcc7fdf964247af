#pragma once
// Every failure a store operation reports, unchanged from where it arose:
// the store's own refusals, the session refusals, file and decoding errors of
// the state files, conversation-capture errors and the backend's failures.
#include <expected>
#include <string>
#include <variant>

#include "VelmarCore/JSONFile.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarProjects/ProjectFailure.h"
#include "VelmarProjects/SessionFailures.h"
#include "VelmarRuntime/CommandFailure.h"

namespace VelmarProjects {

using ProjectError = std::variant<ProjectFailure, SessionRestartFailure, SessionLaunchFailure, PersonaActivationFailure,
                                  OpenCodeLocalModelFailure, OpenCodeCompatibilityFailure, VelmarCore::JSONFileError,
                                  VelmarCore::ConversationCaptureError, VelmarRuntime::CommandFailure>;

template <typename T = void>
using ProjectResult = std::expected<T, ProjectError>;

// For logs and tests; the interface picks its own texts.
std::string describe(const ProjectError& error);

}  // namespace VelmarProjects
