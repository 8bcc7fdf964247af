// The edit and persona sheets' checks as tables.
#include <gtest/gtest.h>

#include "Velmarix/Sheets/ProjectSheetRules.h"

using namespace Velmarix;
using VelmarCore::AgentLaunchConfiguration;
using VelmarProjects::ProjectFailure;

namespace {

TEST(ProjectSheetRules, TheEditSheetOffersThePresentHarnessBesideTheAvailableOnesSorted) {
    EXPECT_EQ(editHarnesses("gone", {"codex", "claude"}), (std::vector<std::string>{"claude", "codex", "gone"}));
    // The project's harness appears three times in the input, once as its own and twice among the
    // available ones, and must come out once.
    EXPECT_EQ(editHarnesses("codex", {"codex", "claude", "codex"}), (std::vector<std::string>{"claude", "codex"}));
    // With nothing available the project's own harness is still offered, so the list is not empty.
    EXPECT_EQ(editHarnesses("claude", {}), (std::vector<std::string>{"claude"}));
}

TEST(ProjectSheetRules, AbbreviationsAreUpperCasedAndCutToSixCharacters) {
    // Two rows fix the order of the steps: "straße" grows to seven letters and "ßßßß" to eight, so
    // cutting before the mapping would let more than six through.
    const std::pair<std::string, std::string> cases[] = {
        {"ab-c", "AB-C"},           {"abcdefgh", "ABCDEF"}, {"straße", "STRASS"}, {"", ""},
        {"ßßßß", "SSSSSS"},         {"é1", "É1"},
        // A cluster of several scalars counts once.
        {"a\u0301bcdefg", "A\u0301BCDEF"},
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(normalizedAbbreviation(typed), kept) << typed;
}

TEST(ProjectSheetRules, SaveNeedsANameAnAsciiAbbreviationARootAndAnOfferedHarness) {
    // Stands for the list the edit sheet offers; "gone" is in it, "codex" is not.
    const std::vector<std::string> harnesses{"claude", "gone"};
    struct Case {
        const char* name;
        const char* abbreviation;
        const char* root;
        const char* harness;
        bool valid;
    };
    // Each refused row breaks one condition and keeps the others good, so a failure points at its
    // check. "É" and "A\r\n" are short enough in bytes, two and three, and can be refused only by
    // the letter test.
    const Case cases[] = {
        {"Web", "WEB", "/p", "claude", true},
        {"  Web  ", "WEB1", "/p", "gone", true},  // sent as typed; the store trims
        {"  \n ", "WEB", "/p", "claude", false},
        {"Web", "", "/p", "claude", false},
        {"Web", "AB-C", "/p", "claude", false},
        {"Web", "ABCDEFG", "/p", "claude", false},
        {"Web", "É", "/p", "claude", false},
        {"Web", "A\r\n", "/p", "claude", false},
        {"Web", "WEB", "", "claude", false},
        {"Web", "WEB", "/p", "", false},
        {"Web", "WEB", "/p", "codex", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(projectEditValid(c.name, c.abbreviation, c.root, c.harness, harnesses), c.valid)
            << c.name << " " << c.abbreviation << " " << c.root << " " << c.harness;
}

TEST(ProjectSheetRules, PersonaNamesAreCountedInCharactersAfterTrimming) {
    const std::string forty(40, 'a');
    // One character made of two scalars and eight bytes. After 39 letters it makes 40 characters,
    // where counting scalars would give 41 and refuse the name.
    const std::string thumbs = "\U0001F44D\U0001F3FD";  // an emoji with a skin-tone modifier
    // Tabs around "Ada" are trimmed away, while the tab inside "A\tda" survives the trim and is
    // refused as a control character. The row with U+200B also needs the trim to leave that
    // character in place.
    const std::pair<std::string, bool> cases[] = {
        {forty, true},
        {forty + "a", false},
        {"  " + forty + "\n", true},
        {std::string(39, 'a') + thumbs, true},
        {std::string(40, 'a') + thumbs, false},
        {"\tAda\t", true},
        {"A\tda", false},
        {"Ada\u200B", false},  // a format character
        {"   ", false},
        {"", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(personaNameValid(name), valid) << name;
}

TEST(ProjectSheetRules, CreateNeedsAConfigurationThatCanResume) {
    EXPECT_TRUE(personaCreationValid(AgentLaunchConfiguration("claude", std::nullopt), "Ada"));
    EXPECT_TRUE(personaCreationValid(AgentLaunchConfiguration("opencode", std::nullopt), "Ada"));
    // The name is good here, so the refusal comes from the harness alone; in the last row it is
    // the other way round.
    EXPECT_FALSE(personaCreationValid(AgentLaunchConfiguration("aider", std::nullopt), "Ada"));
    EXPECT_FALSE(personaCreationValid(std::nullopt, "Ada"));
    EXPECT_FALSE(personaCreationValid(AgentLaunchConfiguration("claude", std::nullopt), " "));
}

TEST(ProjectSheetRules, OnlyADuplicateHasAKeyOfItsOwn) {
    EXPECT_EQ(projectEditErrorKey(ProjectFailure::duplicate), "projects.duplicate");
    // Invalid and unavailable share the general key, so the sheet does not tell them apart.
    EXPECT_EQ(projectEditErrorKey(ProjectFailure::invalid), "projects.edit_error");
    EXPECT_EQ(projectEditErrorKey(ProjectFailure::unavailable), "projects.edit_error");
    EXPECT_EQ(personaCreationErrorKey(ProjectFailure::duplicate), "persona.duplicate");
    EXPECT_EQ(personaCreationErrorKey(ProjectFailure::invalid), "persona.create_error");
}

}  // namespace
