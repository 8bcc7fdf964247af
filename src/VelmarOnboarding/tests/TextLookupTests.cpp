/*
 * Checks how the interface language is chosen at launch, stored under two defaults keys and
 * followed by the onboarding model, how formatText fills placeholders, and whether the English and
 * German tables agree. The LanguageTest cases share a fixture with a temporary home, defaults and
 * a resources folder that they fill with small tables of their own. A test plays a new start of
 * the program by calling prepareForLaunch or store and then building another model on the same
 * defaults. The ShippedTables cases read the real tables instead, from folders the build passes in
 * as macros.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/PersonaTheme.h"
#include "VelmarCore/TerminalShellCatalog.h"
#include "VelmarDiscovery/DefaultToolCatalog.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarOnboarding/AppLanguagePreferences.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarOnboarding/TextFormatter.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/LaunchDiagnostics.h"
#include "VelmarRuntime/OpenCodeLaunchPolicy.h"
#include "VelmarRuntime/PersonaActivationFailure.h"
#include "VelmarRuntime/SessionFailures.h"

using namespace VelmarOnboarding;
using VelmarPlatform::UserDefaults;

namespace {

const std::filesystem::path sourceResources = VELMAR_RESOURCES_SOURCE_DIR;

// Code "de" ends up as de.lproj/Localizable.json. The stream is a temporary, so the file is
// flushed and closed before the function returns and a lookup can read it at once.
void writeTable(const std::filesystem::path& resources, const std::string& code, const nlohmann::json& table) {
    std::filesystem::create_directories(resources / (code + ".lproj"));
    std::ofstream(resources / (code + ".lproj") / "Localizable.json") << table.dump();
}

// Members are built in the order they are declared. home has to come before resources, which takes
// its path from home.root().
class LanguageTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    UserDefaults defaults = UserDefaults::standard();
    std::filesystem::path resources = home.root() / "share/velmarix";

    // Each call makes a model with its own TextTables, so folders changed between two calls are
    // seen afresh by the second. preferred plays the part of the system's language list.
    std::unique_ptr<OnboardingModel> model(std::vector<std::string> preferred = {}) {
        return std::make_unique<OnboardingModel>(std::vector<VelmarCore::ToolDescriptor>{}, nullptr, defaults,
                                                 VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr,
                                                 executor, std::move(preferred), std::make_shared<TextTables>(resources));
    }
};

TEST_F(LanguageTest, LaunchDecidesByPrefixAndStoresTheRawValue) {
    // An absent stored value means the key does not exist at all, which is the case where the
    // preferred list gets a say.
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> preferred;
        AppLanguage expected;
    };
    // A stored value wins over the preferred list even when it names neither language: "fr-FR"
    // with {"de"} gives English. The match is on a leading "de" and is case-sensitive, so
    // "deutsch" is German while "DE" and "german" are English. With nothing stored only the first
    // preferred entry counts: {"fr-FR", "de"} gives English.
    const std::vector<Case> cases{
        {"de", {}, AppLanguage::german},        {"de-CH", {"en-US"}, AppLanguage::german},
        {"deutsch", {}, AppLanguage::german},   {"DE", {"de-DE"}, AppLanguage::english},
        {"german", {}, AppLanguage::english},   {"fr-FR", {"de"}, AppLanguage::english},
        {"en-GB", {}, AppLanguage::english},    {std::nullopt, {"de-AT", "en"}, AppLanguage::german},
        {std::nullopt, {"fr-FR", "de"}, AppLanguage::english}, {std::nullopt, {}, AppLanguage::english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        (void)defaults.remove("app.language");
        (void)defaults.remove("AppleLanguages");
        // The absent cases rely on the two removals above, because prepareForLaunch left both keys
        // set in the previous round.
        if (c.stored) {
            ASSERT_TRUE(defaults.set("app.language", *c.stored));
        }
        // decide has to be checked first. prepareForLaunch rewrites the stored value, so in the
        // other order decide would see "de" where the case means "de-CH".
        EXPECT_EQ(AppLanguagePreferences::decide(defaults, c.preferred), c.expected);
        EXPECT_EQ(AppLanguagePreferences::prepareForLaunch(defaults, c.preferred), c.expected);
        // What is stored is the decision, not the input: "de-CH" becomes "de" and "fr-FR" becomes
        // "en".
        const std::string raw(toString(c.expected));
        EXPECT_EQ(defaults.stringValue("app.language"), raw);
        EXPECT_EQ(defaults.stringArrayValue("AppleLanguages"), std::vector<std::string>{raw});
    }
    // A stored value that is not text counts as absent.
    ASSERT_TRUE(defaults.set("app.language", 7));
    // AppleLanguages still holds "en" from the last case, so German here also shows that decide
    // goes by the list it is given and not by that key.
    EXPECT_EQ(AppLanguagePreferences::decide(defaults, {"de"}), AppLanguage::german);
}

TEST_F(LanguageTest, ModelStoresEveryAssignmentButNotifiesOnlyChanges) {
    AppLanguagePreferences::prepareForLaunch(defaults, {"en-US"});
    auto m = model();
    EXPECT_EQ(m->language(), AppLanguage::english);
    EXPECT_EQ(m->nativeLanguage(), "en");
    EXPECT_FALSE(m->nativeLanguageNeedsRestart());

    std::vector<AppLanguage> heard;
    auto connection = m->languageChanged().connect([&](AppLanguage l) { heard.push_back(l); });
    // Both keys are disturbed first. Otherwise "en" would already be in place and the next
    // assignment could not be seen to write anything.
    ASSERT_TRUE(defaults.set("AppleLanguages", nlohmann::json::array({"fr"})));
    ASSERT_TRUE(defaults.remove("app.language"));
    m->setLanguage(AppLanguage::english);  // same value: written again, nobody told
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(defaults.stringValue("app.language"), "en");
    EXPECT_EQ(defaults.stringArrayValue("AppleLanguages"), std::vector<std::string>{"en"});

    m->setLanguage(AppLanguage::german);
    // A single entry also proves that the earlier assignment of English was not reported late.
    EXPECT_EQ(heard, std::vector<AppLanguage>{AppLanguage::german});
    // The native language stays the one of the launch, "en", while the chosen one is now "de".
    // Choosing English again makes the two equal and clears the need without a restart.
    EXPECT_TRUE(m->nativeLanguageNeedsRestart());
    EXPECT_EQ(defaults.stringArrayValue("AppleLanguages"), std::vector<std::string>{"de"});
    m->setLanguage(AppLanguage::english);
    EXPECT_FALSE(m->nativeLanguageNeedsRestart());

    // The next start runs in the language chosen now.
    m->setLanguage(AppLanguage::german);
    // The stored "de" outranks the preferred "en", so both models below start with German as their
    // native language.
    AppLanguagePreferences::prepareForLaunch(defaults, {"en"});
    EXPECT_EQ(model({"en"})->nativeLanguage(), "de");
    EXPECT_FALSE(model({"en"})->nativeLanguageNeedsRestart());
}

TEST_F(LanguageTest, ModelReadsTheLaunchRuleWithoutWriting) {
    // prepareForLaunch is left out on purpose: the model has to reach German from the preferred
    // list alone, and app.language must still be absent afterwards.
    auto m = model({"de-CH"});
    EXPECT_EQ(m->language(), AppLanguage::german);
    EXPECT_FALSE(defaults.stringValue("app.language").has_value());
    EXPECT_EQ(m->nativeLanguage(), "de");  // no list of its own: the system's
}

TEST_F(LanguageTest, LookupFollowsTheLanguageAndFallsBackAsTheFoldersAllow) {
    // "hostile" mixes signs that are no placeholders with a lone percent sign at the end, and
    // exists in English only, so it also serves for the missing key in German.
    writeTable(resources, "en", {{"settings.language_hint", "Language"}, {"ratio", "100%% of %ld"}, {"hostile", "50% {0} %q %"}});
    // Numbered placeholders let a translation change the order: the arguments 3 and "Projekt" come
    // out as "Projekt von 3".
    writeTable(resources, "de", {{"settings.language_hint", "Sprache"}, {"ratio", "%2$@ von %1$ld"}});
    AppLanguagePreferences::prepareForLaunch(defaults, {"en"});
    auto m = model();
    std::vector<std::string> drawn;
    // The lookup happens inside the handler, so "Sprache" proves that the model has already
    // switched when it notifies. A redraw from the handler therefore gets the new texts.
    auto connection = m->languageChanged().connect([&](AppLanguage) { drawn.push_back(m->text("settings.language_hint")); });
    EXPECT_EQ(m->text("settings.language_hint"), "Language");
    EXPECT_EQ(m->text("ratio", 3), "100% of 3");
    EXPECT_EQ(m->text("hostile"), "50% {0} %q %");
    EXPECT_EQ(m->text("no.such.key"), "no.such.key");
    EXPECT_EQ(m->text("100%% sure %@", "x"), "100%% sure %@");  // a key is never a format
    m->setLanguage(AppLanguage::german);
    EXPECT_EQ(drawn, std::vector<std::string>{"Sprache"});
    EXPECT_EQ(m->text("ratio", 3, "Projekt"), "Projekt von 3");
    EXPECT_EQ(m->text("hostile"), "hostile");  // German lacks it: the key itself

    // Without the German folder the process's own localisation answers.
    std::filesystem::remove_all(resources / "de.lproj");
    AppLanguagePreferences::store(AppLanguage::english, defaults);  // a start in English
    // Started in English and then set to German without a German folder, the model answers from
    // the English table. That differs from the "hostile" case above, where the folder exists and a
    // missing key does not fall back to English. "Weiter" is in neither table and comes back as it
    // is.
    auto fresh = model();
    fresh->setLanguage(AppLanguage::german);
    EXPECT_EQ(fresh->text("settings.language_hint"), "Language");
    EXPECT_EQ(fresh->text("Weiter"), "Weiter");
}

TEST_F(LanguageTest, CreationReadsSavedSetupValuesAndIgnoresBadOnes) {
    ASSERT_TRUE(defaults.set("onboarding.completedVersion", 2));
    // One entry that is not text discards the whole map: the usable path for claude is dropped
    // together with the number for codex.
    ASSERT_TRUE(defaults.set("tools.executableOverrides", {{"claude", "/opt/claude"}, {"codex", 3}}));
    // These two bytes are not valid JSON, so no selection is read from them.
    ASSERT_TRUE(defaults.setData("terminal.shell", {'{', 'x'}));
    const std::vector<VelmarCore::ToolDescriptor> tools{
        {"claude", "Claude Code", "claude", VelmarCore::ToolCategory::harness, "tool.claude.summary", VelmarCore::ToolProvisioning::external},
        {"tmux", "tmux", "tmux", VelmarCore::ToolCategory::infrastructure, "tool.tmux", VelmarCore::ToolProvisioning::bundled},
        VelmarCore::TerminalShellCatalog::tools()[1]};
    OnboardingModel m(tools, nullptr, defaults, VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, {}, nullptr);
    EXPECT_TRUE(m.completed.get());
    EXPECT_TRUE(m.overrides.get().empty());
    EXPECT_FALSE(m.shellSelection.get().has_value());
    // The expected ID is worked out from the login shell of the user running the test, so the
    // result does not depend on the machine.
    EXPECT_EQ(m.selectedShellID.get(), OnboardingModel::defaultShellID(getpwuid(getuid())->pw_shell));
    EXPECT_TRUE(defaults.dataValue("terminal.shell").has_value());  // left in place
    ASSERT_EQ(m.harnessChoices().size(), 1u);
    EXPECT_EQ(m.harnessChoices()[0].toolID, "claude");
    std::vector<std::string> ids;
    for (const auto& t : m.tools()) ids.push_back(t.id);
    // One catalogue shell was passed in, yet all three are listed and none twice: the model
    // completes the shells itself and keeps the other tools in front.
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "tmux", "shell.bash", "shell.zsh", "shell.fish"}));

    // Version 0 counts as not completed, unlike the 2 above.
    ASSERT_TRUE(defaults.set("onboarding.completedVersion", 0));
    ASSERT_TRUE(VelmarCore::TerminalShellSelection("shell.fish", "/usr/bin/fish").save(defaults));
    OnboardingModel again({}, nullptr, defaults, VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, {}, nullptr);
    EXPECT_FALSE(again.completed.get());
    EXPECT_EQ(again.selectedShellID.get(), "shell.fish");
    EXPECT_EQ(again.text("shell.fish.summary"), "shell.fish.summary");  // no tables at all
}

TEST(TextFormatter, PutsTypedArgumentsInAndShowsWhatItCannotRead) {
    struct Case {
        std::string format;
        std::vector<TextArgument> arguments;
        std::string expected;
    };
    // Placeholder numbers start at 1 and may repeat; one without a matching argument, such as
    // "%3$@" or "%0$@", stays as written. The argument's own type beats the letter, so "%d" shows
    // "text", but -1 under "%lu" is shown as unsigned 64-bit. Unsupported ones such as "%s" and
    // "%x" use up no argument, which is why the 9 reaches "%lld". "%%" is taken as a pair first,
    // so "%%d" gives "%d".
    const std::vector<Case> cases{
        {"%@ has %d agents", {"Atlas", 3}, "Atlas has 3 agents"},
        {"%ld of %lu", {-2, std::uint64_t{18446744073709551615u}}, "-2 of 18446744073709551615"},
        {"%2$@ before %1$@", {"one", "two"}, "two before one"},
        {"%1$ld/%1$ld", {7}, "7/7"},
        {"100%%", {}, "100%"},
        {"%%d", {5}, "%d"},
        {"%lu", {-1}, "18446744073709551615"},
        {"%d", {"text"}, "text"},
        {"%@", {42}, "42"},
        {"missing %@ and %d", {"one"}, "missing one and %d"},
        {"%3$@", {"a"}, "%3$@"},
        {"%0$@ %", {"a"}, "%0$@ %"},
        {"50% off {0} {} %s %x %lld", {9}, "50% off {0} {} %s %x 9"},
        {"trailing %", {}, "trailing %"},
        {"%l", {1}, "%l"},
        {"%l@", {"x"}, "%l@"},
        {"%99999$@", {"x"}, "%99999$@"},
        {"ümlaut %@ ✓", {"ß"}, "ümlaut ß ✓"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatText(c.format, c.arguments), c.expected) << c.format;
}

// The shipped tables: German has every English key, and both hold the text
// keys that the built modules hand to the interface.
TEST(ShippedTables, GermanHasEveryEnglishKeyAndTheBuiltModulesKeys) {
    auto en = TextTables::read(sourceResources / "en.lproj/Localizable.json");
    auto de = TextTables::read(sourceResources / "de.lproj/Localizable.json");
    // Both results are dereferenced below, so a table that cannot be read has to end the test
    // here.
    ASSERT_TRUE(en && de);
    for (const auto& [key, text] : *en) {
        EXPECT_FALSE(text.empty()) << key;
        auto german = de->find(key);
        // This must stop the test, because the next check reads through the iterator.
        ASSERT_NE(german, de->end()) << "German lacks " << key;
        EXPECT_FALSE(german->second.empty()) << key;
        // The same placeholders in both, so one argument list serves either.
        const auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), '%'); };
        // Only percent signs are counted, so a translation may reorder its placeholders. A literal
        // "%%" counts as two and has to be matched as well.
        EXPECT_EQ(count(text), count(german->second)) << key;
    }
    // Together with the loop above this makes the two key sets equal.
    for (const auto& [key, text] : *de) EXPECT_TRUE(en->contains(key)) << "English lacks " << key;

    // Gathers the keys the modules produce by calling their own functions, so a renamed key shows
    // up in the check at the end.
    std::vector<std::string> used;
    for (auto s : {VelmarCore::AgentStatus::idle, VelmarCore::AgentStatus::working, VelmarCore::AgentStatus::question,
                   VelmarCore::AgentStatus::completed, VelmarCore::AgentStatus::unknown})
        used.push_back(VelmarCore::AgentStatuses::localizationKey(s));
    for (auto t : {VelmarCore::PersonaTheme::coder, VelmarCore::PersonaTheme::reviewer, VelmarCore::PersonaTheme::documentation,
                   VelmarCore::PersonaTheme::tester, VelmarCore::PersonaTheme::planner})
        used.push_back(VelmarCore::PersonaThemes::localizationKey(t));
    for (const auto& shell : VelmarCore::TerminalShellCatalog::tools()) used.push_back(shell.summary);
    using VelmarRuntime::SessionLaunchFailure;
    for (const char* name : {"runtime", "shell", "harness"})
        used.push_back(SessionLaunchFailure::executableMissing(name).localizationKey());
    used.push_back(SessionLaunchFailure::projectDirectoryMissing().localizationKey());
    used.push_back(SessionLaunchFailure::endedImmediately().localizationKey());
    using VelmarRuntime::SessionRestartFailure;
    for (auto f : {SessionRestartFailure::unsupportedHarness, SessionRestartFailure::missingConversation,
                   SessionRestartFailure::unavailable, SessionRestartFailure::alreadyRestarting,
                   SessionRestartFailure::conversationChanged})
        used.push_back(VelmarRuntime::localizationKey(f));
    using VelmarRuntime::PersonaActivationFailure;
    for (auto f : {PersonaActivationFailure::unsupportedHarness, PersonaActivationFailure::missingConversation})
        used.push_back(VelmarRuntime::localizationKey(f));
    using VelmarRuntime::OpenCodeCompatibilityFailure;
    for (auto f : {OpenCodeCompatibilityFailure::unsupportedVersion, OpenCodeCompatibilityFailure::databaseUnavailable,
                   OpenCodeCompatibilityFailure::incompatibleDatabase, OpenCodeCompatibilityFailure::missingConversation})
        used.push_back(VelmarRuntime::localizationKey(f));
    // What the tool catalogue, the local engines and the installer hand to the views.
    for (const auto& tool : VelmarDiscovery::DefaultToolCatalog::tools()) used.push_back(tool.summary);
    for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines()) used.push_back(engine.descriptionKey);
    using Level = VelmarLocalAI::LocalAISuitability::Level;
    for (auto level : {Level::discouraged, Level::limited, Level::plausible})
        used.push_back(VelmarLocalAI::LocalAISuitability{level, ""}.titleKey());
    // These keys are put together from a prefix and a code, "os" giving "local.fit.os". The codes
    // are listed by hand, so a new one is checked only once it is added here; the same goes for
    // the phases below.
    for (const char* reason : {"os", "intel", "memory_low", "memory_tight", "incomplete", "no_gpu", "gpu_memory", "unmeasured"})
        used.push_back(std::string("local.fit.") + reason);
    for (const char* phase : {"checking", "installingNode", "downloading", "verifying"}) used.push_back(std::string("install.phase.") + phase);
    used.insert(used.end(), {"persona.activation_error", "settings.language_hint", "settings.language_restart_hint",
                             "invalid_executable"});
    // Checking English is enough, since the loops above already tie the German keys to the English
    // ones.
    for (const auto& key : used) EXPECT_TRUE(en->contains(key)) << "English lacks " << key;
}

TEST(ShippedTables, TheBuildTreeMirrorsTheResourcesFolder) {
    const std::filesystem::path build = VELMAR_RESOURCES_BUILD_DIR;
    // Two folders up from the resources copy is the folder that also contains src, so the argument
    // is an executable's path in the build tree, from which the resources have to be found.
    EXPECT_EQ(resourcesDirectory(build.parent_path().parent_path() / "src/Velmarix/Velmarix"), build);
    EXPECT_EQ(resourcesDirectory("/nonexistent/bin/velmarix"), std::nullopt);
    // Compares the parsed tables, so an outdated copy fails while a mere difference in layout does
    // not.
    EXPECT_EQ(TextTables::read(build / "de.lproj/Localizable.json"),
              TextTables::read(sourceResources / "de.lproj/Localizable.json"));
}

}  // namespace
