/*
 * Translates guide topics to their wire names and back. The names are spelled once, in toString;
 * parsing walks the list of topics and compares each one's printed name, so both directions agree
 * by construction.
 */
#include "VelmarControl/ControlWebAppletGuideTopic.h"

namespace VelmarControl {

std::string_view toString(ControlWebAppletGuideTopic topic) {
    switch (topic) {
        case ControlWebAppletGuideTopic::quickstart: return "quickstart";
        case ControlWebAppletGuideTopic::package: return "package";
        case ControlWebAppletGuideTopic::sdk: return "sdk";
        case ControlWebAppletGuideTopic::storageSecrets: return "storage-secrets";
        case ControlWebAppletGuideTopic::integration: return "integration";
        case ControlWebAppletGuideTopic::languageTheme: return "language-theme";
        case ControlWebAppletGuideTopic::testing: return "testing";
    }
    return "quickstart";
}

bool fromString(std::string_view text, ControlWebAppletGuideTopic& topic) {
    // A topic left out of this list would still print but never parse, so a new one belongs in the
    // enum, the switch and the list. On failure the caller's topic stays untouched.
    for (auto candidate : allControlWebAppletGuideTopics) {
        if (toString(candidate) == text) {
            topic = candidate;
            return true;
        }
    }
    return false;
}

std::optional<ControlWebAppletGuideTopic> controlWebAppletGuideTopic(std::string_view rawValue) {
    ControlWebAppletGuideTopic topic{};
    if (!fromString(rawValue, topic)) return std::nullopt;
    return topic;
}

}  // namespace VelmarControl
