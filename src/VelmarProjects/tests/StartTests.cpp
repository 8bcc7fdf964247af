/*
 * Checks starting agents and terminals through the project store, mostly with a fake launcher and
 * fake harness support. A start first has its paths, names, project and harness checked, then the
 * session is saved with its number, an optional callback may refuse it, the launcher is called,
 * and the store asks whether the session is alive. The tests stop a start at different stages and
 * compare the error, the launcher's recorded calls and the project file. A failure before the save
 * leaves the file untouched, while a later one keeps the session's record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "StoreFixture.h"
#include "VelmarCore/Date.h"

using namespace StoreTesting;
using VelmarCore::AgentControlProvenance;
using VelmarCore::AgentLaunchConfiguration;
using VelmarCore::LocalModelBinding;

namespace {

// Identifiers are random, so two calls give different values: a test that compares provenance has
// to keep the value it passed in.
AgentControlProvenance provenance(const std::string& callerName) {
    return AgentControlProvenance(UUID::random(), UUID::random(), callerName, UUID::random(), std::nullopt,
                                  VelmarCore::Date{800000000.0});
}

}  // namespace

// Adds a start with the fixture's tmux, zsh and claude stubs, so that a test names just the
// options it is about. The harness path stays the claude stub even when the configuration names
// another harness.
class StartingSessions : public StoreTest {
protected:
    ProjectResult<AgentSession> startAgent(const UUID& project,
                                           const std::optional<AgentLaunchConfiguration>& configuration = std::nullopt,
                                           const std::optional<LocalModelBinding>& localModel = std::nullopt,
                                           const std::optional<std::string>& agentName = std::nullopt,
                                           const std::optional<AgentControlProvenance>& from = std::nullopt,
                                           const ProjectStore::SessionReserved& reserved = nullptr) {
        return store->start({.projectID = project, .runtime = tool("tmux"), .shell = tool("zsh"), .harness = tool("claude"),
                             .localModel = localModel, .configuration = configuration, .controlProvenance = from,
                             .agentName = agentName, .onSessionReserved = reserved});
    }
};

TEST_F(StartingSessions, AgentIsSavedBeforeLaunchAndConfirmedAlive) {
    auto project = seedProject();
    bool savedBeforeLaunch = false;
    // Runs when the store asks which sessions are live, and reads the file at that moment, while
    // the store's start has not yet returned.
    fake->onActive = [&] { savedBeforeLaunch = onDisk()[0].sessions.size() == 1; };
    auto session = store->start({.projectID = project.id(), .runtime = tool("tmux"), .shell = tool("zsh"),
                                 .harness = tool("claude"), .initialTaskInstructions = "Fix the build"});
    ASSERT_TRUE(session.has_value());
    EXPECT_TRUE(savedBeforeLaunch);
    EXPECT_EQ(session->number(), 1);
    EXPECT_EQ(session->tmuxName(), "agent-" + session->id().lowercaseString());
    EXPECT_EQ(session->harnessID(), "claude");
    EXPECT_EQ(session->harnessPath(), tool("claude"));
    EXPECT_EQ(session->initialTaskInstructions(), "Fix the build");
    EXPECT_FALSE(session->kind().has_value());
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"start " + session->tmuxName(), "active"}));
    // The launcher gets the project already holding the session and the advanced number.
    ASSERT_EQ(fake->startedProjects.size(), 1u);
    EXPECT_EQ(fake->startedProjects[0].nextAgentNumber, 2);
    EXPECT_EQ(fake->startedProjects[0].sessions.back(), *session);
    auto stored = onDisk()[0];
    EXPECT_EQ(stored.nextAgentNumber, 2);
    EXPECT_EQ(stored.sessions, std::vector<AgentSession>{*session});
    EXPECT_EQ(startAgent(project.id())->number(), 2);
}

TEST_F(StartingSessions, AgentThatEndsAtOnceFailsAfterTheSettleTimeAndKeepsItsRecord) {
    auto project = seedProject();
    // The launcher then reports success without adding the session to its live set, which is how a
    // process that ends at once looks to the store.
    fake->startKeepsAlive = false;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(FailsWith(startAgent(project.id()), SessionLaunchFailure::endedImmediately()));
    EXPECT_GE(std::chrono::steady_clock::now() - began, ProjectStore::launchSettleTime);
    auto stored = onDisk()[0];
    EXPECT_EQ(stored.nextAgentNumber, 2);
    ASSERT_EQ(stored.sessions.size(), 1u);
    // No longer starting: it can be closed.
    EXPECT_TRUE(store->closeAgentSession(project.id(), stored.sessions[0].id()).has_value());
}

TEST_F(StartingSessions, LaunchChecksFailBeforeAnythingIsWritten) {
    auto project = seedProject();
    const auto before = readText(file());
    struct Case {
        const char* what;
        std::string runtime, shell, harness;
        std::string label;
    };
    // The folder in the second row exists but cannot serve as a shell, so a check for existence
    // alone would let it through.
    const std::vector<Case> cases = {
        {"runtime", (tools / "none").string(), tool("zsh"), tool("claude"), "runtime"},
        {"shell is a folder", tool("tmux"), tools.string(), tool("claude"), "shell"},
        {"harness", tool("tmux"), tool("zsh"), (tools / "none").string(), "harness"},
    };
    writeText(tools / "not-executable", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(FailsWith(store->start({.projectID = project.id(), .runtime = c.runtime, .shell = c.shell, .harness = c.harness}),
                              SessionLaunchFailure::executableMissing(c.label)));
    }
    EXPECT_TRUE(FailsWith(store->start({.projectID = project.id(), .runtime = tool("tmux"),
                                        .shell = (tools / "not-executable").string(), .harness = tool("claude")}),
                          SessionLaunchFailure::executableMissing("shell")));
    EXPECT_TRUE(FailsWith(store->startTerminal(project.id(), tool("tmux"), (tools / "none").string()),
                          SessionLaunchFailure::executableMissing("shell")));

    // These names are too long, spread over two lines or blank once trimmed. The last one would be
    // a good name, but comes without the caller whose name has to go in front of it.
    for (const auto& bad : std::vector<std::pair<std::optional<std::string>, std::optional<AgentControlProvenance>>>{
             {std::string(81, 'a'), provenance("Lead")},
             {"Two\nlines", provenance("Lead")},
             {"   ", provenance("Lead")},
             {"Reviewer", std::nullopt}}) {
        EXPECT_TRUE(FailsWith(startAgent(project.id(), std::nullopt, std::nullopt, bad.first, bad.second),
                              ProjectFailure::invalid));
    }
    EXPECT_TRUE(FailsWith(startAgent(project.id(), AgentLaunchConfiguration("opencode", std::nullopt)),
                          ProjectFailure::unavailable));
    EXPECT_TRUE(FailsWith(startAgent(UUID::random()), ProjectFailure::unavailable));

    // Has to come after the other checks, which need the folder. The saved project keeps pointing
    // at it, and a start must notice that it is gone.
    std::filesystem::remove_all(root);
    EXPECT_TRUE(FailsWith(startAgent(project.id()), SessionLaunchFailure::projectDirectoryMissing()));
    EXPECT_TRUE(FailsWith(store->startTerminal(project.id(), tool("tmux"), tool("zsh")),
                          SessionLaunchFailure::projectDirectoryMissing()));
    EXPECT_EQ(readText(file()), before);
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(StartingSessions, UnknownHarnessIsRefusedBeforeAnythingIsSaved) {
    auto known = seedProject("claude");
    // Both seeded projects have the same name and abbreviation, which works because seeding writes
    // the file directly and bypasses the check for duplicates in create.
    auto unknown = seedProject("aider");
    const auto before = readText(file());
    EXPECT_TRUE(FailsWith(startAgent(unknown.id()), ProjectFailure::invalid));
    // Harness names have to match exactly: another letter case, a trailing space or an empty name
    // is not turned into claude or into the project's harness.
    for (const char* harness : {"aider", "Claude", "claude ", ""}) {
        SCOPED_TRACE(harness);
        EXPECT_TRUE(FailsWith(startAgent(known.id(), AgentLaunchConfiguration(harness, std::nullopt)),
                              ProjectFailure::invalid));
    }
    EXPECT_EQ(readText(file()), before);
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(StartingSessions, RequestedNamesArePrefixedByTheCallerAndMadeUnique) {
    auto project = seedProject();
    auto from = provenance("Lead");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // The request is trimmed, joined to the caller's name and numbered from the second use on,
        // so three equal requests end in Reviewer, Reviewer 2 and Reviewer 3.
        auto session = startAgent(project.id(), std::nullopt, std::nullopt, "  Reviewer ", from);
        ASSERT_TRUE(session.has_value());
        names.push_back(session->displayName().value_or(""));
        EXPECT_EQ(session->controlProvenance(), from);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Lead \u00B7 Reviewer", "Lead \u00B7 Reviewer 2", "Lead \u00B7 Reviewer 3"}));
    // A persona of another letter case takes the name too.
    ASSERT_TRUE(store->createPersona(project.id(), "lead \u00B7 tester", VelmarCore::PersonaTheme::tester));
    EXPECT_EQ(startAgent(project.id(), std::nullopt, std::nullopt, "Tester", from)->displayName(), "Lead \u00B7 Tester 2");
}

TEST_F(StartingSessions, HarnessAndLocalModelComeFromTheConfigurationOrTheProject) {
    auto claudeProject = seedProject("claude");
    // Claude takes no local model: the binding is left out of the session and the start succeeds
    // without having it checked.
    auto dropped = startAgent(claudeProject.id(), std::nullopt, LocalModelBinding("ollama", "qwen"));
    ASSERT_TRUE(dropped.has_value());
    EXPECT_FALSE(dropped->localModel().has_value());
    EXPECT_TRUE(support->validated.empty());
    EXPECT_EQ(startAgent(claudeProject.id(), AgentLaunchConfiguration("codex", std::nullopt))->harnessID(), "codex");

    // OpenCode: the binding is checked, links resolved and the launch selection recorded.
    std::filesystem::create_symlink(tools / "opencode", tools / "opencode-link");
    // Seeding rewrites the file from the list of seeded projects, so the two sessions just started
    // in the Claude project are gone from disk, and Shop becomes the second entry.
    auto openCodeProject = seed(VelmarProject(UUID::random(), "Shop", "SHOP", "3366FF", root.string(), "opencode", 1, {}, {}));
    support->selection = {"/data/opencode-2.db", 2};
    auto session = store->start({.projectID = openCodeProject.id(), .runtime = tool("tmux"), .shell = tool("zsh"),
                                 .harness = tool("opencode-link"), .localModel = LocalModelBinding("ollama", "qwen")});
    ASSERT_TRUE(session.has_value());
    // The stored path is that of the real executable, so a link changed later does not alter what
    // this session refers to.
    EXPECT_EQ(session->harnessPath(), std::filesystem::canonical(tools / "opencode").string());
    EXPECT_EQ(session->localModel(), LocalModelBinding("ollama", "qwen"));
    EXPECT_EQ(session->openCodeDatabasePath(), "/data/opencode-2.db");
    EXPECT_EQ(session->openCodeMajorVersion(), 2);
    ASSERT_EQ(support->resolutions.size(), 1u);
    EXPECT_EQ(support->resolutions[0].executable, session->harnessPath());
    EXPECT_FALSE(support->resolutions[0].resumeID.has_value());

    support->localModelError = OpenCodeLocalModelFailure::modelMissing;
    EXPECT_TRUE(FailsWith(store->start({.projectID = openCodeProject.id(), .runtime = tool("tmux"), .shell = tool("zsh"),
                                        .harness = tool("opencode"), .localModel = LocalModelBinding("ollama", "gone")}),
                          OpenCodeLocalModelFailure::modelMissing));
    // Entry 1 is the Shop project, whose single session is from the start that worked; the failed
    // check came before the save.
    EXPECT_EQ(onDisk()[1].sessions.size(), 1u);
}

TEST_F(StartingSessions, TerminalsNumberAfterTheHighestTerminal) {
    using VelmarCore::ProjectSessionKind;
    // Terminals 1 and 4 give 5 as the next number. Agent 9 is left out, since agents count
    // separately; otherwise the next would be 10.
    auto project = seedProject("claude", {makeSession(1, tools, std::nullopt, std::nullopt, ProjectSessionKind::terminal),
                                          makeSession(9, tools),
                                          makeSession(4, tools, std::nullopt, std::nullopt, ProjectSessionKind::terminal)});
    auto fifth = store->startTerminal(project.id(), tool("tmux"), tool("zsh"));
    auto sixth = store->startTerminal(project.id(), tool("tmux"), tool("zsh"));
    ASSERT_TRUE(fifth.has_value() && sixth.has_value());
    EXPECT_EQ(fifth->number(), 5);
    EXPECT_EQ(sixth->number(), 6);
    EXPECT_TRUE(fifth->isTerminal());
    EXPECT_EQ(fifth->harnessPath(), "");
    EXPECT_FALSE(fifth->harnessID().has_value());
    EXPECT_EQ(onDisk()[0].nextAgentNumber, 1);

    fake->startKeepsAlive = false;
    EXPECT_TRUE(FailsWith(store->startTerminal(project.id(), tool("tmux"), tool("zsh")),
                          SessionLaunchFailure::endedImmediately()));
    // Three seeded, two started and one that ended at once, whose record is kept as for agents.
    EXPECT_EQ(onDisk()[0].sessions.size(), 6u);
}

TEST_F(StartingSessions, LargestNumbersFailWithoutWriting) {
    // Both numbers are at the top of the 64-bit range, so the highest terminal number and the
    // agent counter cannot go up by one without overflowing.
    auto full = makeSession(std::numeric_limits<std::int64_t>::max(), tools, std::nullopt, std::nullopt,
                            VelmarCore::ProjectSessionKind::terminal);
    auto project = seed(VelmarProject(UUID::random(), "Web", "WEB", "3366FF", root.string(), "claude",
                                      std::numeric_limits<std::int64_t>::max(), {full}, {}));
    const auto before = readText(file());
    EXPECT_FALSE(startAgent(project.id()).has_value());
    EXPECT_FALSE(store->startTerminal(project.id(), tool("tmux"), tool("zsh")).has_value());
    EXPECT_EQ(readText(file()), before);
}

TEST_F(StartingSessions, AStartingSessionCannotBeEndedRestartedOrClosed) {
    auto project = seedProject();
    // Carries the session from the starting thread to the test. The reservation callback sets it
    // before the launcher is called, when the start itself has not returned the session yet.
    std::promise<AgentSession> reserved;
    // Has to be armed before the thread begins, or the start could run past the gate.
    fake->gate.arm("start");
    auto starting = std::async(std::launch::async, [&] {
        return startAgent(project.id(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          [&](const AgentSession& s) -> ProjectResult<> {
                              reserved.set_value(s);
                              return {};
                          });
    });
    const auto session = reserved.get_future().get();
    // Waits until the launcher is really blocked, so that the three calls below meet a start still
    // under way.
    fake->gate.awaitEntered();
    // These must stay expectations: a failed assertion would leave the test before the release,
    // and the destructor of the async future would then wait for a thread that is still blocked.
    EXPECT_TRUE(FailsWith(store->terminate(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    EXPECT_TRUE(FailsWith(store->closeAgentSession(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    EXPECT_TRUE(FailsWith(store->restart(project.id(), session.id()), SessionRestartFailure::alreadyRestarting));
    fake->gate.release();
    ASSERT_TRUE(starting.get().has_value());

    // A failing reservation aborts the start before the launcher; the record stays and is free again.
    auto refused = startAgent(project.id(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              [](const AgentSession&) -> ProjectResult<> {
                                  return std::unexpected(VelmarRuntime::CommandFailure("task taken"));
                              });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(onDisk()[0].sessions.size(), 2u);
    const auto calls = fake->calls();
    // The single launch belongs to the first start, so the refused one did not reach the launcher.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("start "); }), 1);
    EXPECT_TRUE(store->closeAgentSession(project.id(), onDisk()[0].sessions[1].id()).has_value());
}

namespace {

// Accepts whatever binding it gets, which leaves the version check as the thing under test.
class AcceptingLocalModel final : public OpenCodeLocalModel {
public:
    std::expected<void, OpenCodeLocalModelFailure> validate(const LocalModelBinding&) override { return {}; }
};

}  // namespace

TEST_F(StartingSessions, OpenCodeStartsAskTheRuntimeLaunchPolicy) {
    auto project = seed(VelmarProject(UUID::random(), "Shop", "SHOP", "3366FF", root.string(), "opencode", 1, {}, {}));
    auto openCodeVersion = [&](const std::string& version) {
        // Overwriting the stub keeps its executable permission, so what the fixture set still
        // holds for the new script.
        writeText(tools / "opencode", "#!/bin/sh\necho " + version + "\n");
    };
    // Replaces the fixture's fake support with the runtime's own, which gets the version by
    // running the stub script. The new store reads the seeded project from the file again.
    auto startWith = [&](std::shared_ptr<OpenCodeLocalModel> localModel) {
        store = std::make_unique<ProjectStore>(std::nullopt, fake,
                                               std::make_shared<RuntimeHarnessLaunchSupport>(std::move(localModel)));
        return store->start({.projectID = project.id(), .runtime = tool("tmux"), .shell = tool("zsh"), .harness = tool("opencode"),
                             .localModel = LocalModelBinding("ollama", "qwen")});
    };

    openCodeVersion("1.4.2");
    // Local AI is not handed in: no binding can be used.
    EXPECT_TRUE(FailsWith(startWith(nullptr), OpenCodeLocalModelFailure::unavailable));
    openCodeVersion("3.0.0");
    EXPECT_TRUE(FailsWith(startWith(std::make_shared<AcceptingLocalModel>()), OpenCodeCompatibilityFailure::unsupportedVersion));
    EXPECT_TRUE(onDisk()[0].sessions.empty());

    openCodeVersion("1.4.2");
    auto session = startWith(std::make_shared<AcceptingLocalModel>());
    ASSERT_TRUE(session) << describe(session.error());
    EXPECT_EQ(session->openCodeMajorVersion(), 1);
    ASSERT_TRUE(session->openCodeDatabasePath());
    EXPECT_EQ(std::filesystem::path(*session->openCodeDatabasePath()).filename(), "opencode.db");
    EXPECT_EQ(onDisk()[0].sessions.size(), 1u);
}
