/*
 * Turns a store error into one line of text: describe passes the variant's current alternative to
 * its own overload, and the store's own refusals take their word from toString.
 */
#include <fmt/format.h>

#include "VelmarProjects/ProjectError.h"
#include "VelmarProjects/ProjectFailure.h"

namespace VelmarProjects {

std::string_view toString(ProjectFailure failure) {
    switch (failure) {
        case ProjectFailure::invalid: return "invalid";
        case ProjectFailure::duplicate: return "duplicate";
        case ProjectFailure::unavailable: return "unavailable";
    }
    // Reached only by a value that matches no case, such as an integer cast to the enum; it then
    // reads as unavailable.
    return "unavailable";
}

std::string describe(const ProjectError& error) {
    // std::visit needs an overload that accepts each alternative of ProjectError, so adding an
    // alternative without one stops this from compiling.
    struct Visitor {
        // ProjectFailure::duplicate, for example, becomes "project duplicate".
        std::string operator()(ProjectFailure f) const { return fmt::format("project {}", toString(f)); }
        std::string operator()(SessionRestartFailure f) const { return VelmarRuntime::localizationKey(f); }
        std::string operator()(const SessionLaunchFailure& f) const { return f.localizationKey(); }
        std::string operator()(PersonaActivationFailure f) const { return VelmarRuntime::localizationKey(f); }
        std::string operator()(OpenCodeLocalModelFailure f) const {
            // The text carries the enumerator's number, so renumbering the enum changes what is
            // logged.
            return fmt::format("local model failure {}", static_cast<int>(f));
        }
        std::string operator()(OpenCodeCompatibilityFailure f) const { return VelmarRuntime::localizationKey(f); }
        std::string operator()(const VelmarCore::JSONFileError& e) const { return e.message; }
        std::string operator()(const VelmarCore::ConversationCaptureError& e) const {
            return fmt::format("conversation capture failure {}: {}", static_cast<int>(e.kind), e.message);
        }
        std::string operator()(const VelmarRuntime::CommandFailure& e) const { return e.message; }
        std::string operator()(const VelmarRuntime::LaunchControlError& e) const { return e.code + ": " + e.message; }
    };
    return std::visit(Visitor{}, error);
}

}  // namespace VelmarProjects
