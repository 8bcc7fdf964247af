/*
 * Checks the small value types around personas: agent names, themes, personas, launch
 * configurations, provenance records and statuses. The tests compare what constructors, text
 * lookups and JSON decoding accept, and these differ: a launch configuration filters its model
 * binding when constructed but not when read. Records are decoded from text and encoded again to
 * pin the written form, in which absent optionals are left out and identifiers are upper-case.
 */
#include <gtest/gtest.h>

#include "VelmarCore/AgentControlProvenance.h"
#include "VelmarCore/AgentLaunchConfiguration.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/PersonaAgentName.h"

using namespace VelmarCore;

namespace {

// Deviates from the written form in three ways that reading must accept: a lower-case identifier,
// an explicit null and an unknown key.
const char* personaJSON = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Ada","theme":"reviewer",
    "harnessID":"codex","localModel":null,"colour":"ignored"})";

}  // namespace

TEST(PersonaAgentName, Normalizes) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;
        const char* why;
    };
    const std::string eighty(80, 'a');
    // The limit counts bytes before trimming, so 80 letters and a space are refused though the
    // trimmed name would fit. The accented case is 39 + 2 + 39 = 80 bytes. Control characters are
    // also checked before trimming: a trailing line feed refuses the name, while ideographic and
    // no-break spaces at the ends are removed. Accepted names come back composed.
    const std::vector<Case> cases{
        {eighty, eighty, "exactly 80 bytes"},
        {std::string(81, 'a'), std::nullopt, "81 bytes"},
        {std::string(80, 'a') + " ", std::nullopt, "81st byte is a trailing space"},
        {std::string(39, 'a') + "\u00e9" + std::string(39, 'a'), std::string(39, 'a') + "\u00e9" + std::string(39, 'a'),
         "two-byte scalar inside the limit"},
        {"  Reviewer Bot  ", "Reviewer Bot", "surrounding spaces trimmed"},
        {"\u3000Bot\u00a0", "Bot", "Unicode spaces trimmed"},
        {"   ", std::nullopt, "only spaces"},
        {"", std::nullopt, "empty"},
        {"Re\tviewer", std::nullopt, "tab"},
        {"Reviewer\n", std::nullopt, "trailing line feed refused, not trimmed"},
        {"Re\u2028x", std::nullopt, "line separator"},
        {"a\u200db", std::nullopt, "zero-width joiner"},
        {"e\u0301", "\u00e9", "composed"},
        {"MiXeD", "MiXeD", "case kept"},
        {"bad\xff", std::nullopt, "invalid UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(PersonaAgentName::normalized(c.input), c.expected) << c.why;
    EXPECT_EQ(PersonaAgentName::maximumUTF8Bytes, 80u);
}

TEST(PersonaTheme, CasesKeysAndNames) {
    std::vector<std::string> raw;
    for (auto t : PersonaThemes::allCases) raw.push_back(PersonaThemes::rawValue(t));
    // The order is pinned as well as the texts, so reordering the cases fails here.
    EXPECT_EQ(raw, (std::vector<std::string>{"coder", "reviewer", "documentation", "tester", "planner"}));
    EXPECT_EQ(PersonaThemes::localizationKey(PersonaTheme::tester), "persona.theme.tester");
    EXPECT_EQ(PersonaThemes::propAssetName(PersonaTheme::planner), "persona-prop-planner");
    EXPECT_EQ(PersonaThemes::id(PersonaTheme::coder), "coder");
    EXPECT_EQ(PersonaThemes::fromRawValue("documentation"), PersonaTheme::documentation);
    // Raw values match case-sensitively; there is no fallback theme.
    EXPECT_EQ(PersonaThemes::fromRawValue("Coder"), std::nullopt);
}

TEST(Persona, ReadsDocumentedFormAndWritesBack) {
    auto persona = decodeText<Persona>(personaJSON);
    ASSERT_TRUE(persona) << persona.error().message;
    EXPECT_EQ(persona->id().uuidString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(persona->theme(), PersonaTheme::reviewer);
    EXPECT_FALSE(persona->localModel());
    // Writing back normalises: the identifier is upper-case, the null binding disappears and the
    // unknown key is not carried along.
    EXPECT_EQ(persona->toJSON(), JSON::parse(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Ada",
        "theme":"reviewer","harnessID":"codex"})"));

    Persona withModel("Local", PersonaTheme::coder, "opencode", LocalModelBinding("ollama", "qwen3:8b"));
    auto back = decode<Persona>(withModel.toJSON());
    ASSERT_TRUE(back);
    // Equality covers the generated id, so the id has to survive the round trip along with the
    // binding.
    EXPECT_EQ(*back, withModel);
    EXPECT_EQ(back->localModel()->modelID, "qwen3:8b");
}

TEST(Persona, RefusesBadFields) {
    // An incomplete or mistyped binding refuses the whole persona; it is not dropped to leave a
    // persona without a local model.
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"A","theme":"Reviewer","harnessID":"c"})", "theme case"},
        {R"({"id":"not-a-uuid","name":"A","theme":"coder","harnessID":"c"})", "bad identifier"},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":null,"theme":"coder","harnessID":"c"})", "null name"},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"A","theme":"coder"})", "missing harness"},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"A","theme":"coder","harnessID":"c",
            "localModel":{"engineID":"ollama"}})", "binding without model"},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"A","theme":"coder","harnessID":"c",
            "localModel":{"engineID":"ollama","modelID":7}})", "binding model not text"},
    };
    for (const auto& [text, why] : cases) EXPECT_FALSE(decodeText<Persona>(text)) << why;
}

TEST(Persona, IdentityAndCanonicalEquality) {
    Persona a("Ada", PersonaTheme::coder, "claude", std::nullopt);
    Persona b("Ada", PersonaTheme::coder, "claude", std::nullopt);
    // The fields passed in are equal, but each persona gets its own id, and that makes them
    // differ.
    EXPECT_NE(a, b);

    // In a raw string the escapes reach the JSON parser undecoded. One name has the single letter
    // é, the other an e with a combining accent; with the same id the two personas must be equal.
    auto composed = decodeText<Persona>(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Ren\u00e9",
        "theme":"coder","harnessID":"claude"})");
    auto decomposed = decodeText<Persona>(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Rene\u0301",
        "theme":"coder","harnessID":"claude"})");
    ASSERT_TRUE(composed && decomposed);
    EXPECT_EQ(*composed, *decomposed);
}

TEST(AgentLaunchConfiguration, KeepsBindingOnlyForOpenCode) {
    const LocalModelBinding binding("lmstudio", "gemma");
    EXPECT_EQ(AgentLaunchConfiguration("opencode", binding).localModel(), binding);
    // The harness text must match exactly. A capital or a trailing space is enough for the
    // constructor to drop the binding.
    for (const char* harness : {"claude", "codex", "gemini", "OpenCode", "opencode ", ""})
        EXPECT_FALSE(AgentLaunchConfiguration(harness, binding).localModel()) << harness;
    EXPECT_FALSE(AgentLaunchConfiguration("opencode", std::nullopt).localModel());

    EXPECT_NE(AgentLaunchConfiguration("opencode", binding), AgentLaunchConfiguration("opencode", std::nullopt));
    // Bindings are compared by content, so a separately built one with the same texts is equal.
    EXPECT_EQ(AgentLaunchConfiguration("opencode", binding),
              AgentLaunchConfiguration("opencode", LocalModelBinding("lmstudio", "gemma")));
}

TEST(AgentLaunchConfiguration, JSONTakesWhatIsStored) {
    auto stored = decodeText<AgentLaunchConfiguration>(
        R"({"harnessID":"codex","localModel":{"engineID":"omlx","modelID":"m","extra":1}})");
    ASSERT_TRUE(stored) << stored.error().message;
    // Decoding keeps a binding that the constructor would have dropped for this harness, so
    // reading and writing a stored record does not lose it.
    ASSERT_TRUE(stored->localModel());
    EXPECT_EQ(stored->toJSON(), JSON::parse(R"({"harnessID":"codex","localModel":{"engineID":"omlx","modelID":"m"}})"));

    auto nullBinding = decodeText<AgentLaunchConfiguration>(R"({"harnessID":"claude","localModel":null})");
    ASSERT_TRUE(nullBinding);
    EXPECT_FALSE(nullBinding->localModel());
    // A null binding is read as absent and then left out, not written back as null.
    EXPECT_EQ(nullBinding->toJSON(), JSON::parse(R"({"harnessID":"claude"})"));
    EXPECT_FALSE(decodeText<AgentLaunchConfiguration>(R"({"localModel":null})"));
}

TEST(AgentControlProvenance, JSONForm) {
    const auto project = *UUID::fromString("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    const auto persona = *UUID::fromString("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const auto session = *UUID::fromString("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
    AgentControlProvenance p(project, persona, "Planner", session, std::nullopt, Date{789.25});
    const JSON j = p.toJSON();
    // An absent task is omitted from the object. The date is a plain number, and 789.25 has an
    // exact binary form, so comparing it for equality is sound.
    EXPECT_FALSE(j.contains("taskID"));
    EXPECT_EQ(j["createdAt"], 789.25);
    auto back = decode<AgentControlProvenance>(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);

    // Differs from the first record by a quarter in createdAt alone, which shows that the date
    // takes part in equality.
    AgentControlProvenance later(project, persona, "Planner", session, std::nullopt, Date{789.5});
    EXPECT_NE(later, p);

    // A null task reads like a missing one, and the lower-case project id equals the upper-case
    // one above.
    auto nullTask = decodeText<AgentControlProvenance>(R"({"callerProjectID":"7c9e6679-7425-40de-944b-e07fc1f90ae7",
        "callerPersonaID":"0F8FAD5B-D9CB-469F-A165-70867728950E","callerPersonaName":"P",
        "callerSessionID":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","taskID":null,"createdAt":1})");
    ASSERT_TRUE(nullTask) << nullTask.error().message;
    EXPECT_FALSE(nullTask->taskID);
    EXPECT_EQ(nullTask->callerProjectID, project);

    EXPECT_FALSE(decodeText<AgentControlProvenance>(R"({"callerProjectID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        "callerPersonaID":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "callerSessionID":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","createdAt":1})"))
        << "missing persona name";
    // Dates are read as numbers here; ISO text is refused, not converted.
    EXPECT_FALSE(decodeText<AgentControlProvenance>(R"({"callerProjectID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        "callerPersonaID":"0F8FAD5B-D9CB-469F-A165-70867728950E","callerPersonaName":"P",
        "callerSessionID":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","createdAt":"2024-01-01T00:00:00Z"})"))
        << "text date";
}

TEST(AgentStatus, RawValuesKeysAndJSON) {
    EXPECT_EQ(AgentStatuses::fromRawValue("question"), AgentStatus::question);
    // Lookup neither trims nor ignores case, and empty text has no status.
    for (const char* text : {"Idle", "idle ", ""}) EXPECT_EQ(AgentStatuses::fromRawValue(text), std::nullopt) << text;
    EXPECT_EQ(AgentStatuses::localizationKey(AgentStatus::completed), "agent.status.completed");
    EXPECT_EQ(AgentStatuses::localizationKey(AgentStatus::unknown), "agent.status.unknown");
    EXPECT_EQ(decode<AgentStatus>(JSON("working")), AgentStatus::working);
    // An unrecognised text is a decoding error. It does not turn into AgentStatus::unknown,
    // although that value exists.
    EXPECT_FALSE(decode<AgentStatus>(JSON("busy")));
    EXPECT_EQ(encode(AgentStatus::idle), JSON("idle"));
}
