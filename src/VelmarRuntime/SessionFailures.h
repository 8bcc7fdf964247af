#pragma once
// Why a session operation failed. Each case keeps the value its origin
// reports so callers can map it to their own text.
#include <string>
#include <variant>

#include "VelmarRuntime/CommandFailure.h"
#include "VelmarRuntime/LaunchDiagnostics.h"
#include "VelmarRuntime/OpenCodeLaunchPolicy.h"
#include "VelmarRuntime/OpenCodeLocalModelFailure.h"
#include "VelmarRuntime/PersonaResumeAdapter.h"

namespace VelmarRuntime {

enum class SessionRestartFailure { unsupportedHarness, missingConversation, unavailable, alreadyRestarting, conversationChanged };
std::string localizationKey(SessionRestartFailure failure);

// An error of the control plane: its wire code and English message.
struct LaunchControlError {
    std::string code;
    std::string message;
    bool operator==(const LaunchControlError&) const = default;
};

using SessionError = std::variant<CommandFailure, SessionRestartFailure, SessionLaunchFailure, PersonaActivationFailure,
                                  OpenCodeLocalModelFailure, OpenCodeCompatibilityFailure, LaunchControlError>;

// The message of a command failure or control error, else the text key.
std::string describe(const SessionError& error);

}  // namespace VelmarRuntime
