#pragma once
// The two interface languages. The title is each language's own name and is
// never looked up, so a picker reads "English" and "Deutsch" in either.
#include <array>
#include <optional>
#include <string_view>

namespace VelmarOnboarding {

enum class AppLanguage { english, german };

inline constexpr std::array<AppLanguage, 2> allAppLanguages{AppLanguage::english, AppLanguage::german};

// "en" or "de", also the language's id.
std::string_view toString(AppLanguage language);
// Exactly "en" or "de".
bool fromString(std::string_view text, AppLanguage& language);
std::optional<AppLanguage> appLanguage(std::string_view rawValue);
std::string_view title(AppLanguage language);

}  // namespace VelmarOnboarding
