#pragma once
// Fixes the interface language before the application object starts. The
// preferred system languages are handed in by the application (it reads them
// from its locale); this library stays free of the toolkit.
#include <string>
#include <vector>

#include "VelmarOnboarding/AppLanguage.h"
#include "VelmarPlatform/UserDefaults.h"

namespace VelmarOnboarding {

struct AppLanguagePreferences {
    static constexpr const char* languageKey = "app.language";
    // Written for parity with the per-application language list; on Linux
    // the process's own localisation follows "app.language" alone.
    static constexpr const char* appleLanguagesKey = "AppleLanguages";

    // "app.language", else the first preferred system language, else "en";
    // German when that text begins with "de" (case-sensitive). Writes nothing.
    static AppLanguage decide(const VelmarPlatform::UserDefaults& defaults,
                              const std::vector<std::string>& preferredLanguages);

    // Decides and stores the language; the entry point calls it once.
    static AppLanguage prepareForLaunch(VelmarPlatform::UserDefaults& defaults,
                                        const std::vector<std::string>& preferredLanguages);

    // "app.language" as "en"/"de", then "AppleLanguages" as a one-element
    // list. Failures are not reported.
    static void store(AppLanguage language, VelmarPlatform::UserDefaults& defaults);

    // The localisation the process runs in, chosen from "AppleLanguages" and
    // then the preferred system languages among "de" and "en"; "en" when
    // neither names one of them.
    static std::string nativeLanguage(const VelmarPlatform::UserDefaults& defaults,
                                      const std::vector<std::string>& preferredLanguages);
};

}  // namespace VelmarOnboarding
