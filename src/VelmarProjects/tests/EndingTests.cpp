/*
 * Covers the three calls that act on one existing session: terminate ends the agent but keeps its
 * record, closeAgentSession also removes record and conversation folder, and restart relaunches a
 * running agent on its recorded conversation. A restart prepares the new session from the
 * conversation record, checks that record again before the relaunch, and saves the session so that
 * an early exit does not lose it. The tests read the result from the stored file and from what the
 * fake backend received. One such call at a time may hold a session, which the overlap tests show
 * by stopping one inside the backend.
 */
#include <gtest/gtest.h>

#include <future>

#include "StoreFixture.h"

using namespace StoreTesting;
using VelmarCore::Persona;
using VelmarCore::PersonaConversation;
using VelmarCore::PersonaTheme;

class EndingSessions : public StoreTest {};

TEST_F(EndingSessions, TerminateEndsTheAgentAndKeepsTheRecord) {
    auto session = makeSession(1, tools);
    auto project = seedProject("claude", {session});
    fake->setLive({session.tmuxName()});
    ASSERT_TRUE(store->terminate(project.id(), session.id()).has_value());
    EXPECT_TRUE(fake->liveNames().empty());
    // The record is unchanged after the agent has ended; removing it is left to closeAgentSession.
    EXPECT_EQ(onDisk()[0].sessions, std::vector<AgentSession>{session});

    auto again = store->terminate(project.id(), session.id());  // already ended: the backend says so
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(std::holds_alternative<VelmarRuntime::CommandFailure>(again.error()));
    // An unknown session is refused by the store itself, in contrast to the backend's
    // CommandFailure above.
    EXPECT_TRUE(FailsWith(store->terminate(project.id(), UUID::random()), ProjectFailure::unavailable));
}

TEST_F(EndingSessions, CloseRemovesRecordAndFolderOfAnAgentThatIsGone) {
    auto stopped = makeSession(1, tools), stubborn = makeSession(2, tools), kept = makeSession(3, tools);
    auto project = seedProject("claude", {stopped, stubborn, kept});
    // Gives the session a folder, so that its removal can be observed.
    recordConversation(stopped.id(), "a");
    ASSERT_TRUE(store->closeAgentSession(project.id(), stopped.id()).has_value());
    // As with deleting a project, one query looks for the agent and one confirms it is gone; no
    // termination is sent for an agent that is not live.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"active", "active"}));
    EXPECT_FALSE(std::filesystem::exists(PersonaConversation::directory(stopped.id())));

    // Its termination fails, but it ended all the same.
    fake->setLive({stubborn.tmuxName()});
    // The termination reports an error but the agent is gone at the second query, and that query
    // decides.
    fake->failingTerminations = {stubborn.tmuxName()};
    fake->endsAnyway = {stubborn.tmuxName()};
    ASSERT_TRUE(store->closeAgentSession(project.id(), stubborn.id()).has_value());
    EXPECT_EQ(onDisk()[0].sessions, std::vector<AgentSession>{kept});

    // Still alive after a failed termination: the error, and the record stays.
    fake->setLive({kept.tmuxName()});
    // Fails like the one before, but now the agent is still live when the store asks again.
    fake->failingTerminations = {kept.tmuxName()};
    fake->endsAnyway.clear();
    auto failed = store->closeAgentSession(project.id(), kept.id());
    ASSERT_FALSE(failed.has_value());
    // The backend's error reaches the caller, which says more than a plain refusal would.
    EXPECT_TRUE(std::holds_alternative<VelmarRuntime::CommandFailure>(failed.error()));
    EXPECT_EQ(onDisk()[0].sessions, std::vector<AgentSession>{kept});
}

TEST_F(EndingSessions, PersonaAgentsAreNotClosed) {
    auto persona = Persona("Lead", PersonaTheme::planner, "claude", std::nullopt);
    auto session = makeSession(0, tools, persona.id());
    auto project = seedProject("claude", {session}, {persona});
    fake->setLive({session.tmuxName()});
    // A persona's agent goes away with deletePersona; closing it alone would drop the session that
    // a later activation resumes.
    EXPECT_TRUE(FailsWith(store->closeAgentSession(project.id(), session.id()), ProjectFailure::unavailable));
    // The refusal comes before any termination, so the agent is still running.
    EXPECT_EQ(fake->liveNames(), std::set<std::string>{session.tmuxName()});
    EXPECT_EQ(onDisk()[0].sessions.size(), 1u);
}

TEST_F(EndingSessions, OverlappingLifecycleCallsOnOneSessionAreRefused) {
    auto session = makeSession(1, tools);
    auto project = seedProject("claude", {session});
    fake->setLive({session.tmuxName()});
    // Holds the close while it is ending the agent, so the session is claimed but its record is
    // still there.
    fake->gate.arm("terminate");
    auto closing = std::async(std::launch::async, [&] { return store->closeAgentSession(project.id(), session.id()); });
    fake->gate.awaitEntered();
    // Three different calls get the same answer, because they share one claim per session,
    // whichever call holds it.
    EXPECT_TRUE(FailsWith(store->closeAgentSession(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    EXPECT_TRUE(FailsWith(store->terminate(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    EXPECT_TRUE(FailsWith(store->restart(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    fake->gate.release();
    EXPECT_TRUE(closing.get().has_value());
    EXPECT_TRUE(onDisk()[0].sessions.empty());
}

class RestartingSessions : public StoreTest {};

TEST_F(RestartingSessions, RelaunchesARunningAgentWithItsConversation) {
    // A link to the same executable tells a path kept as given from a resolved one.
    std::filesystem::create_symlink(tools / "claude", tools / "claude-link");
    auto session = makeSession(1, tools);
    auto project = seedProject("claude", {session});
    fake->setLive({session.tmuxName()});
    recordConversation(session.id(), "conv-1");

    // The last two arguments replace the saved shell and harness paths; the plain restart further
    // down leaves them out.
    auto relaunched = store->restart(project.id(), session.id(), tool("bash"), tool("claude-link"));
    ASSERT_TRUE(relaunched.has_value());
    EXPECT_EQ(relaunched->id(), session.id());
    // An unchanged tmux name lets later live queries match the relaunched agent to the same
    // record.
    EXPECT_EQ(relaunched->tmuxName(), session.tmuxName());
    EXPECT_EQ(relaunched->resumeConversationID(), "conv-1");
    EXPECT_EQ(relaunched->harnessID(), "claude");
    EXPECT_EQ(relaunched->shellPath(), tool("bash"));
    EXPECT_EQ(relaunched->harnessPath(), tool("claude-link"));  // links kept for harnesses other than OpenCode
    EXPECT_EQ(onDisk()[0].sessions, std::vector<AgentSession>{*relaunched});
    ASSERT_EQ(fake->restartedSessions.size(), 1u);
    EXPECT_EQ(fake->restartedSessions[0], *relaunched);
    // The project handed to the backend already contains the updated session, not the one from
    // before the restart.
    EXPECT_EQ(fake->restartedProjects[0].sessions, std::vector<AgentSession>{*relaunched});

    auto plain = store->restart(project.id(), session.id());
    ASSERT_TRUE(plain.has_value());
    // With no paths given, the restart reuses those saved by the previous restart, not the
    // original zsh and claude.
    EXPECT_EQ(plain->shellPath(), tool("bash"));
    EXPECT_EQ(plain->harnessPath(), tool("claude-link"));
}

TEST_F(RestartingSessions, OpenCodeResumesWithTheExecutableTheLaunchPolicyPicks) {
    // Built directly to give the session a local model, a database path and OpenCode major version
    // 1.
    auto session = AgentSession(1, tool("tmux"), tool("zsh"), tool("opencode"), UUID::random(), std::nullopt,
                                "opencode", std::nullopt, VelmarCore::LocalModelBinding("ollama", "qwen"), std::nullopt,
                                "/data/opencode.db", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto project = seedProject("claude", {session});
    fake->setLive({session.tmuxName()});
    recordConversation(session.id(), "ses_1");
    auto relaunched = store->restart(project.id(), session.id());
    ASSERT_TRUE(relaunched.has_value());
    // The policy's executable replaces the saved "opencode", while the database and the model are
    // carried over unchanged.
    EXPECT_EQ(relaunched->harnessPath(), tool("opencode-compatible"));
    EXPECT_EQ(relaunched->openCodeDatabasePath(), "/data/opencode.db");
    EXPECT_EQ(relaunched->localModel(), session.localModel());
}

TEST_F(RestartingSessions, RefusesWhatCannotBeRestarted) {
    auto persona = Persona("Gem", PersonaTheme::tester, "gemini", std::nullopt);
    auto stopped = makeSession(1, tools), plain = makeSession(2, tools);
    auto terminal = makeSession(1, tools, std::nullopt, std::nullopt, VelmarCore::ProjectSessionKind::terminal);
    auto gemini = makeSession(0, tools, persona.id(), "gemini");
    auto unknown = makeSession(3, tools, std::nullopt, "aider");
    auto project = seedProject("claude", {stopped, plain, terminal, gemini, unknown}, {persona});
    // Every session except the first counts as running, so the other refusals cannot come from a
    // missing agent.
    fake->setLive({plain.tmuxName(), terminal.tmuxName(), gemini.tmuxName(), unknown.tmuxName()});
    // Every session has a conversation too, which rules out missingConversation until a record is
    // removed further down.
    for (const auto& s : {stopped, plain, terminal, gemini, unknown}) recordConversation(s.id(), "conv");
    const auto before = readText(file());

    // Restart needs a running agent; relaunching an ended one is what activation does for
    // personas.
    EXPECT_TRUE(FailsWith(store->restart(project.id(), stopped.id()), SessionRestartFailure::unavailable));
    EXPECT_TRUE(FailsWith(store->restart(project.id(), terminal.id()), SessionRestartFailure::unsupportedHarness));
    // "aider" is not among the four harnesses that can resume a conversation.
    EXPECT_TRUE(FailsWith(store->restart(project.id(), unknown.id()), SessionRestartFailure::unsupportedHarness));
    // The last argument asks for the assistant presentation. This session's harness would allow
    // it, but it belongs to no persona.
    EXPECT_TRUE(FailsWith(store->restart(project.id(), plain.id(), std::nullopt, std::nullopt, true),
                          SessionRestartFailure::unsupportedHarness));
    // Here there is a persona, but Gemini has no assistant mode, the same rule as on activation.
    EXPECT_TRUE(FailsWith(store->restart(project.id(), gemini.id(), std::nullopt, std::nullopt, true),
                          SessionRestartFailure::unsupportedHarness));
    EXPECT_TRUE(FailsWith(store->restart(project.id(), UUID::random()), SessionRestartFailure::unavailable));
    // The label says which executable is missing, here the shell and not the harness.
    EXPECT_TRUE(FailsWith(store->restart(project.id(), plain.id(), (tools / "none").string()),
                          SessionLaunchFailure::executableMissing("shell")));
    // Done last, because the earlier checks on this session rely on its record being there.
    std::filesystem::remove(PersonaConversation::directory(plain.id()) / "conversation.json");
    EXPECT_TRUE(FailsWith(store->restart(project.id(), plain.id()), SessionRestartFailure::missingConversation));
    EXPECT_TRUE(fake->restartedSessions.empty());
    // No refusal changed the stored file, not even those that came after the session was prepared.
    EXPECT_EQ(readText(file()), before);
}

TEST_F(RestartingSessions, ConversationRecordedMeanwhileStopsTheRelaunch) {
    auto session = makeSession(1, tools);
    auto project = seedProject("claude", {session});
    fake->setLive({session.tmuxName()});
    recordConversation(session.id(), "planned");
    // The live query falls between the two reads of the record. The restart is prepared with
    // "planned", and the check before the relaunch finds "newer".
    fake->onActive = [&] { recordConversation(session.id(), "newer"); };
    EXPECT_TRUE(FailsWith(store->restart(project.id(), session.id()), SessionRestartFailure::conversationChanged));
    EXPECT_TRUE(fake->restartedSessions.empty());
    // The stored session is still the original one, without the outdated conversation ID.
    EXPECT_EQ(onDisk()[0].sessions, std::vector<AgentSession>{session});
}

TEST_F(RestartingSessions, AgentThatExitsAfterTheRelaunchKeepsTheSavedRecord) {
    auto persona = Persona("Lead", PersonaTheme::planner, "codex", std::nullopt);
    auto session = makeSession(0, tools, persona.id(), "codex");
    auto project = seedProject("claude", {session}, {persona});
    fake->setLive({session.tmuxName()});
    recordConversation(session.id(), "thread-9");
    // The relaunch itself succeeds, but the agent is gone when the store looks for it.
    fake->restartKeepsAlive = false;
    EXPECT_TRUE(FailsWith(store->restart(project.id(), session.id(), std::nullopt, std::nullopt, true),
                          SessionLaunchFailure::endedImmediately()));
    // What was saved for the relaunch stays: the conversation and the assistant mode are there for
    // the next activation.
    auto stored = onDisk()[0].sessions.at(0);
    EXPECT_EQ(stored.resumeConversationID(), "thread-9");
    EXPECT_TRUE(stored.isAssistant());

    fake->restartError = VelmarRuntime::CommandFailure("tmux exited 1");
    fake->restartKeepsAlive = true;
    // The previous relaunch left no live agent, and a restart without one would be refused before
    // reaching the backend error.
    fake->setLive({session.tmuxName()});
    // A different ID makes the outcome visible: had the failed restart kept its new session, the
    // record would name "thread-10".
    recordConversation(session.id(), "thread-10");
    EXPECT_FALSE(store->restart(project.id(), session.id()).has_value());
    // When the backend reports an error the record goes back to "thread-9", unlike after an early
    // exit, where the new session is kept.
    EXPECT_EQ(onDisk()[0].sessions.at(0), stored);
}

TEST_F(RestartingSessions, SecondRestartWhileTheFirstRunsIsRefused) {
    auto session = makeSession(1, tools);
    auto project = seedProject("claude", {session});
    fake->setLive({session.tmuxName()});
    recordConversation(session.id(), "conv");
    // Stops the first restart inside the backend's relaunch, after its checks have passed.
    fake->gate.arm("restart");
    auto first = std::async(std::launch::async, [&] { return store->restart(project.id(), session.id()); });
    fake->gate.awaitEntered();
    EXPECT_TRUE(FailsWith(store->restart(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    EXPECT_TRUE(FailsWith(store->terminate(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    // This edit would change the project's harness, and it is refused while the relaunch is under
    // way.
    EXPECT_TRUE(FailsWith(store->update(project.id(), "Web", "WEB", "3366FF", root.string(), "codex"),
                          ProjectFailure::unavailable));
    // A running restart holds its project as well as its session.
    EXPECT_TRUE(FailsWith(store->deleteProject(project.id()), ProjectFailure::unavailable));
    fake->gate.release();
    EXPECT_TRUE(first.get().has_value());
}

TEST_F(RestartingSessions, StatusesAndLiveSetsPassThrough) {
    auto session = makeSession(1, tools);
    auto project = seedProject("claude", {session});
    fake->setLive({session.tmuxName()});
    EXPECT_EQ(*store->active(project), std::set<std::string>{session.tmuxName()});
    // Statuses are keyed by tmux name, like the entries of the live set.
    EXPECT_EQ(store->statuses(project)->at(session.tmuxName()), VelmarCore::AgentStatus::working);
    // A failed query comes back as an error and not as an empty set, which would read as every
    // agent having ended.
    fake->activeError = VelmarRuntime::CommandFailure("tmux exited 1");
    EXPECT_FALSE(store->active(project).has_value());
}
