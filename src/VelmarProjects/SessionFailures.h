#pragma once
// The typed refusals of session launches, restarts and persona activations,
// and of the OpenCode checks that run before a launch.
#include <string>
#include <string_view>
#include <utility>

namespace VelmarProjects {

enum class SessionRestartFailure { unsupportedHarness, missingConversation, unavailable, alreadyRestarting, conversationChanged };
std::string_view toString(SessionRestartFailure failure);
std::string localizationKey(SessionRestartFailure failure);

enum class PersonaActivationFailure { unsupportedHarness, missingConversation, unavailable, alreadyStarting };
std::string_view toString(PersonaActivationFailure failure);

struct SessionLaunchFailure {
    enum class Kind { executableMissing, projectDirectoryMissing, endedImmediately };
    Kind kind = Kind::endedImmediately;
    std::string label;  // "runtime", "shell" or "harness" for a missing executable

    static SessionLaunchFailure executableMissing(std::string name) { return {Kind::executableMissing, std::move(name)}; }
    static SessionLaunchFailure projectDirectoryMissing() { return {Kind::projectDirectoryMissing, {}}; }
    static SessionLaunchFailure endedImmediately() { return {Kind::endedImmediately, {}}; }
    // "diagnostic.missing.<label>", "diagnostic.root_missing", "diagnostic.ended".
    std::string localizationKey() const;
    bool operator==(const SessionLaunchFailure&) const = default;
};

enum class OpenCodeLocalModelFailure { unavailable, modelMissing, invalidConfiguration, toolsUnsupported };
enum class OpenCodeCompatibilityFailure { unsupportedVersion, databaseUnavailable, incompatibleDatabase, missingConversation };

}  // namespace VelmarProjects
