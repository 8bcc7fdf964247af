/*
 * Checks what deleting a project or a persona ends, removes and refuses, and which names a persona
 * may have. Deletion asks the backend for live sessions, ends the recorded ones among them, asks
 * again and drops the record once nothing is left alive. The second answer therefore outweighs a
 * failed termination. The overlap tests hold one call inside the fake backend on a second thread
 * while the main thread tries others, then release the gate before waiting for the result; the
 * other order would wait forever.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "StoreFixture.h"

using namespace StoreTesting;
using VelmarCore::Persona;
using VelmarCore::PersonaConversation;
using VelmarCore::PersonaTheme;

namespace {

// A prefix such as "terminate " counts every call of that kind, while one that goes on with a tmux
// name counts the calls for that session.
long count(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

}  // namespace

class DeletingProjects : public StoreTest {};

TEST_F(DeletingProjects, WithoutLiveSessionsQueriesTwiceAndRemovesTheRecord) {
    auto project = seedProject("claude", {makeSession(1, tools)});
    ASSERT_TRUE(store->deleteProject(project.id()).has_value());
    // The first query finds what to end and the second confirms that nothing is alive. With no
    // live session there is no termination between them.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"active", "active"}));
    EXPECT_TRUE(onDisk().empty());
    EXPECT_TRUE(FailsWith(store->deleteProject(project.id()), ProjectFailure::unavailable));
}

TEST_F(DeletingProjects, EndsOnlyRecordedLiveSessionsAndToleratesOnesThatEndedAnyway) {
    auto live = makeSession(1, tools), ended = makeSession(2, tools), stubborn = makeSession(3, tools);
    auto project = seedProject("claude", {live, ended, stubborn});
    fake->setLive({live.tmuxName(), stubborn.tmuxName()});
    // This pair makes the termination report an error while the session is gone by the second
    // query, so the deletion still succeeds.
    fake->failingTerminations = {stubborn.tmuxName()};
    fake->endsAnyway = {stubborn.tmuxName()};
    ASSERT_TRUE(store->deleteProject(project.id()).has_value());
    auto calls = fake->calls();
    EXPECT_EQ(count(calls, "terminate " + live.tmuxName()), 1);
    EXPECT_EQ(count(calls, "terminate " + stubborn.tmuxName()), 1);
    // The second session has a record but is not live, so the backend is not asked to end it.
    EXPECT_EQ(count(calls, "terminate " + ended.tmuxName()), 0);
    EXPECT_TRUE(onDisk().empty());
}

TEST_F(DeletingProjects, KeepsTheRecordWhileAnySessionOfTheSocketStaysAlive) {
    auto stuck = makeSession(1, tools);
    auto project = seedProject("claude", {stuck});
    fake->setLive({stuck.tmuxName()});
    fake->failingTerminations = {stuck.tmuxName()};
    auto failed = store->deleteProject(project.id());
    ASSERT_FALSE(failed.has_value());
    // The caller gets the termination's own error, not a general ProjectFailure, when the session
    // outlives the attempt.
    EXPECT_TRUE(std::holds_alternative<VelmarRuntime::CommandFailure>(failed.error()));
    EXPECT_EQ(onDisk().size(), 1u);

    // A session on the socket that no record names is not ended, but it keeps the project.
    fake->failingTerminations.clear();
    // Replaces the live set, so the recorded session no longer counts and the unrecorded one alone
    // keeps the project.
    fake->setLive({"agent-foreign"});
    EXPECT_TRUE(FailsWith(store->deleteProject(project.id()), ProjectFailure::unavailable));
    EXPECT_EQ(count(fake->calls(), "terminate agent-foreign"), 0);
    EXPECT_EQ(onDisk().size(), 1u);
}

TEST_F(DeletingProjects, RefusedWhileRunningAndWhileLaunchesHoldTheProject) {
    auto project = seedProject();
    // Stops the deletion in its first query, before anything has been ended or removed. The
    // refusals below thus show that the project is already held from that point.
    fake->gate.arm("active");
    auto deletion = std::async(std::launch::async, [&] { return store->deleteProject(project.id()); });
    fake->gate.awaitEntered();
    EXPECT_TRUE(FailsWith(store->deleteProject(project.id()), ProjectFailure::unavailable));
    EXPECT_TRUE(FailsWith(store->startTerminal(project.id(), tool("tmux"), tool("zsh")), ProjectFailure::unavailable));
    // Edits are refused as well as launches, so the deletion does not race with a change to the
    // record it is about to remove.
    EXPECT_TRUE(FailsWith(store->update(project.id(), "Web", "WEB", "3366FF", root.string(), "claude"),
                          ProjectFailure::unavailable));
    EXPECT_TRUE(FailsWith(store->createPersona(project.id(), "Lead", PersonaTheme::planner), ProjectFailure::unavailable));
    fake->gate.release();
    EXPECT_TRUE(deletion.get().has_value());

    // Two starts in flight hold the project; it can go once both finished.
    auto other = seedProject();
    // Both starts must be in the backend at once, to show that the hold lasts until the last of
    // them ends.
    fake->gate.arm("start");
    auto first = std::async(std::launch::async, [&] { return store->startTerminal(other.id(), tool("tmux"), tool("zsh")); });
    fake->gate.awaitEntered();
    // The loop below waits until this start has reached the backend too. It ends only because the
    // store lets a second terminal start while the first is waiting; if starts were queued, the
    // count would stay at 1.
    auto second = std::async(std::launch::async, [&] { return store->startTerminal(other.id(), tool("tmux"), tool("zsh")); });
    while (count(fake->calls(), "start ") < 2) std::this_thread::yield();
    EXPECT_TRUE(FailsWith(store->deleteProject(other.id()), ProjectFailure::unavailable));
    fake->gate.release();
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    // Marks both new terminals as ended, leaving the deletion no live session to deal with.
    fake->setLive({});
    EXPECT_TRUE(store->deleteProject(other.id()).has_value());
}

class Personas : public StoreTest {};

TEST_F(Personas, NamesAreTrimmedLimitedAndFreeOfControlCharacters) {
    auto project = seedProject("codex", {makeSession(1, tools)});
    // Exactly the longest permitted name: one more character is refused, while spaces around it
    // are trimmed before counting.
    const std::string forty(40, 'a');
    struct Case {
        std::string name;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"   ", false},
        {forty + "b", false},
        {"Re\tviewer", false},
        {"Man\u200DWoman", false},  // zero-width joiner
        {"  " + forty + "  ", true},
        {"\U0001F469\U0001F3FD Lead", true},  // an emoji with a modifier is one character
    };
    // Accepted names pile up in the project, so the order of the cases matters for the checks
    // after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = store->createPersona(project.id(), c.name, PersonaTheme::coder);
        if (c.valid) EXPECT_TRUE(made.has_value());
        else EXPECT_TRUE(FailsWith(made, ProjectFailure::invalid));
    }
    auto personas = current(project.id()).personas;
    // Two of the six cases are valid; the four refused ones left nothing behind.
    ASSERT_EQ(personas.size(), 2u);
    // The stored name is the trimmed one, without the two spaces on each side.
    EXPECT_EQ(personas[0].name(), forty);
    // With no launch configuration given, the persona takes over the project's harness.
    EXPECT_EQ(personas[0].harnessID(), "codex");
    EXPECT_FALSE(personas[0].localModel().has_value());

    // Neither persona made above has this name, so names are also compared with others used in the
    // project.
    EXPECT_TRUE(FailsWith(store->createPersona(project.id(), "web1", PersonaTheme::coder), ProjectFailure::duplicate));
    // 39 times "a" and one "A" is 40 characters, so it passes the length limit and is caught by
    // the comparison that ignores case.
    EXPECT_TRUE(FailsWith(store->createPersona(project.id(), forty.substr(0, 39) + "A", PersonaTheme::coder),
                          ProjectFailure::duplicate));
    EXPECT_TRUE(FailsWith(store->createPersona(UUID::random(), "Lead", PersonaTheme::coder), ProjectFailure::unavailable));

    // A configuration given explicitly takes precedence over the project's "codex".
    VelmarCore::AgentLaunchConfiguration configuration("opencode", VelmarCore::LocalModelBinding("ollama", "qwen"));
    auto configured = store->createPersona(project.id(), "Tester", PersonaTheme::tester, configuration);
    ASSERT_TRUE(configured.has_value());
    EXPECT_EQ(configured->harnessID(), "opencode");
    EXPECT_EQ(configured->localModel(), VelmarCore::LocalModelBinding("ollama", "qwen"));
    EXPECT_EQ(onDisk()[0].personas.back(), *configured);
}

TEST_F(Personas, DeletingWithoutSessionsCallsNoBackendAndRemovesItsFolder) {
    auto project = seedProject();
    auto persona = store->createPersona(project.id(), "Lead", PersonaTheme::planner);
    ASSERT_TRUE(persona.has_value());
    // Creates the persona's folder, so its absence after the deletion means something.
    recordConversation(persona->id(), "abc");
    ASSERT_TRUE(store->deletePersona(project.id(), persona->id()).has_value());
    // A persona with no recorded sessions has nothing to end, so not even a live query is made.
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_TRUE(onDisk()[0].personas.empty());
    EXPECT_FALSE(std::filesystem::exists(PersonaConversation::directory(persona->id())));
    EXPECT_TRUE(FailsWith(store->deletePersona(project.id(), persona->id()), ProjectFailure::unavailable));
}

TEST_F(Personas, DeletingEndsLiveSessionsAndRemovesRecordsAndFolders) {
    auto persona = Persona("Lead", PersonaTheme::planner, "claude", std::nullopt);
    auto own = makeSession(0, tools, persona.id());
    // A second session of the same persona with an ID of its own. Its conversation folder is
    // separate from the persona's and has to be found through the session record.
    auto ended = AgentSession(0, tool("tmux"), tool("zsh"), tool("claude"), UUID::random(), persona.id(), "claude",
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt);
    auto other = makeSession(1, tools);
    auto project = seedProject("claude", {own, other, ended}, {persona});
    fake->setLive({own.tmuxName(), other.tmuxName()});
    for (const auto& id : {persona.id(), ended.id(), other.id()}) recordConversation(id, "c");

    ASSERT_TRUE(store->deletePersona(project.id(), persona.id()).has_value());
    // One termination for three sessions: the persona's other session has already ended, and the
    // numbered one does not belong to it.
    EXPECT_EQ(count(fake->calls(), "terminate "), 1);
    EXPECT_EQ(fake->liveNames(), std::set<std::string>{other.tmuxName()});
    auto stored = onDisk()[0];
    EXPECT_TRUE(stored.personas.empty());
    // Both of the persona's records go, whether their agents were alive or not, and the unrelated
    // one stays.
    EXPECT_EQ(stored.sessions, std::vector<AgentSession>{other});
    EXPECT_FALSE(std::filesystem::exists(PersonaConversation::directory(persona.id())));
    EXPECT_FALSE(std::filesystem::exists(PersonaConversation::directory(ended.id())));
    EXPECT_TRUE(std::filesystem::exists(PersonaConversation::directory(other.id())));
}

TEST_F(Personas, DeletingIsRefusedWhileThePersonaIsBusy) {
    auto persona = Persona("Lead", PersonaTheme::planner, "claude", std::nullopt);
    auto session = makeSession(0, tools, persona.id());
    auto project = seedProject("claude", {session}, {persona});
    fake->setLive({session.tmuxName()});

    // Holds the deletion while it is ending the persona's agent, with persona and session still on
    // record.
    fake->gate.arm("terminate");
    auto deletion = std::async(std::launch::async, [&] { return store->deletePersona(project.id(), persona.id()); });
    fake->gate.awaitEntered();
    EXPECT_TRUE(FailsWith(store->deletePersona(project.id(), persona.id()), ProjectFailure::unavailable));
    // The same conflict is reported in the caller's own terms: activation answers with a
    // PersonaActivationFailure, the other calls with a ProjectFailure.
    EXPECT_TRUE(FailsWith(store->activatePersona(project.id(), persona.id(), tool("tmux"), tool("zsh"), tool("claude")),
                          PersonaActivationFailure::unavailable));
    EXPECT_TRUE(FailsWith(store->restart(project.id(), session.id()), ProjectFailure::unavailable));
    EXPECT_TRUE(FailsWith(store->terminate(project.id(), session.id()), ProjectFailure::unavailable));
    // One persona's deletion holds the whole project against being deleted.
    EXPECT_TRUE(FailsWith(store->deleteProject(project.id()), ProjectFailure::unavailable));
    fake->gate.release();
    EXPECT_TRUE(deletion.get().has_value());

    // And while it is being activated.
    auto next = store->createPersona(project.id(), "Next", PersonaTheme::coder);
    ASSERT_TRUE(next.has_value());
    fake->gate.arm("start");
    auto activation = std::async(std::launch::async, [&] {
        return store->activatePersona(project.id(), next->id(), tool("tmux"), tool("zsh"), tool("claude"));
    });
    // The activation is now inside the backend's start, where deleting its persona would leave an
    // agent without an owner.
    fake->gate.awaitEntered();
    EXPECT_TRUE(FailsWith(store->deletePersona(project.id(), next->id()), ProjectFailure::unavailable));
    fake->gate.release();
    EXPECT_TRUE(activation.get().has_value());
}
