/*
 * Pins down how a workspace snapshot is stored as JSON. The first test fixes the text of the tab
 * values, on which the other two rely. The second goes from value to JSON and back, and the third
 * feeds hand-written JSON to the decoder to separate what it tolerates from what it refuses.
 */
#include <gtest/gtest.h>

#include "VelmarTerminal/TerminalWorkspaceSnapshot.h"

using namespace VelmarTerminal;
using VelmarCore::JSON;
using VelmarCore::UUID;

TEST(TerminalWorkspaceTab, RawValuesAreTheCaseNamesMatchedExactly) {
    const std::vector<std::pair<TerminalWorkspaceTab, std::string>> tabs = {
        {TerminalWorkspaceTab::overview, "overview"}, {TerminalWorkspaceTab::solo, "solo"},
        {TerminalWorkspaceTab::project, "project"},   {TerminalWorkspaceTab::git, "git"},
        {TerminalWorkspaceTab::notes, "notes"},       {TerminalWorkspaceTab::editor, "editor"},
        {TerminalWorkspaceTab::applets, "applets"},   {TerminalWorkspaceTab::assistant, "assistant"}};
    // Checks both directions plus the JSON encoding, so a tab renamed on one side only fails here.
    for (const auto& [tab, raw] : tabs) {
        EXPECT_EQ(TerminalWorkspaceTabs::rawValue(tab), raw);
        EXPECT_EQ(TerminalWorkspaceTabs::fromRawValue(raw), tab);
        EXPECT_EQ(VelmarCore::encode(tab), JSON(raw));
    }
    // The match has no trimming or case folding: " solo" with its leading space is refused just
    // like "OVERVIEW".
    for (auto text : {"Project", "OVERVIEW", "", " solo", "tab"}) EXPECT_FALSE(TerminalWorkspaceTabs::fromRawValue(text)) << text;
}

TEST(TerminalWorkspaceSnapshot, WritesOnlyPresentIdentifiersAndReadsThemBack) {
    const TerminalWorkspaceSnapshot empty{};
    // Absent identifiers leave no key behind, not even a null, while the tab is written even at
    // its default.
    EXPECT_EQ(empty.toJSON(), JSON::parse(R"({"selectedTab":"overview"})"));
    EXPECT_EQ(TerminalWorkspaceSnapshot::fromJSON(empty.toJSON()), empty);

    const TerminalWorkspaceSnapshot full{UUID::random(), UUID::random(), UUID::random(), UUID::random(),
                                         TerminalWorkspaceTab::solo};
    const JSON json = full.toJSON();
    // Four identifiers and the tab make five keys.
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json["projectID"], full.projectID->uuidString());  // upper case
    EXPECT_EQ(json["selectedTab"], "solo");
    EXPECT_EQ(TerminalWorkspaceSnapshot::fromJSON(json), full);

    auto other = full;
    other.focusedPaneID = UUID::random();
    EXPECT_NE(other, full);
}

TEST(TerminalWorkspaceSnapshot, DecodingRulesForKeysNullsAndTabs) {
    const std::string id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    struct Case {
        std::string json;
        bool decodes;
        // Stays empty for rows that must be refused, as there is no value to compare.
        std::optional<TerminalWorkspaceSnapshot> expected = std::nullopt;
    };
    const std::vector<Case> cases = {
        {R"({"soloSessionID":null,"selectedTab":"project"})", true,
         TerminalWorkspaceSnapshot{std::nullopt, std::nullopt, std::nullopt, std::nullopt, TerminalWorkspaceTab::project}},
        {R"({"selectedTab":"git","extra":[1,2],"projectID":")" + id + R"("})", true,
         TerminalWorkspaceSnapshot{UUID::fromString(id), std::nullopt, std::nullopt, std::nullopt, TerminalWorkspaceTab::git}},
        {R"({"focusedPaneID":")" + id + R"("})", false},                            // selectedTab missing
        {R"({"selectedTab":"Project"})", false},                                    // letter case
        {R"({"selectedTab":"nowhere"})", false},
        {R"({"projectID":"not-an-id","selectedTab":"overview"})", false},
        {R"({"projectID":42,"selectedTab":"overview"})", false},
        {R"(["overview"])", false},
    };
    for (const auto& c : cases) {
        auto decoded = TerminalWorkspaceSnapshot::fromJSON(JSON::parse(c.json));
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.json;
        // The check above does not stop the test, so a row that wrongly failed to decode must not
        // be dereferenced here.
        if (decoded && c.expected) {
            EXPECT_EQ(*decoded, *c.expected) << c.json;
        }
    }
    auto missing = TerminalWorkspaceSnapshot::fromJSON(JSON::parse(R"({})"));
    // Must be an ASSERT: error() may be read only when no value is held.
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("selectedTab"), std::string::npos);
}
