/*
 * Pins the stored form and the naming rules of projects and their sessions. Small builders supply
 * sessions and JSON texts, so a case spells out just what it varies. Session tests cover decoding,
 * refusal, the assistant flag, tmux names and the operations that return changed copies; project
 * tests cover display names, required keys and equality. The file tests then send whole project
 * lists through encoding, disk and decoding, where one bad session refuses the entire list.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "VelmarCore/JSONFile.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;

namespace {

// Upper case is the form identifiers are written in. The tmux name inside minimalSession holds the
// same UUID in lower case, so the two must be changed together.
const char* sessionID = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";
const char* personaID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Each call draws a new random identifier, so two sessions built with equal arguments still
// differ; keep the object when a comparison needs the same session. The optional arguments stand
// in the order the tests use them most conveniently, not in the constructor's: harness comes after
// displayName here but before kind there.
AgentSession makeSession(std::int64_t number, std::optional<UUID> persona = std::nullopt,
                         std::optional<ProjectSessionKind> kind = std::nullopt,
                         std::optional<std::string> displayName = std::nullopt,
                         std::optional<std::string> harness = std::nullopt, std::optional<bool> assistant = std::nullopt) {
    return AgentSession(number, "/opt/tmux", "/bin/zsh", "/usr/bin/claude", UUID::random(), persona, harness,
                        std::nullopt, std::nullopt, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        displayName, assistant);
}

// A session as an older version wrote it: only the required keys.
std::string minimalSession(const std::string& extra = "") {
    // The extra text goes in right before the closing brace, so it must begin with a comma unless
    // it is empty.
    return std::string(R"({"id":")") + sessionID +
           R"(","number":3,"tmuxName":"agent-16fd2706-8baf-433b-82eb-8c7fada847da","runtimePath":"/opt/tmux",)"
           R"("shellPath":"/bin/zsh","harnessPath":"/usr/bin/codex")" + extra + "}";
}

std::string projectWith(const std::string& keys) {
    // Leaves out nextAgentNumber, sessions and personas, so each caller decides which of them are
    // present. As in minimalSession, the added keys begin with a comma.
    return R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"Api","abbreviation":"API","colorHex":"3366FF",)"
           R"("rootPath":"/home/u/api","harnessID":"claude")" + keys + "}";
}

}  // namespace

TEST(ProjectSessionKind, RawValues) {
    EXPECT_EQ(ProjectSessionKinds::fromRawValue("terminal"), ProjectSessionKind::terminal);
    EXPECT_EQ(ProjectSessionKinds::fromRawValue("agent"), ProjectSessionKind::agent);
    // Raw values match exactly, including case, and an unknown text gives no value instead of a
    // default kind.
    EXPECT_EQ(ProjectSessionKinds::fromRawValue("Terminal"), std::nullopt);
    EXPECT_EQ(ProjectSessionKinds::rawValue(ProjectSessionKind::terminal), "terminal");
}

TEST(AgentSession, MinimalObjectReadsAndWritesBackExactly) {
    // A null optional key counts as absent, and an unknown key is tolerated.
    auto session = decodeText<AgentSession>(minimalSession(R"(,"kind":null,"future":{"x":1})"));
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_FALSE(session->kind());
    EXPECT_FALSE(session->isTerminal());
    EXPECT_FALSE(session->isAssistant());
    // Unset optionals are left out when writing, not written as null, and the unknown key is
    // dropped. The output therefore equals the minimal object without the two extras.
    EXPECT_EQ(session->toJSON(), JSON::parse(minimalSession()));
}

TEST(AgentSession, FullObjectRoundTrips) {
    const auto persona = *UUID::fromString(personaID);
    AgentControlProvenance provenance(UUID::random(), persona, "Lead", UUID::random(), UUID::random(), Date{12.5});
    // Each optional argument is filled, so a field lost in writing or reading breaks the equality
    // below.
    AgentSession s(4, "/opt/tmux", "/bin/bash", "/usr/bin/opencode", UUID::random(), persona, "opencode", "conv-1",
                   LocalModelBinding("ollama", "llama"), ProjectSessionKind::agent, "/tmp/oc.db", 1, provenance,
                   "Fix the build", "Helper", true);
    const JSON j = s.toJSON();
    // The 16 constructor arguments each give one key, and the derived tmuxName makes 17. A new
    // stored field must raise this number.
    EXPECT_EQ(j.size(), 17u);
    EXPECT_EQ(j["kind"], "agent");
    EXPECT_EQ(j["personaID"], personaID);
    auto back = decode<AgentSession>(j);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
    EXPECT_TRUE(back->isAssistant());
}

TEST(AgentSession, RefusesBadObjects) {
    // Optional keys may be missing or null, but a present value of the wrong type or spelling
    // refuses the session. The last three cases write out the object because minimalSession would
    // supply a valid number and harnessPath itself.
    const std::vector<std::pair<std::string, const char*>> cases{
        {minimalSession(R"(,"kind":"Terminal")"), "kind in other case"},
        {minimalSession(R"(,"kind":"shell")"), "unknown kind"},
        {minimalSession(R"(,"openCodeMajorVersion":1.5)"), "fractional integer"},
        {minimalSession(R"(,"assistant":"yes")"), "Boolean as text"},
        {minimalSession(R"(,"personaID":"0F8FAD5B")"), "short identifier"},
        {minimalSession(R"(,"localModel":{"modelID":"m"})"), "bad nested binding"},
        {minimalSession(R"(,"controlProvenance":{})"), "bad nested provenance"},
        {R"({"id":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","number":1e30,"tmuxName":"t","runtimePath":"r",
            "shellPath":"s","harnessPath":"h"})", "number out of range"},
        {R"({"id":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","tmuxName":"t","runtimePath":"r",
            "shellPath":"s","harnessPath":"h"})", "missing number"},
        {R"({"id":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","number":1,"tmuxName":"t","runtimePath":"r",
            "shellPath":"s","harnessPath":null})", "null required path"},
    };
    for (const auto& [text, why] : cases) EXPECT_FALSE(decodeText<AgentSession>(text)) << why;
}

TEST(AgentSession, AssistantNeedsPersonaAndFlag) {
    const auto persona = UUID::random();
    // The flag without a persona is not enough, and neither is a persona whose flag is missing or
    // false.
    EXPECT_FALSE(makeSession(1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true).isAssistant());
    EXPECT_FALSE(makeSession(0, persona).isAssistant());
    EXPECT_FALSE(makeSession(0, persona, std::nullopt, std::nullopt, std::nullopt, false).isAssistant());
    EXPECT_TRUE(makeSession(0, persona).presentingAssistant(true).isAssistant());
    // The getter tells a stored false from a flag that was never set; isAssistant() gives false
    // for both.
    EXPECT_EQ(makeSession(0, persona).presentingAssistant(false).assistant(), false);
}

TEST(AgentSession, TmuxNameFollowsIdentifier) {
    AgentSession s = makeSession(1);
    EXPECT_EQ(s.tmuxName(), "agent-" + s.id().lowercaseString());
    // The prefix "agent-" has 6 characters and a UUID in text form has 36, which makes 42.
    EXPECT_EQ(s.tmuxName().size(), 42u);
    for (char c : s.tmuxName()) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));

    // Decoding keeps a stored name even when it doesn't follow the identifier.
    auto stored = decodeText<AgentSession>(
        R"({"id":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","number":1,"tmuxName":"legacy-name","runtimePath":"r",
            "shellPath":"s","harnessPath":"h"})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tmuxName(), "legacy-name");
    const std::string rule = "agent-16fd2706-8baf-433b-82eb-8c7fada847da";
    // The copy operations build the name anew from the identifier instead of carrying it over, so
    // "legacy-name" is lost in each of the three copies. Code that still needs the stored name
    // must read it before making a copy.
    EXPECT_EQ(stored->presentingAssistant(false).tmuxName(), rule);
    EXPECT_EQ(stored->bindingHarness("claude").tmuxName(), rule);
    EXPECT_EQ(stored->resumingConversation("c").tmuxName(), rule);
}

TEST(AgentSession, CopyOperations) {
    AgentSession codex = makeSession(2, std::nullopt, std::nullopt, std::nullopt, "codex");
    // Binding fills in a harness only where none is set, so a session bound to codex stays with
    // codex.
    EXPECT_EQ(codex.bindingHarness("claude").harnessID(), "codex");
    AgentSession unbound = makeSession(3);
    // The result is a separate session under the same identifier and number.
    AgentSession bound = unbound.bindingHarness("claude");
    EXPECT_EQ(bound.harnessID(), "claude");
    EXPECT_EQ(bound.id(), unbound.id());
    EXPECT_EQ(bound.number(), 3);

    auto terminal = decodeText<AgentSession>(minimalSession(R"(,"kind":"terminal")"));
    ASSERT_TRUE(terminal);
    // A terminal session takes no harness: binding returns it unchanged, and without an error the
    // caller could notice.
    AgentSession same = terminal->bindingHarness("claude");
    EXPECT_EQ(same, *terminal);
    EXPECT_FALSE(same.harnessID());

    AgentSession resumed = unbound.resumingConversation("abc");
    // The two path arguments are optional, and when they are left out the session's own shell and
    // harness paths stay.
    EXPECT_EQ(resumed.resumeConversationID(), "abc");
    EXPECT_EQ(resumed.shellPath(), "/bin/zsh");
    EXPECT_EQ(resumed.harnessPath(), "/usr/bin/claude");
    AgentSession moved = unbound.resumingConversation("abc", std::string("/bin/fish"), std::string("/opt/claude"));
    EXPECT_EQ(moved.shellPath(), "/bin/fish");
    EXPECT_EQ(moved.harnessPath(), "/opt/claude");
    // Unlike binding, setting a conversation does take effect on a terminal session.
    EXPECT_EQ(terminal->resumingConversation("t1").resumeConversationID(), "t1");
}

TEST(VelmarProject, ShortInitialiser) {
    VelmarProject a("Api", "API", "3366FF", "/home/u/api", "claude");
    VelmarProject b("Api", "API", "3366FF", "/home/u/api", "claude");
    // The short form draws a fresh identifier, so projects with equal texts are still different
    // projects. Numbering starts at 1.
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.nextAgentNumber, 1);
    EXPECT_TRUE(a.sessions.empty());
    EXPECT_TRUE(a.personas.empty());
}

TEST(VelmarProject, AgentNamesAndPersonaLookup) {
    VelmarProject project("Api", "API", "3366FF", "/p", "claude");
    Persona reviewer("Reviewer", PersonaTheme::reviewer, "codex", std::nullopt);
    // The order of the two push_back calls matters: lookup takes the first persona with a matching
    // identifier, so Reviewer must win over Twin.
    project.personas.push_back(reviewer);
    // A second persona under the same identifier, as a hand-edited file may hold.
    auto twin = decodeText<Persona>(JSON{{"id", reviewer.id().uuidString()}, {"name", "Twin"}, {"theme", "coder"},
                                         {"harnessID", "claude"}}.dump());
    ASSERT_TRUE(twin);
    project.personas.push_back(*twin);

    // The name is chosen by the first rule that fits. A terminal gives abbreviation, "-T" and
    // number, even with a persona and a display name; then comes the persona's name, then the
    // display name, then abbreviation and number.
    EXPECT_EQ(project.agentName(makeSession(2, reviewer.id(), ProjectSessionKind::terminal, "Named")), "API-T2");
    EXPECT_EQ(project.agentName(makeSession(0, reviewer.id(), std::nullopt, "Named")), "Reviewer");
    // A persona identifier that matches nothing in the project falls through to the display name.
    EXPECT_EQ(project.agentName(makeSession(0, UUID::random(), std::nullopt, "Named")), "Named");
    EXPECT_EQ(project.agentName(makeSession(7, UUID::random())), "API7");
    EXPECT_EQ(project.agentName(makeSession(5, std::nullopt, ProjectSessionKind::agent)), "API5");
    // The hyphen is the minus sign of -3, not a separator; compare API5 above.
    EXPECT_EQ(project.agentName(makeSession(-3)), "API-3");
    EXPECT_EQ(project.persona(makeSession(0, reviewer.id()))->name(), "Reviewer");
    EXPECT_FALSE(project.persona(makeSession(1)));
}

TEST(VelmarProject, PersonasOptionalSessionsAndNumberRequired) {
    // Personas may be missing or null, and both read as an empty list. Writing then puts out an
    // empty array, so the key appears in the output even if the input had none.
    for (const char* personas : {"", R"(,"personas":null)"}) {
        auto p = decodeText<VelmarProject>(projectWith(std::string(R"(,"nextAgentNumber":4,"sessions":[])") + personas));
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_TRUE(p->personas.empty());
        EXPECT_EQ(p->toJSON()["personas"], JSON::array());
    }
    // The next number and the session list have no default. Without either of them, or with an
    // object in place of the list, the project is refused.
    EXPECT_FALSE(decodeText<VelmarProject>(projectWith(R"(,"sessions":[])")));
    EXPECT_FALSE(decodeText<VelmarProject>(projectWith(R"(,"nextAgentNumber":4)")));
    EXPECT_FALSE(decodeText<VelmarProject>(projectWith(R"(,"nextAgentNumber":4,"sessions":{})")));
}

TEST(ProjectsFile, WrittenListReadsBackEqual) {
    // Declared before the path is worked out and kept in scope to the end, so that writing and
    // reading happen under the same home.
    VelmarTesting::TemporaryHome home;
    VelmarProject api("Caf\u00e9", "API", "3366FF", "/home/u/api", "claude");
    Persona lead("Lead", PersonaTheme::planner, "opencode", LocalModelBinding("ollama", "qwen"));
    api.personas.push_back(lead);
    api.sessions.push_back(makeSession(0, lead.id(), std::nullopt, std::nullopt, std::nullopt, true));
    api.sessions.push_back(makeSession(1));
    // An agent and a terminal may share number 1, and both must survive the round trip.
    api.sessions.push_back(makeSession(1, std::nullopt, ProjectSessionKind::terminal));
    api.nextAgentNumber = 2;
    VelmarProject web("Web", "WEB", "FF0000", "/home/u/web", "codex");
    const std::vector<VelmarProject> projects{api, web};

    const auto path = VelmarPlatform::applicationSupportDirectory() / "projects.json";
    // The write comes after the folder is made, and mode 0700 gives access to the owner alone.
    ASSERT_TRUE(VelmarPlatform::createDirectories(path.parent_path(), 0700));
    ASSERT_TRUE(writeJSONFile(path, encode(projects)));
    // The raw read shows that the top level of the file is a plain array, which the typed read
    // below could not tell apart from a wrapper. The limit 1 << 20 is 1048576 bytes.
    auto read = readJSONFile(path, 1 << 20);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->is_array());
    auto back = readRecordFile<std::vector<VelmarProject>>(path, 1 << 20);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, projects);
    // The persona link still works after reading: the session finds Lead through the identifier it
    // stores, not through a pointer.
    EXPECT_EQ((*back)[0].agentName((*back)[0].sessions[0]), "Lead");
}

TEST(ProjectsFile, OneBadSessionFailsTheWholeList) {
    const std::string good = projectWith(R"(,"nextAgentNumber":4,"sessions":[)" + minimalSession() + "]");
    // The second session differs from the first only in its kind, written in capitals, which is
    // not a known raw value.
    const std::string bad = projectWith(R"(,"nextAgentNumber":4,"sessions":[)" + minimalSession() + "," +
                                        minimalSession(R"(,"kind":"TERMINAL")") + "]");
    // The good project must pass alone first; otherwise the refusal below would not show that the
    // bad one caused it.
    auto ok = decodeText<std::vector<VelmarProject>>("[" + good + "]");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)[0].sessions.size(), 1u);
    EXPECT_FALSE(decodeText<std::vector<VelmarProject>>("[" + good + "," + bad + "]"));
}

TEST(VelmarProject, EqualityIsCanonicalAndOrdered) {
    const auto id = UUID::random();
    AgentSession s1 = makeSession(1), s2 = makeSession(2);
    // The name here ends in a plain e followed by the combining accent U+0301, while b uses the
    // single character U+00E9. Both share one project identifier and the same session objects,
    // since fresh ones would differ.
    VelmarProject a(id, "Cafe\u0301", "C", "00FF00", "/p", "claude", 3, {s1, s2}, {});
    VelmarProject b(id, "Caf\u00e9", "C", "00FF00", "/p", "claude", 3, {s1, s2}, {});
    VelmarProject swapped(id, "Caf\u00e9", "C", "00FF00", "/p", "claude", 3, {s2, s1}, {});
    EXPECT_EQ(a, b);
    // The sessions are the same, but their order is part of equality.
    EXPECT_NE(a, swapped);
    b.nextAgentNumber = 4;
    EXPECT_NE(a, b);
}
