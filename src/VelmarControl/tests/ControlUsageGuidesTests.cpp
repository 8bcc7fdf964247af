/*
 * Tests the guide texts given to agents, in two layers. Built-in texts are assembled from a shared
 * part, a role part and a note picked by exact harness id. A set of overrides keyed "harness:role"
 * can replace them, and its tests cover which text wins, how a revision hash follows from it,
 * which texts and keys are valid and what the JSON form needs. The layers meet where built-in
 * texts are put through the override rules.
 */
#include <gtest/gtest.h>

#include "VelmarControl/ControlUsageGuideDefaults.h"
#include "VelmarControl/ControlUsageGuides.h"
#include "VelmarPlatform/Crypto.h"

using namespace VelmarControl;

namespace {

using Overrides = std::map<std::string, std::string>;

const std::vector<std::string> allHarnesses{"claude", "codex", "gemini", "opencode", "terminal", "Claude", ""};

TEST(ControlUsageGuideDefaults, AssemblesCommonRoleSeparatorAndHarnessNote) {
    std::string agent = ControlUsageGuideDefaults::text("codex", ControlUsageGuideRole::agent);
    EXPECT_TRUE(agent.starts_with("Velmarix MCP usage guide\n\nOnce per conversation"));
    // The role heading follows the common part's last line directly.
    EXPECT_NE(agent.find("completed task.\nWorker execution\n\n"), std::string::npos);
    // harnessNote() itself supplies the expected ending, so this proves that the note comes last
    // under its heading; the literal in the next check pins the wording.
    EXPECT_TRUE(agent.ends_with("\n\nHarness delivery\n\n" + std::string(ControlUsageGuideDefaults::harnessNote("codex"))));
    EXPECT_TRUE(agent.ends_with("infer trust from a signed binary."));

    std::string persona = ControlUsageGuideDefaults::text("gemini", ControlUsageGuideRole::persona);
    EXPECT_NE(persona.find("completed task.\nPersona coordination\n\n"), std::string::npos);
    EXPECT_EQ(persona.find("Worker execution"), std::string::npos);
    EXPECT_NE(persona.find("\nExamples:\n- \""), std::string::npos);
    EXPECT_TRUE(persona.ends_with("call get_task/get_inbox in that same session."));
}

TEST(ControlUsageGuideDefaults, KeepsTheSentencesAgentsRelyOn) {
    const std::vector<std::string> common{
        "Do not repeat get_context/get_usage_guide after each step or background event.",
        "Fetch the guide again only if a tool response reports a changed guideRevision or you lost its content; "
        "refresh get_context if identity was lost or changed.",
        "This guide does not grant permissions.",
        "A mutation may return status approval_required with a requestID; use get_request_status for that request to "
        "learn the user's decision.",
        "\n\nWebApplet authoring\n\n",
        "\n\nMessage context\n\n",
    };
    for (auto role : allControlUsageGuideRoles) {
        std::string text = ControlUsageGuideDefaults::text("claude", role);
        for (const auto& sentence : common) EXPECT_NE(text.find(sentence), std::string::npos) << sentence;
    }
    std::string persona = ControlUsageGuideDefaults::text("claude", ControlUsageGuideRole::persona);
    // The literal is split before 50 because a hex escape takes in the hex digits that follow it;
    // unsplit, \x93 would swallow the 5 and the 0.
    EXPECT_NE(persona.find("pages are bounded by limit (1\xE2\x80\x93" "50)"), std::string::npos);
    EXPECT_NE(persona.find(" \xC2\xB7 "), std::string::npos);
}

TEST(ControlUsageGuideDefaults, HarnessNoteMatchesExactly) {
    auto generic = ControlUsageGuideDefaults::harnessNote("terminal");
    EXPECT_TRUE(generic.starts_with("This harness has no verified automatic delivery adapter."));
    // Nothing is trimmed or case-folded: "codex " with its trailing space and "OPENCODE" get the
    // same note as "terminal".
    for (std::string id : {"Claude", "", "codex ", "OPENCODE"}) EXPECT_EQ(ControlUsageGuideDefaults::harnessNote(id), generic) << id;
    EXPECT_TRUE(ControlUsageGuideDefaults::harnessNote("claude").starts_with("Claude Personas and ordinary workers"));
    EXPECT_TRUE(ControlUsageGuideDefaults::harnessNote("opencode").starts_with("OpenCode uses the same running"));
    EXPECT_TRUE(ControlUsageGuideDefaults::harnessNote("gemini").starts_with("Gemini receives pending events"));
}

TEST(ControlUsageGuideDefaults, EveryBuiltInGuideIsAValidOverrideText) {
    // A built-in text has to pass the override rules so that it can be set unchanged as an
    // override, as a revision test below does.
    for (const auto& harness : allHarnesses)
        for (auto role : allControlUsageGuideRoles) {
            std::string text = ControlUsageGuideDefaults::text(harness, role);
            EXPECT_LT(text.size(), ControlUsageGuides::maximumTextBytes) << harness;
            EXPECT_TRUE(ControlUsageGuides::validText(text)) << harness;
            EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << harness;
        }
    EXPECT_TRUE(ControlUsageGuideDefaults::serverInstructions.starts_with("You are connected to Velmarix."));
    EXPECT_EQ(ControlUsageGuideDefaults::serverInstructions.find('\n'), std::string::npos);
}

TEST(ControlUsageGuides, RevisionHashesLengthPrefixedParts) {
    ControlUsageGuides guides(Overrides{{"codex:agent", "abc"}});
    // The hash input is each part as length, colon and content, run together: 23 for the label
    // ending in "v1", then 5:codex, 5:agent and 3:abc. So "v15:codex" reads as "v1" followed by
    // "5:codex". Without the lengths, moving a character from one part to the next would leave the
    // hash unchanged.
    EXPECT_EQ(guides.revision("codex", ControlUsageGuideRole::agent),
              VelmarPlatform::sha256Hex("23:Velmarix usage guide v15:codex5:agent3:abc"));
    EXPECT_EQ(guides.text("codex", ControlUsageGuideRole::agent), "abc");
    EXPECT_TRUE(guides.isCustomized("codex", ControlUsageGuideRole::agent));
    EXPECT_FALSE(guides.isCustomized("codex", ControlUsageGuideRole::persona));
}

TEST(ControlUsageGuides, OverrideChangesOnlyItsOwnRevision) {
    ControlUsageGuides builtIn;
    ControlUsageGuides custom(Overrides{{"codex:agent", "Work carefully."}});
    for (const auto& harness : allHarnesses)
        for (auto role : allControlUsageGuideRoles) {
            std::string revision = builtIn.revision(harness, role);
            EXPECT_EQ(revision.size(), 64u);
            EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string::npos);
            bool touched = harness == "codex" && role == ControlUsageGuideRole::agent;
            // Comparing the inequality with touched checks both directions: the overridden pair
            // must change and the other pairs must not.
            EXPECT_EQ(custom.revision(harness, role) != revision, touched) << harness;
        }
    EXPECT_NE(builtIn.revision("codex", ControlUsageGuideRole::agent), builtIn.revision("codex", ControlUsageGuideRole::persona));
    // The harness id is hashed along with the text, so two ids differ in revision even where their
    // texts are the same.
    EXPECT_NE(builtIn.revision("terminal", ControlUsageGuideRole::agent), builtIn.revision("other", ControlUsageGuideRole::agent));

    // An override equal to the built-in text is customised but keeps the built-in revision.
    ControlUsageGuides same(Overrides{{"claude:persona", ControlUsageGuideDefaults::text("claude", ControlUsageGuideRole::persona)}});
    // isCustomized() depends on an override being present, while revision() depends on the text in
    // force, so the two can disagree.
    EXPECT_TRUE(same.isCustomized("claude", ControlUsageGuideRole::persona));
    EXPECT_EQ(same.revision("claude", ControlUsageGuideRole::persona), builtIn.revision("claude", ControlUsageGuideRole::persona));
}

TEST(ControlUsageGuides, ValidText) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Tab and line feed pass, while a carriage return, other control characters, invisible or
    // direction-changing characters and malformed UTF-8 fail. Blanks alone count as no text,
    // including the no-break and ideographic spaces, yet margins around real text are kept. The
    // size limit is inclusive: 16,000 bytes pass and 16,001 fail.
    const std::vector<Case> cases{
        {"Plain text.", true},
        {"  keeps its margins \n", true},
        {"Tab\tand\nline feed", true},
        {"en \xE2\x80\x93 dash and middle \xC2\xB7 dot", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC", true},
        {"", false},
        {" \n\t\r\n \xC2\xA0\xE3\x80\x80", false},  // only spaces and line breaks
        {"line\r\nends", false},
        {"bell\x07", false},
        {"c1 \xC2\x85 next line", false},
        {"zero\xE2\x80\x8Bwidth", false},
        {"\xEF\xBB\xBF" "bom", false},
        {"bidi \xE2\x80\xAE override", false},
        {"bad \xFF utf8", false},
        {std::string(16000, 'a'), true},
        {std::string(16001, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ControlUsageGuides::validText(c.text), c.valid) << c.text.substr(0, 40);

    // A check that counted characters would accept this, as 5,334 is far below 16,000; the limit
    // is on encoded bytes, three for each of these signs.
    std::string threeByte;
    for (int i = 0; i < 5334; ++i) threeByte += "\xE2\x82\xAC";  // 16,002 bytes, 5,334 characters
    EXPECT_FALSE(ControlUsageGuides::validText(threeByte));
}

TEST(ControlUsageGuides, SetValidityAcceptsOnlyTheEightKeys) {
    EXPECT_TRUE(ControlUsageGuides().isValid());
    std::map<std::string, std::string> all;
    for (auto harness : ControlUsageGuides::harnessIDs)
        for (auto role : allControlUsageGuideRoles) all[ControlUsageGuides::key(harness, role)] = "Guide";
    // Pairs whose keys clashed would overwrite one another and leave fewer than eight entries.
    EXPECT_EQ(all.size(), 8u);
    EXPECT_TRUE(ControlUsageGuides(all).isValid());

    // Construction takes a bad key without complaint; isValid() reports it. The rows cover wrong
    // case in either half, an unsupported harness, a missing role and a surplus part.
    for (std::string bad : {"claude:Agent", "terminal:agent", "claude", "Claude:agent", "claude:agent:x"})
        EXPECT_FALSE(ControlUsageGuides(Overrides{{bad, "Guide"}}).isValid()) << bad;
    // The key is good here, so the carriage return in the text is what makes the set invalid.
    EXPECT_FALSE(ControlUsageGuides(Overrides{{"claude:agent", "a\r\nb"}}).isValid());
}

TEST(ControlUsageGuides, JSONFormRequiresOverrides) {
    ControlUsageGuides guides(Overrides{{"gemini:persona", "Guide"}});
    auto back = VelmarCore::decode<ControlUsageGuides>(guides.toJSON());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, guides);
    // An empty map is a complete value, but the member itself must be present, and a number in
    // place of a text fails the whole decode.
    EXPECT_TRUE(VelmarCore::decodeText<ControlUsageGuides>(R"({"overrides":{}})").has_value());
    EXPECT_FALSE(VelmarCore::decodeText<ControlUsageGuides>("{}").has_value());
    EXPECT_FALSE(VelmarCore::decodeText<ControlUsageGuides>(R"({"overrides":{"claude:agent":1}})").has_value());
}

}  // namespace
