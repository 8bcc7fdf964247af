/*
 * Maps persona themes to fixed lower-case words and back. One switch supplies the words; the
 * reverse lookup searches the list of themes through it, and the text key and picture name are
 * prefixes joined to the same word.
 */
#include "VelmarCore/PersonaTheme.h"

namespace VelmarCore {

std::string_view toString(PersonaTheme theme) {
    switch (theme) {
        case PersonaTheme::coder: return "coder";
        case PersonaTheme::reviewer: return "reviewer";
        case PersonaTheme::documentation: return "documentation";
        case PersonaTheme::tester: return "tester";
        case PersonaTheme::planner: return "planner";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "coder";
}

// Matches whole words, case included; on failure `theme` keeps its earlier value.
bool fromString(std::string_view text, PersonaTheme& theme) {
    for (auto candidate : PersonaThemes::allCases) {
        if (toString(candidate) == text) {
            theme = candidate;
            return true;
        }
    }
    return false;
}

namespace PersonaThemes {

std::optional<PersonaTheme> fromRawValue(std::string_view text) {
    PersonaTheme theme{};
    if (!fromString(text, theme)) return std::nullopt;
    return theme;
}

std::string rawValue(PersonaTheme theme) { return std::string(toString(theme)); }
std::string id(PersonaTheme theme) { return rawValue(theme); }
std::string localizationKey(PersonaTheme theme) { return "persona.theme." + rawValue(theme); }
std::string propAssetName(PersonaTheme theme) { return "persona-prop-" + rawValue(theme); }

}  // namespace PersonaThemes
}  // namespace VelmarCore
