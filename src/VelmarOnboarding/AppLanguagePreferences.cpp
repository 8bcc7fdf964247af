/*
 * Chooses the interface language from a stored value or the preferred languages, writes the choice
 * back, and separately finds the first supported language in the user's lists.
 */
#include "VelmarOnboarding/AppLanguagePreferences.h"

#include <algorithm>
#include <cctype>

namespace VelmarOnboarding {

// A stored value wins over the preferred list, of which only the first entry counts: {"fr", "de"}
// gives English, "de-CH" gives German.
AppLanguage AppLanguagePreferences::decide(const VelmarPlatform::UserDefaults& defaults,
                                           const std::vector<std::string>& preferredLanguages) {
    std::string chosen = "en";
    if (auto stored = defaults.stringValue(languageKey)) {
        chosen = *stored;
    } else if (!preferredLanguages.empty()) {
        chosen = preferredLanguages.front();
    }
    return chosen.starts_with("de") ? AppLanguage::german : AppLanguage::english;
}

// Storing the decision makes it the stored value that decide finds next time, so later changes to
// the preferred list no longer alter it.
AppLanguage AppLanguagePreferences::prepareForLaunch(VelmarPlatform::UserDefaults& defaults,
                                                     const std::vector<std::string>& preferredLanguages) {
    const auto language = decide(defaults, preferredLanguages);
    store(language, defaults);
    return language;
}

void AppLanguagePreferences::store(AppLanguage language, VelmarPlatform::UserDefaults& defaults) {
    const std::string raw(toString(language));
    (void)defaults.set(languageKey, raw);
    (void)defaults.set(appleLanguagesKey, nlohmann::json::array({raw}));
}

namespace {

// The primary subtag of a language tag ("de" of "de-CH", "en" of "en_GB").
std::string primarySubtag(std::string_view tag) {
    // Without a separator end is npos and substr keeps the whole tag.
    const auto end = tag.find_first_of("-_.@");
    std::string primary(tag.substr(0, end));
    std::transform(primary.begin(), primary.end(), primary.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return primary;
}

}  // namespace

// Unlike decide, this searches every entry: {"fr-FR", "de_CH"} gives "de". The stored list comes
// first, so a language written there by store outranks preferredLanguages.
std::string AppLanguagePreferences::nativeLanguage(const VelmarPlatform::UserDefaults& defaults,
                                                   const std::vector<std::string>& preferredLanguages) {
    std::vector<std::string> candidates = defaults.stringArrayValue(appleLanguagesKey).value_or(std::vector<std::string>{});
    candidates.insert(candidates.end(), preferredLanguages.begin(), preferredLanguages.end());
    for (const auto& candidate : candidates) {
        const auto primary = primarySubtag(candidate);
        if (primary == "de" || primary == "en") return primary;
    }
    return "en";
}

}  // namespace VelmarOnboarding
