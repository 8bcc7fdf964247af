#pragma once
// The application's one setup object, on the main thread. This holds what
// every other model needs first: the tools and harness choices it was made
// with, the saved set-up values, the interface language and the text lookup
// through which every visible text of the application is found.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/HarnessChoice.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarCore/ToolDetection.h"
#include "VelmarCore/TerminalShellSelection.h"
#include "VelmarCore/ToolDescriptor.h"
#include "VelmarOnboarding/AppLanguage.h"
#include "VelmarOnboarding/TextFormatter.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"

namespace VelmarOnboarding {

class OnboardingModel {
public:
    static constexpr const char* completedVersionKey = "onboarding.completedVersion";
    static constexpr const char* executableOverridesKey = "tools.executableOverrides";

    // `preferredLanguages` are the user's preferred system languages, first
    // the most preferred; `texts` the string tables (the shipped ones in the
    // application). Creation reads the saved values and starts no work.
    OnboardingModel(std::vector<VelmarCore::ToolDescriptor> tools, VelmarPlatform::UserDefaults defaults,
                    std::optional<std::vector<VelmarCore::HarnessChoice>> harnessChoices,
                    std::vector<std::string> preferredLanguages, std::shared_ptr<const TextTables> texts);

    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    // The given tools followed by the catalogue's shells they lack.
    const std::vector<VelmarCore::ToolDescriptor>& tools() const { return tools_; }
    const std::vector<VelmarCore::HarnessChoice>& harnessChoices() const { return harnessChoices_; }
    VelmarPlatform::UserDefaults& defaults() { return defaults_; }
    const std::vector<std::string>& preferredLanguages() const { return preferredLanguages_; }

    // The interface language. Every assignment stores it ("app.language",
    // "AppleLanguages"); observers hear only of a change.
    AppLanguage language() const { return language_.get(); }
    void setLanguage(AppLanguage language);
    VelmarPlatform::Signal<AppLanguage>& languageChanged() { return language_.changed; }

    // The localisation the process started in: "de" or "en".
    const std::string& nativeLanguage() const { return nativeLanguage_; }
    // Texts the toolkit draws itself follow the new language only after a restart.
    bool nativeLanguageNeedsRestart() const { return toString(language()) != nativeLanguage_; }

    // The text of `key` in the current language with the arguments put in.
    // A key without an entry shows itself, unformatted. Never fails.
    template <typename... Arguments>
    std::string text(std::string_view key, Arguments&&... arguments) const {
        return lookup(key, {TextArgument(std::forward<Arguments>(arguments))...});
    }
    std::string lookup(std::string_view key, const std::vector<TextArgument>& arguments) const;

    // Saved set-up state read at creation.
    VelmarPlatform::Property<bool> completed;
    VelmarPlatform::Property<std::optional<std::string>> errorMessage;
    VelmarPlatform::Property<std::string> selectedShellID;
    VelmarPlatform::Property<std::optional<VelmarCore::TerminalShellSelection>> shellSelection;
    VelmarPlatform::Property<std::map<std::string, std::string>> overrides;

    // The last discovery's findings, one per known tool, and whether a scan runs.
    VelmarPlatform::Property<std::vector<VelmarCore::ToolDetection>> detections;
    VelmarPlatform::Property<bool> isScanning{false};
    // The binding of the saved local-model choice once it was verified.
    VelmarPlatform::Property<std::optional<VelmarCore::LocalModelBinding>> verifiedLocalBinding;
    // A verified choice whose engine the discovery found.
    bool localConfigurationReady() const;
    std::optional<VelmarCore::LocalModelBinding> localModelBinding() const;

private:
    std::vector<VelmarCore::ToolDescriptor> tools_;
    std::vector<VelmarCore::HarnessChoice> harnessChoices_;
    VelmarPlatform::UserDefaults defaults_;
    std::vector<std::string> preferredLanguages_;
    std::shared_ptr<const TextTables> texts_;
    VelmarPlatform::Property<AppLanguage> language_;
    std::string nativeLanguage_;
};

}  // namespace VelmarOnboarding
