/*
 * Runs persona activation against the real ProjectStore with a fake backend and fake launch
 * support. Each test seeds a project on disk, activates a persona and then compares three things:
 * the returned session, the backend calls and the stored file. The cases follow an activation's
 * possible outcomes: a first launch, the return of a running session, a relaunch of an ended one
 * with its recorded conversation, or a refusal that leaves no trace. Recorded calls and the live
 * set carry over between steps of a test, so steps clear or replace them before checking the next
 * outcome.
 */
#include <gtest/gtest.h>

#include <future>

#include "StoreFixture.h"

using namespace StoreTesting;
using VelmarCore::LocalModelBinding;
using VelmarCore::Persona;
using VelmarCore::PersonaConversation;
using VelmarCore::PersonaTheme;

class ActivatingPersonas : public StoreTest {
protected:
    // The defaults stand for a plain request: no choice of presentation, the claude executable and
    // no local model. A persona on another harness has to name its own executable, since this
    // helper does not derive it from the persona.
    ProjectResult<PersonaActivationResult> activate(const VelmarProject& project, const Persona& persona,
                                                    std::optional<bool> assistant = std::nullopt,
                                                    const char* harness = "claude",
                                                    std::optional<LocalModelBinding> localModel = std::nullopt) {
        return store->activatePersonaResult(project.id(), persona.id(), tool("tmux"), tool("zsh"), tool(harness),
                                            localModel, assistant);
    }
};

TEST_F(ActivatingPersonas, FirstLaunchUsesThePersonasIdentityAndARunningOneIsReturned) {
    auto persona = Persona("Lead", PersonaTheme::planner, "claude", std::nullopt);
    auto other = makeSession(1, tools);
    auto project = seedProject("codex", {other}, {persona});
    auto first = activate(project, persona);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->started);
    // A persona's first session takes the persona's own ID, which is why later tests look up its
    // conversation and restart it by persona.id().
    EXPECT_EQ(first->session.id(), persona.id());
    EXPECT_EQ(first->session.number(), 0);
    EXPECT_EQ(first->session.personaID(), persona.id());
    EXPECT_EQ(first->session.harnessID(), "claude");
    EXPECT_FALSE(first->session.resumeConversationID().has_value());
    // With no presentation asked for and no earlier session to take it from, the launch settles on
    // a terminal, stored as an explicit false.
    EXPECT_EQ(first->session.assistant(), false);
    auto stored = onDisk()[0];
    // The persona's session has number 0, so it uses up none of the numbers handed to ordinary
    // agents.
    EXPECT_EQ(stored.nextAgentNumber, 1);
    EXPECT_EQ(stored.sessions, (std::vector<AgentSession>{other, first->session}));

    const auto before = readText(file());
    // Dropped so that the list checked below holds the second activation's calls alone.
    fake->clearCalls();
    auto again = activate(project, persona);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->started);
    EXPECT_EQ(again->session, first->session);
    // One live query is enough to find the agent running; a "start" entry here would mean it was
    // launched twice.
    EXPECT_EQ(fake->calls(), std::vector<std::string>{"active"});
    EXPECT_EQ(readText(file()), before);

    // Never switched between presentations while running.
    EXPECT_TRUE(FailsWith(activate(project, persona, true), SessionRestartFailure::alreadyRestarting));
    // Asking for the mode the agent already runs in is no switch, so the running session is
    // returned.
    EXPECT_TRUE(activate(project, persona, false).has_value());
}

TEST_F(ActivatingPersonas, EndedSessionIsRelaunchedInPlaceWithItsConversation) {
    auto persona = Persona("Lead", PersonaTheme::planner, "codex", std::nullopt);
    auto session = makeSession(0, tools, persona.id(), "codex");
    auto later = makeSession(2, tools);
    auto project = seedProject("claude", {session, later}, {persona});
    const auto before = readText(file());
    // An ended session without a conversation record is refused instead of being started with an
    // empty conversation.
    EXPECT_TRUE(FailsWith(activate(project, persona, std::nullopt, "codex"), PersonaActivationFailure::missingConversation));
    EXPECT_EQ(readText(file()), before);

    recordConversation(session.id(), "thread-7");
    auto relaunched = activate(project, persona, true, "codex");
    ASSERT_TRUE(relaunched.has_value());
    EXPECT_TRUE(relaunched->started);
    EXPECT_EQ(relaunched->session.id(), session.id());
    EXPECT_EQ(relaunched->session.resumeConversationID(), "thread-7");
    EXPECT_TRUE(relaunched->session.isAssistant());
    EXPECT_EQ(relaunched->session.harnessPath(), tool("codex"));
    // The relaunched session keeps index 0, ahead of the later one; removing and appending it
    // would reverse the two.
    EXPECT_EQ(onDisk()[0].sessions, (std::vector<AgentSession>{relaunched->session, later}));
}

TEST_F(ActivatingPersonas, AssistantWithoutItsBridgeIsRefusedBeforeAnythingIsSaved) {
    // A runtime whose assistant bridge drives Claude Code only.
    struct ClaudeBridgeOnly : VelmarRuntime::HarnessPreparation {
        bool hasAssistantBridge(VelmarRuntime::HarnessKind harness) override {
            return harness == VelmarRuntime::HarnessKind::claude;
        }
    };
    auto persona = Persona("Lead", PersonaTheme::planner, "codex", std::nullopt);
    auto stopped = makeSession(0, tools, persona.id(), "codex", std::nullopt, std::nullopt, true);
    auto codexPersona = Persona("Coder", PersonaTheme::coder, "codex", std::nullopt);
    auto project = seedProject("claude", {stopped}, {persona, codexPersona});
    recordConversation(stopped.id(), "conv");
    // The fixture's store is replaced by one using this preparation. It shares the fake backend
    // and finds the seeded project on disk.
    store = std::make_unique<ProjectStore>(std::nullopt, fake, support, std::make_shared<ClaudeBridgeOnly>());
    const auto before = readText(file());
    fake->clearCalls();
    EXPECT_TRUE(FailsWith(activate(project, codexPersona, true, "codex"), PersonaActivationFailure::unavailable));
    // A session saved as an assistant earlier keeps choosing that mode: refused too.
    EXPECT_TRUE(FailsWith(activate(project, persona), PersonaActivationFailure::unavailable));
    // The session has to count as running here, because a restart of a stopped one is refused with
    // SessionRestartFailure::unavailable before the bridge matters.
    fake->setLive({stopped.tmuxName()});
    EXPECT_TRUE(FailsWith(store->restart(project.id(), stopped.id()), PersonaActivationFailure::unavailable));
    EXPECT_EQ(readText(file()), before);
    // Covers both ways into the backend: activation would show up among the starts, restart among
    // the restarts.
    EXPECT_TRUE(fake->startedProjects.empty());
    EXPECT_TRUE(fake->restartedSessions.empty());
    // As a terminal it starts.
    auto terminal = activate(project, codexPersona, false, "codex");
    ASSERT_TRUE(terminal.has_value());
    EXPECT_FALSE(terminal->session.isAssistant());
}

TEST_F(ActivatingPersonas, RefusesHarnessesAndModesThatCannotResume) {
    auto gemini = Persona("Gem", PersonaTheme::tester, "gemini", std::nullopt);
    auto custom = Persona("Odd", PersonaTheme::coder, "aider", std::nullopt);
    auto open = Persona("Open", PersonaTheme::coder, "opencode", std::nullopt);
    auto project = seedProject("claude", {}, {gemini, custom, open});
    // Gemini is refused as an assistant only; the last line of this test starts the same persona
    // as a terminal.
    EXPECT_TRUE(FailsWith(activate(project, gemini, true, "gemini"), PersonaActivationFailure::unsupportedHarness));
    // The persona's own harness "aider" decides, although the executable passed along is claude.
    EXPECT_TRUE(FailsWith(activate(project, custom, std::nullopt), PersonaActivationFailure::unsupportedHarness));
    // No session, persona or argument supplies a local model here, and an OpenCode persona is not
    // started without one.
    EXPECT_TRUE(FailsWith(activate(project, open, std::nullopt, "opencode"), PersonaActivationFailure::unavailable));
    EXPECT_TRUE(FailsWith(store->activatePersonaResult(project.id(), UUID::random(), tool("tmux"), tool("zsh"),
                                                       tool("claude"), std::nullopt, std::nullopt),
                          PersonaActivationFailure::unavailable));
    // The refusals above all come before the first backend call. This has to stand before the
    // successful launch below, which does add calls.
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_TRUE(activate(project, gemini, false, "gemini").has_value());
}

TEST_F(ActivatingPersonas, BindingPrefersTheSessionThenThePersonaThenTheArgument) {
    const LocalModelBinding sessionModel("ollama", "from-session"), personaModel("lmstudio", "from-persona"),
        argumentModel("omlx", "from-argument");
    auto bare = Persona("Bare", PersonaTheme::coder, "opencode", std::nullopt);
    auto bound = Persona("Bound", PersonaTheme::coder, "opencode", personaModel);
    auto resumed = Persona("Resumed", PersonaTheme::coder, "opencode", personaModel);
    // The ended session carries a model that differs from its persona's, so the result shows which
    // of the two was taken.
    auto old = makeSession(0, tools, resumed.id(), "opencode", std::nullopt, sessionModel);
    auto project = seedProject("claude", {old}, {bare, bound, resumed});
    recordConversation(old.id(), "ses_abc");

    // Neither a session nor the persona has a model, so the argument's "omlx" is used.
    EXPECT_EQ(activate(project, bare, std::nullopt, "opencode", argumentModel)->session.localModel(), argumentModel);
    // The persona's "lmstudio" wins over the argument's "omlx".
    EXPECT_EQ(activate(project, bound, std::nullopt, "opencode", argumentModel)->session.localModel(), personaModel);
    auto again = activate(project, resumed, std::nullopt, "opencode", argumentModel);
    ASSERT_TRUE(again.has_value());
    // All three sources are set for this persona, and the previous session's "ollama" comes first.
    EXPECT_EQ(again->session.localModel(), sessionModel);
    // A previous run lets the launch policy pick the executable.
    EXPECT_EQ(again->session.harnessPath(), support->resumeExecutable);
    // The model that went through validation last is the one chosen, not one of the two passed
    // over.
    EXPECT_EQ(support->validated.back(), sessionModel);
}

TEST_F(ActivatingPersonas, OpenCodeTwoReservesItsConversationBeforeTheLaunch) {
    auto persona = Persona("Open", PersonaTheme::coder, "opencode", LocalModelBinding("ollama", "qwen"));
    auto project = seedProject("claude", {}, {persona});
    // The database path and major version that the fake support reports for this launch; the
    // relaunch below must hand both back as pinned values.
    support->selection = {"/data/opencode.db", 2};
    auto first = activate(project, persona, std::nullopt, "opencode");
    ASSERT_TRUE(first.has_value());
    auto recorded = PersonaConversation::read(persona.id());
    ASSERT_TRUE(recorded.has_value());
    // The expected identifier holds the persona's UUID in lower case without its four hyphens, so
    // 36 characters become 32.
    std::string compact;
    for (char c : persona.id().lowercaseString())
        if (c != '-') compact += c;
    EXPECT_EQ(recorded->sessionID, "ses_velmarix_" + compact);
    EXPECT_EQ(recorded->pending, true);

    // The reserved identifier is not yet in OpenCode's database: it is not asked to resume it.
    fake->setLive({});
    auto again = activate(project, persona, std::nullopt, "opencode");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->session.resumeConversationID(), "ses_velmarix_" + compact);
    // Entry 0 belongs to the first launch and entry 1 to the relaunch. The session carries the
    // reserved ID, yet entry 1 has no resumeID because the record is still pending.
    ASSERT_EQ(support->resolutions.size(), 2u);
    EXPECT_FALSE(support->resolutions[1].resumeID.has_value());
    EXPECT_EQ(support->resolutions[1].pinnedPath, "/data/opencode.db");
    EXPECT_EQ(support->resolutions[1].majorVersion, 2);
}

TEST_F(ActivatingPersonas, ConcurrentActivationOfOnePersonaIsRefused) {
    auto persona = Persona("Lead", PersonaTheme::planner, "claude", std::nullopt);
    auto project = seedProject("claude", {}, {persona});
    // Holds the first activation inside the backend's start, so the calls below surely overlap it.
    fake->gate.arm("start");
    auto first = std::async(std::launch::async, [&] { return activate(project, persona); });
    fake->gate.awaitEntered();
    EXPECT_TRUE(FailsWith(activate(project, persona), PersonaActivationFailure::alreadyStarting));
    // The session being launched has the persona's ID, so a restart by that ID meets the same
    // launch.
    EXPECT_TRUE(FailsWith(store->restart(project.id(), persona.id()), SessionRestartFailure::alreadyRestarting));
    fake->gate.release();
    // Waiting here finishes the first launch before the fake's settings are changed for the next
    // one.
    EXPECT_TRUE(first.get().has_value());

    // From here on a start succeeds but leaves no live agent, as when the harness exits at once.
    fake->startKeepsAlive = false;
    fake->setLive({});
    recordConversation(persona.id(), "conv");
    EXPECT_TRUE(FailsWith(activate(project, persona), SessionLaunchFailure::endedImmediately()));
    // The record was saved before the launch and is kept after the early exit, so the conversation
    // can still be resumed.
    EXPECT_EQ(onDisk()[0].sessions[0].resumeConversationID(), "conv");
}
