// The resource inventory: its rules over projects and a socket inventory,
// its limits, its anonymity and its strict JSON form.
#include <gtest/gtest.h>

#include <functional>

#include "Velmarix/Diagnostics/WorkspaceResourceDiagnostic.h"

namespace {

using namespace Velmarix;
using R = WorkspaceResourceDiagnostic;
using VelmarCore::AgentSession;
using VelmarCore::Persona;
using VelmarCore::ProjectSessionKind;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarRuntime::DiagnosticLiveSession;
using VelmarRuntime::DiagnosticSessionInventory;
using VelmarRuntime::DiagnosticSocketInventory;
using SocketState = VelmarRuntime::DiagnosticSocketState;
using SocketFailure = VelmarRuntime::DiagnosticSocketFailure;

// Collection time for all the inventories. It is written as 2027-01-15T08:00:00Z, which the first
// test expects word for word.
const DiagnosticDate at = DiagnosticDate(std::chrono::seconds(1'800'000'000));

// Makes a session record in which kind, harness and persona may be left open. make() then has to
// settle them, falling back on the project's harness where the record has none.
AgentSession session(std::optional<ProjectSessionKind> kind = std::nullopt, std::optional<std::string> harness = std::nullopt,
                     std::optional<UUID> persona = std::nullopt) {
    // Counts on across all tests in the run, so each record gets its own number. No test should
    // rely on a particular value.
    static std::int64_t number = 0;
    return AgentSession(++number, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), persona,
                        std::move(harness), std::nullopt, std::nullopt, kind, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt);
}

// The name and the path are there to be searched for: the anonymity test checks that neither
// "Secret" nor "/home/someone" reaches the JSON. The id is random, so a matching socket has to be
// built from this project's own id().
VelmarProject project(std::vector<AgentSession> sessions = {}, std::vector<Persona> personas = {},
                      std::string harness = "claude") {
    return VelmarProject(UUID::random(), "Secret Project", "SP", "3366FF", "/home/someone/secret", std::move(harness), 1,
                         std::move(sessions), std::move(personas));
}

// The word "Hidden" is what the anonymity test looks for in the output.
Persona persona(std::string harness = "claude") {
    return Persona("Hidden Persona", VelmarCore::PersonaTheme::coder, std::move(harness), std::nullopt);
}

// The figures follow the name in a fixed order: panes, dead panes, then alive, missing, zombie and
// unknown processes, then attached clients. The defaults describe one pane with a living process
// and nobody attached.
DiagnosticLiveSession live(std::string name, std::int64_t panes = 1, std::int64_t dead = 0, std::int64_t alive = 1,
                           std::int64_t missing = 0, std::int64_t zombie = 0, std::int64_t unknown = 0,
                           std::int64_t attached = 0) {
    return {std::move(name), panes, dead, alive, missing, zombie, unknown, attached};
}

// The id decides where the socket ends up. If it equals a project's id, the socket describes that
// project; otherwise make() lists it as an extra socket.
DiagnosticSocketInventory socket(const UUID& id, SocketState state, std::vector<DiagnosticLiveSession> sessions = {},
                                 std::optional<SocketFailure> failure = std::nullopt) {
    return {id, true, state, failure, std::move(sessions)};
}

DiagnosticSessionInventory inventory(std::vector<DiagnosticSocketInventory> sockets) {
    DiagnosticSessionInventory i;
    i.directoryState = VelmarRuntime::DiagnosticSocketDirectoryState::valid;
    i.sockets = std::move(sockets);
    // Counts the member and not the parameter, which has just been moved from.
    i.inspectedSocketCount = static_cast<std::int64_t>(i.sockets.size());
    return i;
}

// With no sockets and no projects, the lists are empty, but the counts and the total are still
// written as zeros instead of being left out.
TEST(ResourceInventory, NothingGivesEmptyListsAndZeroCounts) {
    const auto r = R::make(inventory({}), {}, true, at);
    EXPECT_TRUE(r.projects.empty() && r.extraProjectSockets.empty() && r.extraSessions.empty());
    EXPECT_EQ(r.counts, R::Counts{});
    EXPECT_EQ(r.extraSessionCount, 0);
    EXPECT_FALSE(r.projectsTruncated || r.detailsTruncated);
    const auto json = toJSON(r);
    EXPECT_EQ(json["counts"]["resourceTotal"], 0);
    EXPECT_EQ(json["collectedAt"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(json["processScope"], "velmarixTmuxPaneRoots");
}

// Each case puts one live session on a project's socket and checks which state make() draws from
// its pane and process figures.
TEST(ResourceInventory, SessionStateAndAttachmentRules) {
    struct Case {
        const char* name;
        DiagnosticLiveSession figures;
        R::SessionState state;
        R::Attachment attachment;
    };
    // Dead panes are weighed before processes: two dead out of two give deadPane even with two
    // living processes. One dead out of two gives mixed, as does one alive beside one zombie. No
    // panes at all gives unknown. Attachment follows the client count alone, so the last case is
    // unknown and still attached.
    const std::vector<Case> cases{
        {"running, attached", live("", 2, 0, 2, 0, 0, 0, 1), R::SessionState::running, R::Attachment::attached},
        {"no panes", live("", 0, 0, 0), R::SessionState::unknown, R::Attachment::detached},
        {"all dead whatever the processes", live("", 2, 2, 2), R::SessionState::deadPane, R::Attachment::detached},
        {"one of two dead", live("", 2, 1, 1), R::SessionState::mixed, R::Attachment::detached},
        {"alive and zombie", live("", 2, 0, 1, 0, 1), R::SessionState::mixed, R::Attachment::detached},
        {"all zombies", live("", 2, 0, 0, 0, 2), R::SessionState::zombieProcess, R::Attachment::detached},
        {"all missing", live("", 2, 0, 0, 2), R::SessionState::missingProcess, R::Attachment::detached},
        {"all unknown", live("", 3, 0, 0, 0, 0, 3, 2), R::SessionState::unknown, R::Attachment::attached},
    };
    for (const auto& c : cases) {
        auto p = project({session()});
        auto figures = c.figures;
        // Live sessions are matched to records by tmux name. The table leaves the name empty,
        // since it is known only once the project exists; without this line the record would count
        // as not listed.
        figures.name = p.sessions[0].tmuxName();
        const auto r = R::make(inventory({socket(p.id(), SocketState::observed, {figures})}), {p}, true, at);
        const auto& s = r.projects.at(0).sessions.at(0);
        EXPECT_EQ(s.state, c.state) << c.name;
        EXPECT_EQ(s.attachment, c.attachment) << c.name;
        ASSERT_TRUE(s.observation) << c.name;
        // The raw figures are kept beside the derived state, so a reader of the report can see
        // what led to it.
        EXPECT_EQ(s.observation->paneCount, c.figures.paneCount) << c.name;
        EXPECT_EQ(s.observation->attachedClients, c.figures.attachedClients) << c.name;
        // A session that was matched to a record must not be reported a second time as an extra
        // one.
        EXPECT_TRUE(r.extraSessions.empty()) << c.name;
    }
}

// Three projects with one session record each: one on an observed socket that lists a different
// name, one without any socket, and one on a stale socket.
TEST(ResourceInventory, SocketsThatSayNothingAboutTheSessions) {
    auto listed = project({session()}, {persona()});
    auto unseen = project({session()}, {persona()});
    auto stale = project({session()});
    const auto r = R::make(inventory({socket(listed.id(), SocketState::observed, {live("other-name")}),
                                      socket(stale.id(), SocketState::staleSocket)}),
                           {listed, unseen, stale}, true, at);
    // Observed, but tmux does not list the record's session.
    const auto& notListed = r.projects[0].sessions[0];
    // An observed socket is able to say that the session is missing, which is why this is
    // notListed and not unknown. Attachment then has no meaning and the observation key is left
    // out.
    EXPECT_EQ(notListed.state, R::SessionState::notListed);
    EXPECT_EQ(notListed.attachment, R::Attachment::notApplicable);
    EXPECT_FALSE(toJSON(notListed).contains("observation"));
    EXPECT_FALSE(toJSON(r.projects[0]).contains("socketFailure"));
    // No socket in the inventory at all.
    EXPECT_EQ(r.projects[1].socketState, SocketState::skipped);
    // A project absent from the inventory is shown as skipped for lack of budget, not as stopped.
    // Its sessions and personas stay unknown, because nothing was learned about them.
    EXPECT_EQ(r.projects[1].socketFailure, SocketFailure::budgetExceeded);
    EXPECT_EQ(r.projects[1].sessions[0].state, R::SessionState::unknown);
    EXPECT_EQ(r.projects[1].sessions[0].attachment, R::Attachment::unknown);
    EXPECT_EQ(r.projects[1].personas[0].state, R::PersonaState::unknown);
    // A stale socket without a failure writes no failure key.
    EXPECT_EQ(r.projects[2].socketState, SocketState::staleSocket);
    EXPECT_FALSE(toJSON(r.projects[2]).contains("socketFailure"));
    EXPECT_EQ(r.projects[2].sessions[0].state, R::SessionState::unknown);
    // The unlisted name on the listed project's socket is an extra session.
    ASSERT_EQ(r.extraSessions.size(), 1u);
    // Aliases start at 1 in the order the projects are given, so the first project is 1.
    EXPECT_EQ(r.extraSessions[0].projectAlias, 1);
}

// Follows five records that differ in kind, harness and persona through make(), with an observed
// socket that lists none of them.
TEST(ResourceInventory, KindsHarnessesAndPersonaLinks) {
    auto known = persona("gemini");
    auto p = project({session(ProjectSessionKind::terminal, "claude"), session(std::nullopt, std::nullopt),
                      session(ProjectSessionKind::agent, "somethingelse"), session(std::nullopt, "opencode", known.id()),
                      session(std::nullopt, std::nullopt, UUID::random())},
                     {known}, "codex");
    const auto r = R::make(inventory({socket(p.id(), SocketState::observed)}), {p}, true, at);
    const auto& s = r.projects[0].sessions;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].kind, ProjectSessionKind::terminal);
    // The terminal kind wins over the harness stored in the record, here "claude".
    EXPECT_EQ(s[0].harness, R::Harness::terminal);
    EXPECT_EQ(s[1].kind, ProjectSessionKind::agent);
    // This record has neither kind nor harness, so it becomes an agent with the project's own
    // harness, codex.
    EXPECT_EQ(s[1].harness, R::Harness::codex);
    // A harness name that is not recognised becomes other. It does not fall back to the project's.
    EXPECT_EQ(s[2].harness, R::Harness::other);
    EXPECT_EQ(s[3].personaAlias, 1);
    EXPECT_FALSE(s[3].missingPersonaLink);
    // The record names a persona that the project does not have. This is flagged, and the alias
    // key is omitted from the JSON.
    EXPECT_TRUE(s[4].missingPersonaLink);
    EXPECT_FALSE(toJSON(s[4]).contains("personaAlias"));
    const auto& c = r.projects[0].counts;
    EXPECT_EQ(c, (R::Counts{5, 2, 1, 1, 2, 1}));
    // The total is worked out by resourceTotal() when it is needed. Here its parts are 2 + 1 + 1 +
    // 1 = 5.
    EXPECT_EQ(toJSON(c)["resourceTotal"], 2 + 1 + 1 + 1);
    const auto& pe = r.projects[0].personas[0];
    // Taken from the persona itself, although its linked session runs opencode and the project
    // uses codex.
    EXPECT_EQ(pe.harness, R::Harness::gemini);
    // The link is given by alias, and 4 is the position of that record in the project, counted
    // from 1.
    EXPECT_EQ(pe.linkedSessionAliases, std::vector<std::int64_t>{4});
    EXPECT_EQ(pe.state, R::PersonaState::dormant);  // its record is not live on an observed socket: notListed
}

TEST(ResourceInventory, PersonaStateRule) {
    struct Case {
        const char* name;
        SocketState socketState;
        bool linked;
        std::optional<DiagnosticLiveSession> figures;
        R::PersonaState state;
    };
    // A running record makes the persona active. With an observed socket, having no record, an
    // unlisted one or a dead one means dormant. If the socket was not observed, or the figures
    // settle nothing, as with zero panes or a missing process beside an unknown one, the state
    // stays unknown.
    const std::vector<Case> cases{
        {"no records, observed", SocketState::observed, false, std::nullopt, R::PersonaState::dormant},
        {"no records, stale socket", SocketState::staleSocket, false, std::nullopt, R::PersonaState::unknown},
        {"a live alive record", SocketState::observed, true, live("", 1, 0, 1), R::PersonaState::active},
        {"a record that is not listed", SocketState::observed, true, std::nullopt, R::PersonaState::dormant},
        {"a dead record", SocketState::observed, true, live("", 1, 1, 0), R::PersonaState::dormant},
        {"a record of no panes", SocketState::observed, true, live("", 0, 0, 0), R::PersonaState::unknown},
        {"a record of unknown and missing processes", SocketState::observed, true, live("", 2, 0, 0, 1, 0, 1),
         R::PersonaState::unknown},
    };
    for (const auto& c : cases) {
        auto who = persona();
        auto p = project(c.linked ? std::vector{session(std::nullopt, std::nullopt, who.id())} : std::vector<AgentSession>{},
                         {who});
        std::vector<DiagnosticLiveSession> sessions;
        // Only linked cases carry figures, so the first session record exists when its name is
        // copied below. Without figures the socket lists nothing.
        if (c.figures) {
            sessions.push_back(*c.figures);
            sessions.back().name = p.sessions[0].tmuxName();
        }
        const auto r = R::make(inventory({socket(p.id(), c.socketState, sessions)}), {p}, true, at);
        const auto& pe = r.projects[0].personas.at(0);
        EXPECT_EQ(pe.state, c.state) << c.name;
        // These two members depend on the stored records alone, whatever the socket reported.
        EXPECT_EQ(pe.hasSessionRecord, c.linked) << c.name;
        EXPECT_EQ(pe.sessionRecordCount, c.linked ? 1 : 0) << c.name;
    }
}

// Exercises the caps one after another. Lists are cut from the end while the counts cover
// everything, and a flag tells that something was left out. The first three blocks pass an empty
// inventory, so the caps hold without any socket.
TEST(ResourceInventory, Limits) {
    // 70 records of one persona: 64 links listed.
    auto who = persona();
    std::vector<AgentSession> many;
    for (int i = 0; i < 70; ++i) many.push_back(session(std::nullopt, std::nullopt, who.id()));
    auto linked = project(many, {who});
    auto r = R::make(inventory({}), {linked}, true, at);
    // Refers into r, which is assigned anew further down, so it must not be used beyond this
    // block.
    const auto& pe = r.projects[0].personas[0];
    EXPECT_EQ(pe.sessionRecordCount, 70);
    EXPECT_EQ(pe.linkedSessionAliases.size(), 64u);
    // The first 64 links are kept in order, so the last one listed has alias 64.
    EXPECT_EQ(pe.linkedSessionAliases.back(), 64);
    EXPECT_TRUE(pe.linksTruncated);
    // The 70 sessions are far below the session cap, so the cut in the links alone raises this
    // flag.
    EXPECT_TRUE(r.detailsTruncated);

    // 101 projects: 100 listed, counted over all.
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 101; ++i) projects.push_back(project({session()}));
    r = R::make(inventory({}), projects, true, at);
    ASSERT_EQ(r.projects.size(), 100u);
    EXPECT_EQ(r.projects.front().alias, 1);
    EXPECT_EQ(r.projects.back().alias, 100);
    // Includes the session of the 101st project, which is not listed itself.
    EXPECT_EQ(r.counts.sessionRecords, 101);
    EXPECT_TRUE(r.projectsTruncated && r.detailsTruncated);

    // The session budget runs over the projects together.
    std::vector<AgentSession> six;
    // The first project has 600 records and uses up the budget of 500. The second gets none,
    // although its 10 would fit on their own, and is marked as truncated. The count still comes to
    // 600 + 10 = 610.
    for (int i = 0; i < 600; ++i) six.push_back(session());
    std::vector<AgentSession> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(session());
    r = R::make(inventory({}), {project(six), project(ten)}, true, at);
    EXPECT_EQ(r.projects[0].sessions.size(), 500u);
    EXPECT_TRUE(r.projects[0].sessionsTruncated);
    EXPECT_TRUE(r.projects[1].sessions.empty());
    EXPECT_TRUE(r.projects[1].sessionsTruncated);
    EXPECT_EQ(r.counts.sessionRecords, 610);

    // 250 extra tmux sessions: 200 listed, all counted.
    std::vector<DiagnosticLiveSession> lives;
    for (int i = 0; i < 250; ++i) lives.push_back(live("extra-" + std::to_string(i)));
    // No project is registered, so the random id makes this an extra socket and all 250 of its
    // sessions extra ones.
    r = R::make(inventory({socket(UUID::random(), SocketState::observed, lives)}), {}, true, at);
    ASSERT_EQ(r.extraSessions.size(), 200u);
    EXPECT_EQ(r.extraSessions.back().alias, 200);
    EXPECT_EQ(r.extraSessionCount, 250);
    EXPECT_TRUE(r.detailsTruncated);
    // The cap of 200 limits only the list of sessions; the socket keeps its full count.
    EXPECT_EQ(r.extraProjectSockets.at(0).sessionCount, 250);
}

// Runs the same inventory twice, because whether the projects were loaded decides what can be said
// about strangers: without them a socket cannot be called unregistered, only unknown.
TEST(ResourceInventory, ExtraSocketsAndSessionsWithTheirRegistration) {
    for (const bool loaded : {true, false}) {
        auto p = project({session()});
        const UUID stranger = UUID::random();
        // The first socket belongs to the project and holds its recorded session plus one other.
        // The second timed out, and the third belongs to no known project and has three sessions.
        const auto r = R::make(
            inventory({socket(p.id(), SocketState::observed, {live(p.sessions[0].tmuxName()), live("unnamed")}),
                       socket(UUID::random(), SocketState::unavailable, {}, SocketFailure::timeout),
                       socket(stranger, SocketState::observed, {live("a"), live("b", 1, 0, 1, 0, 0, 0, 3), live("c")})}),
            {p}, loaded, at);
        ASSERT_EQ(r.extraProjectSockets.size(), 2u);
        EXPECT_EQ(r.extraProjectSockets[0].alias, 1);
        EXPECT_EQ(r.extraProjectSockets[0].failure, SocketFailure::timeout);
        // A socket that could not be queried is still listed with its failure, and has a count of
        // zero.
        EXPECT_EQ(r.extraProjectSockets[0].sessionCount, 0);
        EXPECT_EQ(r.extraProjectSockets[1].alias, 2);
        EXPECT_EQ(r.extraProjectSockets[1].sessionCount, 3);
        EXPECT_EQ(r.extraProjectSockets[1].registration,
                  loaded ? R::Registration::unregisteredProject : R::Registration::unknown);
        // One unrecorded session on the project's socket and three on the unknown socket make
        // four.
        ASSERT_EQ(r.extraSessions.size(), 4u);
        // An extra session points either to a project or to an extra socket, never to both in this
        // inventory.
        EXPECT_EQ(r.extraSessions[0].projectAlias, 1);
        EXPECT_FALSE(r.extraSessions[0].extraProjectSocketAlias);
        EXPECT_EQ(r.extraSessions[0].registration,
                  loaded ? R::Registration::unregisteredSession : R::Registration::unknown);
        // The remaining three carry on with aliases 2 to 4. They refer to extra socket 2, because
        // the one that timed out came first and took 1.
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(r.extraSessions[i].alias, static_cast<std::int64_t>(i + 1));
            EXPECT_FALSE(r.extraSessions[i].projectAlias);
            EXPECT_EQ(r.extraSessions[i].extraProjectSocketAlias, 2);
            EXPECT_EQ(r.extraSessions[i].registration,
                      loaded ? R::Registration::unregisteredProject : R::Registration::unknown);
        }
        // Index 2 is the session "b", the only one created with attached clients.
        EXPECT_EQ(r.extraSessions[2].attachment, R::Attachment::attached);
        EXPECT_EQ(r.extraSessions[2].state, R::SessionState::running);
        EXPECT_EQ(r.extraSessionCount, 4);
    }
}

TEST(ResourceInventory, ApplicationSessionNames) {
    const auto id = UUID::random();
    // Only "agent-" followed by a complete UUID in lowercase counts. The same id as uuidString()
    // spells it fails, and so do one trailing character, another prefix and the bare id.
    const std::vector<std::pair<std::string, bool>> cases{
        {"agent-" + id.lowercaseString(), true},
        {"agent-" + id.uuidString(), false},
        {"agent-not-a-uuid", false},
        {"agent-" + id.lowercaseString() + "x", false},
        {"session-" + id.lowercaseString(), false},
        {id.lowercaseString(), false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(R::isVelmarixSessionName(name), expected) << name;
}

// Feeds ids, names and paths through every part of the inventory used here: a recorded session, an
// unrecorded one, and a stranger whose session name contains its own id.
TEST(ResourceInventory, NamesNothingItWasGiven) {
    auto who = persona();
    auto p = project({session(std::nullopt, std::nullopt, who.id()), session(ProjectSessionKind::terminal)}, {who});
    const UUID stranger = UUID::random();
    const auto r = R::make(
        inventory({socket(p.id(), SocketState::observed, {live(p.sessions[0].tmuxName()), live("private-name")}),
                   socket(stranger, SocketState::observed, {live("agent-" + stranger.lowercaseString())})}),
        {p}, true, at);
    // Searching the whole text finds a leak in whichever field it might turn up.
    const auto text = toJSON(r).dump();
    // Ids are looked for in both spellings, since a leak could come from either uuidString() or
    // lowercaseString().
    for (const std::string& secret :
         {p.id().uuidString(), p.id().lowercaseString(), stranger.uuidString(), stranger.lowercaseString(),
          p.sessions[0].tmuxName(), p.sessions[1].tmuxName(), std::string("private-name"), std::string("Secret"),
          std::string("/home/someone"), std::string("Hidden"), who.id().lowercaseString(), who.id().uuidString()})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST(ResourceInventory, JSONReadsBackStrictly) {
    auto who = persona();
    auto p = project({session(std::nullopt, std::nullopt, who.id()), session(ProjectSessionKind::terminal)}, {who});
    // Mixes a running session, a record that is not listed, an extra session and a failed socket,
    // with the projects not loaded, so that optional members occur both present and absent in the
    // round trip.
    const auto r = R::make(
        inventory({socket(p.id(), SocketState::observed, {live(p.sessions[0].tmuxName(), 2, 0, 2), live("x")}),
                   socket(UUID::random(), SocketState::unavailable, {}, SocketFailure::queryFailed)}),
        {p}, false, at);
    auto json = toJSON(r);
    const auto back = workspaceResourceDiagnosticFromJSON(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);

    // A wrong total is read past and written anew.
    json["counts"]["resourceTotal"] = 999;
    json["unknownKey"] = "ignored";
    const auto fixed = workspaceResourceDiagnosticFromJSON(json);
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(toJSON(*fixed)["counts"]["resourceTotal"], r.counts.resourceTotal());

    // The session record's rules, one key at a time.
    const auto session = toJSON(r.projects[0].sessions[0]);
    struct Case {
        const char* name;
        std::function<void(DiagnosticJSON&)> change;
        bool reads;
    };
    // personaAlias may be missing or null, while kind must be there and be spelled exactly. Whole
    // numbers are not taken from text or from a fraction such as 1.5. An optional member that is
    // present must still have the right form, so the number 3 as an observation fails.
    const std::vector<Case> cases{
        {"as written", [](DiagnosticJSON&) {}, true},
        {"no kind", [](DiagnosticJSON& j) { j.erase("kind"); }, false},
        {"null kind", [](DiagnosticJSON& j) { j["kind"] = nullptr; }, false},
        {"kind in another case", [](DiagnosticJSON& j) { j["kind"] = "Agent"; }, false},
        {"harness in another case", [](DiagnosticJSON& j) { j["harness"] = "Claude"; }, false},
        {"alias as text", [](DiagnosticJSON& j) { j["alias"] = "1"; }, false},
        {"alias as a fraction", [](DiagnosticJSON& j) { j["alias"] = 1.5; }, false},
        {"no persona alias", [](DiagnosticJSON& j) { j.erase("personaAlias"); }, true},
        {"null persona alias", [](DiagnosticJSON& j) { j["personaAlias"] = nullptr; }, true},
        {"observation of the wrong type", [](DiagnosticJSON& j) { j["observation"] = 3; }, false},
    };
    for (const auto& c : cases) {
        // Works on a copy, so that no change carries over into the next case.
        auto j = session;
        c.change(j);
        EXPECT_EQ(resourceSessionFromJSON(j).has_value(), c.reads) << c.name;
    }
    // Shows that the alias does arrive when it is written, so the empty result below comes from
    // the missing key.
    EXPECT_FALSE(resourceSessionFromJSON(session)->personaAlias == std::nullopt);
    auto noAlias = session;
    noAlias.erase("personaAlias");
    EXPECT_FALSE(resourceSessionFromJSON(noAlias)->personaAlias);

    // Each of these is required at the top level, and removing any one of them makes the whole
    // document unreadable.
    for (const char* key : {"collectedAt", "projects", "counts", "detailsTruncated"}) {
        auto j = toJSON(r);
        j.erase(key);
        EXPECT_FALSE(workspaceResourceDiagnosticFromJSON(j)) << key;
    }
    auto badDate = toJSON(r);
    // A space in place of the T, and no zone at the end, is not the form that toJSON() writes, so
    // it is refused.
    badDate["collectedAt"] = "2027-01-15 08:00:00";
    EXPECT_FALSE(workspaceResourceDiagnosticFromJSON(badDate));
}

}  // namespace
