#pragma once
// Why a session operation failed. Each case keeps the value its origin
// reports so callers can map it to their own text.
#include <string>
#include <variant>

#include "VelmarRuntime/CommandFailure.h"

namespace VelmarRuntime {

enum class SessionRestartFailure { unsupportedHarness, missingConversation, unavailable, alreadyRestarting, conversationChanged };
std::string localizationKey(SessionRestartFailure failure);

enum class PersonaActivationFailure { unsupportedHarness, missingConversation, unavailable, alreadyStarting };

struct SessionLaunchFailure {
    enum class Kind { executableMissing, projectDirectoryMissing, endedImmediately };
    Kind kind = Kind::endedImmediately;
    std::string label;  // "runtime", "shell" or "harness" for a missing executable

    static SessionLaunchFailure executableMissing(std::string name) { return {Kind::executableMissing, std::move(name)}; }
    static SessionLaunchFailure projectDirectoryMissing() { return {Kind::projectDirectoryMissing, {}}; }
    std::string localizationKey() const;
    bool operator==(const SessionLaunchFailure&) const = default;
};

enum class OpenCodeLocalModelFailure { unavailable, modelMissing, invalidConfiguration, toolsUnsupported };

// An error of the control plane: its wire code and English message.
struct LaunchControlError {
    std::string code;
    std::string message;
    bool operator==(const LaunchControlError&) const = default;
};

using SessionError = std::variant<CommandFailure, SessionRestartFailure, SessionLaunchFailure, PersonaActivationFailure,
                                  OpenCodeLocalModelFailure, LaunchControlError>;

std::string describe(const SessionError& error);

}  // namespace VelmarRuntime
