#pragma once
// The settings window apart from its widgets: the twelve pages in their
// three groups with titles, descriptions, icons and navigation numbers, the
// selected page and the tabs of the shell and local-AI pages, and the save
// bar's state over the onboarding model's staged choices. It lives as long
// as the window, so the page and tabs survive a close and reopen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarPlatform/Signal.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class HotkeyStore;

enum class SettingsPage {
    language, appearance, hotkeys, notifications, updates, shell, harnesses, audio, localAI, mcp, applets, text_hooks,
};

std::string_view toString(SettingsPage page);
std::optional<SettingsPage> settingsPage(std::string_view rawValue);
// Declaration order.
const std::vector<SettingsPage>& allSettingsPages();

struct SettingsGroup {
    std::string english;
    std::string german;
    std::vector<SettingsPage> pages;
};

class SettingsWindowModel {
public:
    // The Mac key codes of the digit row 1 … 9, as the window's filter matches them.
    static constexpr std::uint16_t digitKeyCodes[9] = {18, 19, 20, 21, 23, 22, 26, 28, 25};

    SettingsWindowModel(VelmarOnboarding::OnboardingModel& model, HotkeyStore* hotkeys);

    static const std::vector<SettingsGroup>& groups();
    bool german() const;
    std::string groupTitle(const SettingsGroup& group) const;
    std::string title(SettingsPage page) const;
    std::string sidebarLabel(SettingsPage page) const;
    std::string description(SettingsPage page) const;
    std::string description() const { return description(selected_); }
    static std::string icon(SettingsPage page);
    // The digit that selects the page with Super or Alt; none for pages without.
    static std::optional<int> number(SettingsPage page);

    SettingsPage selected() const { return selected_; }
    // A change of page ends a hotkey recording.
    void select(SettingsPage page);
    const std::string& aiSection() const { return aiSection_; }
    void setAISection(std::string section);
    const std::string& shellSection() const { return shellSection_; }
    void setShellSection(std::string section);
    // Super or Alt with a digit: the page of that number, or 3 to 5 the
    // local-AI tabs. False for a digit that means nothing here.
    bool navigate(int digit);
    // The window went away: no recording outlives it.
    void disappeared();

    bool needsSave() const;
    bool selectionSaved() const;
    std::string selectionStatus() const;
    bool canSave() const;
    void save();
    // The local-AI page shows its models tab.
    bool showsLocalModels() const { return selected_ == SettingsPage::localAI && aiSection_ == "models"; }

    VelmarPlatform::Signal<> changed;

private:
    std::string pair(std::string_view english, std::string_view german) const;
    void endRecording();

    VelmarOnboarding::OnboardingModel& model_;
    HotkeyStore* hotkeys_;
    SettingsPage selected_ = SettingsPage::language;
    std::string aiSection_ = "engine";
    std::string shellSection_ = "shell";
};

}  // namespace Velmarix
