#include <fmt/format.h>

#include "VelmarProjects/ProjectError.h"
#include "VelmarProjects/ProjectFailure.h"
#include "VelmarProjects/SessionFailures.h"

namespace VelmarProjects {

std::string_view toString(ProjectFailure failure) {
    switch (failure) {
        case ProjectFailure::invalid: return "invalid";
        case ProjectFailure::duplicate: return "duplicate";
        case ProjectFailure::unavailable: return "unavailable";
    }
    return "unavailable";
}

std::string_view toString(SessionRestartFailure failure) {
    switch (failure) {
        case SessionRestartFailure::unsupportedHarness: return "unsupportedHarness";
        case SessionRestartFailure::missingConversation: return "missingConversation";
        case SessionRestartFailure::unavailable: return "unavailable";
        case SessionRestartFailure::alreadyRestarting: return "alreadyRestarting";
        case SessionRestartFailure::conversationChanged: return "conversationChanged";
    }
    return "unavailable";
}

std::string localizationKey(SessionRestartFailure failure) {
    switch (failure) {
        case SessionRestartFailure::unsupportedHarness: return "agent.restart.unsupported";
        case SessionRestartFailure::missingConversation: return "agent.restart.missing_conversation";
        case SessionRestartFailure::unavailable: return "agent.restart.unavailable";
        case SessionRestartFailure::alreadyRestarting: return "agent.restart.busy";
        case SessionRestartFailure::conversationChanged: return "agent.restart.changed";
    }
    return "agent.restart.unavailable";
}

std::string_view toString(PersonaActivationFailure failure) {
    switch (failure) {
        case PersonaActivationFailure::unsupportedHarness: return "unsupportedHarness";
        case PersonaActivationFailure::missingConversation: return "missingConversation";
        case PersonaActivationFailure::unavailable: return "unavailable";
        case PersonaActivationFailure::alreadyStarting: return "alreadyStarting";
    }
    return "unavailable";
}

std::string SessionLaunchFailure::localizationKey() const {
    switch (kind) {
        case Kind::executableMissing: return "diagnostic.missing." + label;
        case Kind::projectDirectoryMissing: return "diagnostic.root_missing";
        case Kind::endedImmediately: return "diagnostic.ended";
    }
    return "diagnostic.ended";
}

std::string describe(const ProjectError& error) {
    struct Visitor {
        std::string operator()(ProjectFailure f) const { return fmt::format("project {}", toString(f)); }
        std::string operator()(SessionRestartFailure f) const { return fmt::format("restart {}", toString(f)); }
        std::string operator()(const SessionLaunchFailure& f) const { return f.localizationKey(); }
        std::string operator()(PersonaActivationFailure f) const { return fmt::format("activation {}", toString(f)); }
        std::string operator()(OpenCodeLocalModelFailure f) const {
            return fmt::format("local model failure {}", static_cast<int>(f));
        }
        std::string operator()(OpenCodeCompatibilityFailure f) const {
            return fmt::format("OpenCode compatibility failure {}", static_cast<int>(f));
        }
        std::string operator()(const VelmarCore::JSONFileError& e) const { return e.message; }
        std::string operator()(const VelmarCore::ConversationCaptureError& e) const {
            return fmt::format("conversation capture failure {}: {}", static_cast<int>(e.kind), e.message);
        }
        std::string operator()(const VelmarRuntime::CommandFailure& e) const { return e.message; }
    };
    return std::visit(Visitor{}, error);
}

}  // namespace VelmarProjects
