/*
 * Checks the settings window model on top of a real onboarding model that reads its text tables
 * from the source tree. The fixture builds a fresh set of objects for each test, so page, tabs and
 * language start at their defaults. The tests cover the page table and its groups, digit
 * navigation, the end of a hotkey recording and the save bar, the last by setting the onboarding
 * model's saved and staged values directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Settings/SettingsWindowModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;
using P = SettingsPage;

namespace {

// Member order matters: setup takes its defaults path from home, and model keeps a reference to
// setup and a pointer to hotkeys. Members are destroyed in reverse, so model goes before the
// objects it refers to.
class SettingsModelTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarOnboarding::OnboardingModel setup{
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                       "src/VelmarOnboarding/resources")};
    HotkeyStore hotkeys{VelmarPlatform::UserDefaults::standard()};
    SettingsWindowModel model{setup, &hotkeys};
};

}  // namespace

TEST_F(SettingsModelTest, GroupsHoldEveryPageOnceWithTitlesInBothLanguages) {
    std::set<P> seen;
    // insert() reports false for a page already seen, which catches a page listed in two groups.
    // The count of 12 afterwards catches one that was left out.
    for (const auto& g : SettingsWindowModel::groups())
        for (auto p : g.pages) EXPECT_TRUE(seen.insert(p).second);
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_EQ(SettingsWindowModel::groups()[2].pages, (std::vector<P>{P::applets, P::text_hooks, P::mcp}));
    for (auto p : allSettingsPages()) {
        EXPECT_EQ(settingsPage(toString(p)), p);
        // rfind with position 0 tests for a prefix only. A title that still starts with
        // "settings." would be the lookup key itself instead of a text.
        EXPECT_NE(model.title(p).rfind("settings.", 0), 0u) << toString(p);  // every key has a text
    }
    EXPECT_FALSE(settingsPage("nothing"));
    EXPECT_EQ(model.sidebarLabel(P::mcp), "MCP & agents");
    // The same model object is asked again after the switch, which shows that titles are not kept
    // from the first language.
    setup.setLanguage(VelmarOnboarding::AppLanguage::german);
    EXPECT_EQ(model.title(P::audio), "Mikrofon & Sprache");
    EXPECT_EQ(model.title(P::localAI), "Lokale KI");
    EXPECT_EQ(model.groupTitle(SettingsWindowModel::groups()[0]), "Anwendung");
    EXPECT_EQ(model.sidebarLabel(P::mcp), "MCP & Agenten");
}

TEST_F(SettingsModelTest, DigitsSelectPagesAndThreeToFiveTheLocalAITabs) {
    const std::vector<std::pair<int, P>> table{{1, P::language}, {2, P::harnesses}, {6, P::shell},
                                               {7, P::appearance}, {8, P::notifications}, {9, P::updates}};
    for (const auto& [digit, page] : table) {
        EXPECT_TRUE(model.navigate(digit));
        EXPECT_EQ(model.selected(), page) << digit;
        // The table is checked both ways: the digit selects the page, and the page reports the
        // digit.
        EXPECT_EQ(SettingsWindowModel::number(page), digit);
    }
    for (auto p : {P::hotkeys, P::audio, P::localAI, P::mcp, P::applets, P::text_hooks})
        EXPECT_FALSE(SettingsWindowModel::number(p)) << toString(p);
    for (const auto& [digit, tab] : std::vector<std::pair<int, std::string>>{{3, "engine"}, {4, "models"}, {5, "status"}}) {
        // Going back to another page first makes each digit change the page as well as the tab.
        model.select(P::language);
        EXPECT_TRUE(model.navigate(digit));
        EXPECT_EQ(model.selected(), P::localAI);
        EXPECT_EQ(model.aiSection(), tab);
    }
    // A click on the row keeps the tab.
    model.select(P::language);
    // The loop ended with digit 5, so "status" is the tab that a plain selection must leave alone.
    model.select(P::localAI);
    EXPECT_EQ(model.aiSection(), "status");
    // Pages without a digit carry 0 in the table, so this guards against 0 selecting one of them.
    EXPECT_FALSE(model.navigate(0));
}

TEST_F(SettingsModelTest, APageChangeOrTheWindowGoingAwayEndsARecording) {
    hotkeys.isRecording.set(true);
    model.select(P::language);  // no change: stays
    EXPECT_TRUE(hotkeys.isRecording.get());
    // A real page change, unlike the call above, which names the page the model starts on.
    model.select(P::hotkeys);
    EXPECT_FALSE(hotkeys.isRecording.get());
    hotkeys.isRecording.set(true);
    model.disappeared();
    EXPECT_FALSE(hotkeys.isRecording.get());
}

TEST_F(SettingsModelTest, SaveBarAndStatusFollowThePageAndTheStagedChoice) {
    // One row holds the page and tabs, the saved and staged choices, and the expected save bar and
    // status. The two results are independent: with the "input" tab the bar is hidden, yet the
    // status still says the shell choice is saved.
    struct Case {
        P page;
        std::string shellSection, aiSection;
        std::optional<VelmarCore::TerminalShellSelection> savedShell;
        std::string selectedShell;
        std::optional<VelmarLocalAI::LocalAISelection> savedLocal;
        std::string selectedModel;
        bool needsSave;
        std::string status;
    };
    const VelmarCore::TerminalShellSelection bash{"shell.bash", "/bin/bash"};
    const std::vector<Case> cases{
        {P::shell, "shell", "engine", bash, "shell.bash", std::nullopt, "", true, "Selection saved"},
        {P::shell, "shell", "engine", bash, "shell.zsh", std::nullopt, "", true, "Selection not saved"},
        {P::shell, "shell", "engine", std::nullopt, "shell.zsh", std::nullopt, "", true, "Selection not saved"},
        {P::shell, "input", "engine", bash, "shell.bash", std::nullopt, "", false, "Selection saved"},
        // No engine can be chosen here: the models tab needs no save bar.
        {P::localAI, "shell", "models", std::nullopt, "", std::nullopt, "", false, "Select a model"},
        {P::localAI, "shell", "models", std::nullopt, "", std::nullopt, "m1", false, "Selection not saved"},
        {P::localAI, "shell", "engine", std::nullopt, "", std::nullopt, "", false, "Select a model"},
    };
    // The model and setup are shared by the rows, so each round sets every input again; otherwise
    // a value from the row before would leak into the next.
    for (const auto& c : cases) {
        model.select(c.page);
        model.setShellSection(c.shellSection);
        model.setAISection(c.aiSection);
        setup.shellSelection.set(c.savedShell);
        setup.selectedShellID.set(c.selectedShell);
        setup.localSelection.set(c.savedLocal);
        setup.selectedModelID.set(c.selectedModel);
        EXPECT_EQ(model.needsSave(), c.needsSave) << toString(c.page) << c.shellSection << c.selectedShell;
        EXPECT_EQ(model.selectionStatus(), c.status) << toString(c.page) << c.shellSection << c.selectedShell;
    }
    // Relies on what the last row left behind: the local-AI page with no saved choice and an empty
    // model ID.
    setup.setLanguage(VelmarOnboarding::AppLanguage::german);
    EXPECT_EQ(model.selectionStatus(), "Wähle ein Modell");
}
