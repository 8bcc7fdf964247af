#include "VelmarOnboarding/OnboardingModel.h"

#include <algorithm>

#include "VelmarCore/TerminalShellCatalog.h"
#include "VelmarOnboarding/AppLanguagePreferences.h"

namespace VelmarOnboarding {

namespace {

std::vector<VelmarCore::HarnessChoice> derivedChoices(const std::vector<VelmarCore::ToolDescriptor>& tools) {
    std::vector<VelmarCore::HarnessChoice> choices;
    for (const auto& tool : tools) {
        if (tool.category != VelmarCore::ToolCategory::harness) continue;
        choices.emplace_back(tool.id, tool.name, tool.summary, tool.id, std::nullopt, std::nullopt);
    }
    return choices;
}

std::map<std::string, std::string> savedOverrides(const VelmarPlatform::UserDefaults& defaults) {
    auto dictionary = defaults.dictionaryValue(OnboardingModel::executableOverridesKey);
    if (!dictionary) return {};
    std::map<std::string, std::string> overrides;
    for (const auto& [key, value] : dictionary->items()) {
        if (!value.is_string()) return {};  // one foreign value discards the whole map
        overrides.emplace(key, value.get<std::string>());
    }
    return overrides;
}

}  // namespace

OnboardingModel::OnboardingModel(std::vector<VelmarCore::ToolDescriptor> tools, VelmarPlatform::UserDefaults defaults,
                                 std::optional<std::vector<VelmarCore::HarnessChoice>> harnessChoices,
                                 std::vector<std::string> preferredLanguages, std::shared_ptr<const TextTables> texts)
    : completed(false),
      selectedShellID(VelmarCore::TerminalShellSelection::preselectedID),
      defaults_(std::move(defaults)),
      preferredLanguages_(std::move(preferredLanguages)),
      texts_(texts ? std::move(texts) : std::make_shared<const TextTables>(std::nullopt)) {
    nativeLanguage_ = AppLanguagePreferences::nativeLanguage(defaults_, preferredLanguages_);
    harnessChoices_ = harnessChoices ? std::move(*harnessChoices) : derivedChoices(tools);

    if (auto shell = VelmarCore::TerminalShellSelection::load(defaults_)) {
        selectedShellID.set(shell->id);
        shellSelection.set(std::move(*shell));
    }

    tools_ = std::move(tools);
    for (const auto& shell : VelmarCore::TerminalShellCatalog::tools()) {
        const bool present = std::any_of(tools_.begin(), tools_.end(), [&](const auto& t) { return t.id == shell.id; });
        if (!present) tools_.push_back(shell);
    }

    language_.set(AppLanguagePreferences::decide(defaults_, preferredLanguages_));
    completed.set(defaults_.integerValue(completedVersionKey).value_or(0) > 0);
    overrides.set(savedOverrides(defaults_));
}

void OnboardingModel::setLanguage(AppLanguage language) {
    AppLanguagePreferences::store(language, defaults_);
    language_.set(language);
}

std::string OnboardingModel::lookup(std::string_view key, const std::vector<TextArgument>& arguments) const {
    const auto code = toString(language());
    // Without the language's own table the process's localisation answers.
    const TextTable* table = texts_->table(code);
    if (table == nullptr) table = texts_->table(nativeLanguage_);
    if (table == nullptr) return std::string(key);
    const auto found = table->find(key);
    // Only table texts are formats: a key shown as its own text stays as written.
    if (found == table->end()) return std::string(key);
    return formatText(found->second, arguments);
}

bool OnboardingModel::localConfigurationReady() const {
    const auto& binding = verifiedLocalBinding.get();
    if (!binding) return false;
    for (const auto& d : detections.get())
        if (d.tool.id == binding->engineID) return d.isFound();
    return false;
}

std::optional<VelmarCore::LocalModelBinding> OnboardingModel::localModelBinding() const {
    return localConfigurationReady() ? verifiedLocalBinding.get() : std::nullopt;
}

}  // namespace VelmarOnboarding
