#pragma once
// The role theme of a persona, with its text key and picture name.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

enum class PersonaTheme { coder, reviewer, documentation, tester, planner };

std::string_view toString(PersonaTheme theme);
bool fromString(std::string_view text, PersonaTheme& theme);

namespace PersonaThemes {
inline constexpr std::array<PersonaTheme, 5> allCases{PersonaTheme::coder, PersonaTheme::reviewer,
                                                      PersonaTheme::documentation, PersonaTheme::tester,
                                                      PersonaTheme::planner};
std::optional<PersonaTheme> fromRawValue(std::string_view text);
std::string rawValue(PersonaTheme theme);
std::string id(PersonaTheme theme);
std::string localizationKey(PersonaTheme theme);  // "persona.theme.<raw>"
std::string propAssetName(PersonaTheme theme);    // "persona-prop-<raw>"
}  // namespace PersonaThemes

}  // namespace VelmarCore
