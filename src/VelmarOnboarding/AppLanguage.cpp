/*
 * Converts the two interface languages to and from their short codes and gives their titles.
 */
#include "VelmarOnboarding/AppLanguage.h"

namespace VelmarOnboarding {

std::string_view toString(AppLanguage language) { return language == AppLanguage::german ? "de" : "en"; }

// Matching is exact and case-sensitive, so "DE" and "de-CH" fail. On failure language keeps its
// old value, which is why appLanguage tests the result before using it.
bool fromString(std::string_view text, AppLanguage& language) {
    if (text == "en") {
        language = AppLanguage::english;
        return true;
    }
    if (text == "de") {
        language = AppLanguage::german;
        return true;
    }
    return false;
}

std::optional<AppLanguage> appLanguage(std::string_view rawValue) {
    AppLanguage language{};
    if (!fromString(rawValue, language)) return std::nullopt;
    return language;
}

std::string_view title(AppLanguage language) { return language == AppLanguage::german ? "Deutsch" : "English"; }

}  // namespace VelmarOnboarding
