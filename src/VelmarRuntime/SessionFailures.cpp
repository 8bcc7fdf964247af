/*
 * Turns a session error into one string, either message text or a localization key, depending on
 * which alternative the variant holds. `describe` visits the variant with `Describer`, whose
 * overloads pass a message through, choose a key or join a code and a message.
 */
#include "VelmarRuntime/SessionFailures.h"

namespace VelmarRuntime {

std::string localizationKey(SessionRestartFailure failure) {
    switch (failure) {
    case SessionRestartFailure::unsupportedHarness: return "agent.restart.unsupported";
    case SessionRestartFailure::missingConversation: return "agent.restart.missing_conversation";
    case SessionRestartFailure::unavailable: return "agent.restart.unavailable";
    case SessionRestartFailure::alreadyRestarting: return "agent.restart.busy";
    case SessionRestartFailure::conversationChanged: return "agent.restart.changed";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    // Without a `default`, a compiler that checks switches can point out a newly added case.
    return "agent.restart.unavailable";
}

namespace {
// A new alternative in `SessionError` needs a viable overload here, or `std::visit` does not
// compile.
struct Describer {
    std::string operator()(const CommandFailure& f) const { return f.message; }
    std::string operator()(SessionRestartFailure f) const { return localizationKey(f); }
    std::string operator()(const SessionLaunchFailure& f) const { return f.localizationKey(); }
    std::string operator()(PersonaActivationFailure f) const { return VelmarRuntime::localizationKey(f); }
    std::string operator()(OpenCodeCompatibilityFailure f) const { return VelmarRuntime::localizationKey(f); }
    std::string operator()(OpenCodeLocalModelFailure f) const {
        switch (f) {
        case OpenCodeLocalModelFailure::unavailable: return "localAI.failure.unavailable";
        case OpenCodeLocalModelFailure::modelMissing: return "localAI.failure.model_missing";
        case OpenCodeLocalModelFailure::invalidConfiguration: return "localAI.failure.invalid_configuration";
        case OpenCodeLocalModelFailure::toolsUnsupported: return "localAI.failure.tools_unsupported";
        }
        return "localAI.failure.unavailable";
    }
    // Code "busy" and message "try later" give "busy: try later".
    std::string operator()(const LaunchControlError& f) const { return f.code + ": " + f.message; }
};
}  // namespace

std::string describe(const SessionError& error) { return std::visit(Describer{}, error); }

}  // namespace VelmarRuntime
