/*
 * Turns installation phases into text and back. toString holds the spellings, and fromString
 * searches by comparing with them, so each text is written down once.
 */
#include "VelmarCore/InstallationPhase.h"

namespace VelmarCore {

std::string_view toString(InstallationPhase phase) {
    switch (phase) {
        case InstallationPhase::checking: return "checking";
        case InstallationPhase::installingNode: return "installingNode";
        case InstallationPhase::downloading: return "downloading";
        case InstallationPhase::verifying: return "verifying";
    }
    return "checking";
}

bool fromString(std::string_view text, InstallationPhase& phase) {
    // A new phase must be added to this list as well as to the switch; otherwise its text could be
    // written but not read back.
    for (auto candidate : {InstallationPhase::checking, InstallationPhase::installingNode, InstallationPhase::downloading,
                           InstallationPhase::verifying}) {
        if (toString(candidate) == text) {
            phase = candidate;
            return true;
        }
    }
    return false;
}

namespace InstallationPhases {

std::optional<InstallationPhase> fromRawValue(std::string_view text) {
    InstallationPhase phase{};
    if (!fromString(text, phase)) return std::nullopt;
    return phase;
}

std::string rawValue(InstallationPhase phase) { return std::string(toString(phase)); }

}  // namespace InstallationPhases
}  // namespace VelmarCore
