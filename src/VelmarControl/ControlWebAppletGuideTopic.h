#pragma once
// The topics of the WebApplet authoring guide, by their exact wire names.
#include <array>
#include <optional>
#include <string_view>

namespace VelmarControl {

enum class ControlWebAppletGuideTopic { quickstart, package, sdk, storageSecrets, integration, languageTheme, testing };

inline constexpr std::array<ControlWebAppletGuideTopic, 7> allControlWebAppletGuideTopics{
    ControlWebAppletGuideTopic::quickstart,     ControlWebAppletGuideTopic::package,
    ControlWebAppletGuideTopic::sdk,            ControlWebAppletGuideTopic::storageSecrets,
    ControlWebAppletGuideTopic::integration,    ControlWebAppletGuideTopic::languageTheme,
    ControlWebAppletGuideTopic::testing,
};

std::string_view toString(ControlWebAppletGuideTopic topic);
bool fromString(std::string_view text, ControlWebAppletGuideTopic& topic);
// Case-sensitive; none for any other text.
std::optional<ControlWebAppletGuideTopic> controlWebAppletGuideTopic(std::string_view rawValue);

}  // namespace VelmarControl
