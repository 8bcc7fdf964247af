// The project overview model on the real store and real tmux with fake
// harnesses: starts, statuses, persona activation, restart, ending, and the
// keys and diagnostics of starts that cannot run.
#include <gtest/gtest.h>

#include "../../VelmarProjects/tests/StoreFixture.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::ProjectOverviewModel;

// Holds what an asynchronous call hands to its callback. The callback writes through a captured
// pointer, so the Outcome has to stay where it is until the call has answered. Check done before
// value: an untouched optional is empty, which looks just like a refused start.
template <typename T>
struct Outcome {
    bool done = false;
    T value{};
    auto callback() {
        // The value is stored before done is set, so a wait that ends on done finds the value in
        // place.
        return [this](T v) {
            value = std::move(v);
            done = true;
        };
    }
};

// Refreshes until the status reads as wanted.
bool statusBecomes(Models& m, const VelmarProject& project, const AgentSession& session, VelmarCore::AgentStatus status) {
    // Real time is used here because the mark comes from a real tmux pane, which the virtual clock
    // does not drive. The limit is checked only between refreshes, so the last one may run past
    // the 10 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool refreshed = false;
        m.overview->refresh([&] { refreshed = true; });
        m.pump([&] { return refreshed; });
        // Statuses are keyed by project id and then by tmux session name. Either level may still
        // lack its entry, so both are looked up with find and an absent entry counts as not there
        // yet.
        auto it = m.overview->statuses().find(project.id());
        if (it != m.overview->statuses().end()) {
            auto s = it->second.find(session.tmuxName());
            if (s != it->second.end() && s->second == status) return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Takes one session through its whole life and, after each step, compares the places that know
// about it: the model's maps, the projects file and the live tmux sessions.
TEST(OverviewOnRealTmux, AStartIsSavedRunsInTmuxAndReadsBackWorking) {
    RealProjects r;
    Models m(r.f, r.main);
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    const auto project = r.create(*m.store);
    // The project was written through the store after the model was built, so a refresh has to
    // finish before the model is asked for it by id.
    bool refreshed = false;
    m.overview->refresh([&] { refreshed = true; });
    ASSERT_TRUE(m.pump([&] { return refreshed; }));
    EXPECT_TRUE(m.overview->loaded());

    Outcome<std::optional<AgentSession>> started;
    m.overview->start(project, *setup, std::nullopt, started.callback());
    // Accepts a start still in flight as well as one that has already answered. It fails only when
    // the start neither marked the project nor finished.
    EXPECT_TRUE(m.overview->starting().contains(project.id()) || started.done);
    ASSERT_TRUE(m.pump([&] { return started.done; }));
    ASSERT_TRUE(started.value) << m.overview->errorKey().value_or("");
    const auto session = *started.value;
    // The callback comes after the bookkeeping: by then the starting mark is gone and the session
    // counts as active, with no refresh in between.
    EXPECT_FALSE(m.overview->starting().contains(project.id()));
    EXPECT_TRUE(m.overview->active().at(project.id()).contains(session.tmuxName()));

    // In projects.json, as another reader of the file sees it, and in tmux.
    auto onDisk = VelmarCore::decodeText<std::vector<VelmarProject>>(VelmarRuntimeTesting::readText(m.store->file()));
    ASSERT_TRUE(onDisk && onDisk->size() == 1);
    ASSERT_EQ(onDisk->front().sessions.size(), 1u);
    EXPECT_EQ(onDisk->front().sessions.front().id(), session.id());
    // The project is read from the model again because the local copy was taken before the start
    // and holds no session.
    EXPECT_TRUE(r.live(*m.overview->project(project.id())).contains(session.tmuxName()));
    ASSERT_EQ(m.overview->project(project.id())->sessions.size(), 1u);

    // The harness's prompt hook marks the pane; the refresh reads it.
    r.f.trigger(session, "UserPromptSubmit");
    EXPECT_TRUE(statusBecomes(m, project, session, VelmarCore::AgentStatus::working));
    r.f.trigger(session, "Stop");
    EXPECT_TRUE(statusBecomes(m, project, session, VelmarCore::AgentStatus::completed));

    // Terminate keeps the record; close removes it.
    Outcome<ProjectOverviewModel::Result<>> ended;
    m.overview->terminate(project.id(), session.id(), ended.callback());
    ASSERT_TRUE(m.pump([&] { return ended.done; }));
    ASSERT_TRUE(ended.value);
    EXPECT_FALSE(r.live(*m.overview->project(project.id())).contains(session.tmuxName()));
    // The project keeps its entry in the active map after its session has ended, and only the name
    // leaves the set. With the entry gone, at() would throw.
    EXPECT_FALSE(m.overview->active().at(project.id()).contains(session.tmuxName()));
    EXPECT_EQ(m.overview->project(project.id())->sessions.size(), 1u);
    Outcome<ProjectOverviewModel::Result<>> closed;
    // The tmux session is already gone at this point, so closing must also succeed when only the
    // record is left to remove.
    m.overview->closeAgentSession(project.id(), session.id(), closed.callback());
    ASSERT_TRUE(m.pump([&] { return closed.done; }));
    ASSERT_TRUE(closed.value) << VelmarProjects::describe(closed.value.error());
    EXPECT_TRUE(m.overview->project(project.id())->sessions.empty());
}

// Takes a persona through activation, restart, termination and a second activation, all on one
// session record. Requests made while an earlier one is running are refused without disturbing it.
TEST(OverviewOnRealTmux, APersonaActivatesRestartsAndTerminates) {
    RealProjects r;
    Models m(r.f, r.main);
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    const auto created = r.create(*m.store);
    auto persona = m.store->createPersona(created.id(), "Reviewer", VelmarCore::PersonaTheme::reviewer);
    ASSERT_TRUE(persona);
    bool refreshed = false;
    m.overview->refresh([&] { refreshed = true; });
    ASSERT_TRUE(m.pump([&] { return refreshed; }));
    // The copy returned by create predates the persona, so the project is taken from the model
    // after the refresh.
    const auto project = *m.overview->project(created.id());

    Outcome<std::optional<VelmarProjects::PersonaActivationResult>> first, second;
    m.overview->activate(*persona, project, *setup, std::nullopt, first.callback());
    // A second request while the first is in flight is refused without a key.
    m.overview->activate(*persona, project, *setup, std::nullopt, second.callback());
    // Nothing has been pumped since the request, so this also checks that a refusal calls back
    // before activate returns.
    EXPECT_TRUE(second.done);
    EXPECT_FALSE(second.value);
    ASSERT_TRUE(m.pump([&] { return first.done; }));
    ASSERT_TRUE(first.value) << m.overview->errorKey().value_or("");
    EXPECT_FALSE(m.overview->errorKey());
    EXPECT_TRUE(first.value->started);
    const auto session = first.value->session;
    EXPECT_EQ(session.personaID(), persona->id());
    EXPECT_TRUE(m.overview->activatingPersonas().empty());
    EXPECT_TRUE(r.live(*m.overview->project(project.id())).contains(session.tmuxName()));
    EXPECT_TRUE(m.overview->active().at(project.id()).contains(session.tmuxName()));

    // Restart resumes the recorded conversation; a second one meanwhile is refused.
    StoreTesting::writeText(VelmarCore::PersonaConversation::directory(session.id()) / "conversation.json",
                            R"({"sessionID":"conversation-1"})");
    // Read again after the activation, since the earlier copy does not hold the persona's session.
    const auto current = *m.overview->project(project.id());
    Outcome<ProjectOverviewModel::Result<>> restarted, again;
    m.overview->restart(current, session, *setup, std::nullopt, restarted.callback());
    EXPECT_TRUE(m.overview->restarting().contains(session.id()) || restarted.done);
    // The refusal can be tested only while the first restart is still running. Had it finished
    // already, this call would be a restart in its own right and not a duplicate.
    if (!restarted.done) {
        m.overview->restart(current, session, *setup, std::nullopt, again.callback());
        ASSERT_TRUE(again.done);
        EXPECT_FALSE(again.value);
    }
    ASSERT_TRUE(m.pump([&] { return restarted.done; }));
    ASSERT_TRUE(restarted.value) << VelmarProjects::describe(restarted.value.error());
    EXPECT_TRUE(m.overview->restarting().empty());
    EXPECT_TRUE(r.live(*m.overview->project(project.id())).contains(session.tmuxName()));

    Outcome<ProjectOverviewModel::Result<>> ended;
    m.overview->terminate(project.id(), session.id(), ended.callback());
    ASSERT_TRUE(m.pump([&] { return ended.done; }));
    ASSERT_TRUE(ended.value);
    EXPECT_FALSE(r.live(*m.overview->project(project.id())).contains(session.tmuxName()));
    // The record stays for resuming, and activation resumes it.
    ASSERT_EQ(m.overview->project(project.id())->sessions.size(), 1u);
    Outcome<std::optional<VelmarProjects::PersonaActivationResult>> resumed;
    m.overview->activate(*persona, *m.overview->project(project.id()), *setup, std::nullopt, resumed.callback());
    ASSERT_TRUE(m.pump([&] { return resumed.done; }));
    ASSERT_TRUE(resumed.value) << m.overview->errorKey().value_or("");
    // The same id shows that activation took up the existing record and did not add a second one.
    // The conversation file written before the restart is what makes this possible; without one,
    // activation ends in persona.missing_conversation, as a later test shows.
    EXPECT_EQ(resumed.value->session.id(), session.id());
    EXPECT_TRUE(r.live(*m.overview->project(project.id())).contains(session.tmuxName()));
}

// tmux's answer for one session, or its failure.
std::optional<std::string> tmuxFor(RealProjects& r, const VelmarProject& project, std::vector<std::string> arguments) {
    // The socket is named after the project's id in lower case. With -N tmux does not start a
    // server, so asking about a project whose server is gone fails and does not create an empty
    // one.
    std::vector<std::string> all = {"-u", "-N", "-S", (r.f.socketRoot / project.id().lowercaseString()).string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto out = VelmarRuntime::CommandRunner().run(r.f.runtimePath, all, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
    if (!out) return std::nullopt;
    return *out;
}

// Like Claude Code without a network: an error, and out after a moment,
// past the store's first liveness check.
std::string writeOfflineClaude(RealProjects& r) {
    // The version query is answered at once with exit code 0, so the script can pass for an
    // installed harness. Any other call prints its message, waits 1 s and exits with 1. The lone
    // echo makes the blank line that the expected error detail contains.
    const auto offline = r.f.home.root() / "claude-offline";
    VelmarRuntimeTesting::writeExecutable(offline,
                                          "#!/bin/sh\n"
                                          "if [ \"$1\" = --version ]; then echo '2.1.10 (Claude Code)'; exit 0; fi\n"
                                          "echo 'Error: cannot reach api.anthropic.com'\necho\n"
                                          "echo 'Check your network and try again.'\nsleep 1\nexit 1\n");
    return offline.string();
}

// The offline harness's pane dies at once; once the start watch has run its
// course the start is reported as ended, with the pane's last lines, and a
// launch diagnostic of `operation` is collected.
void expectEndedStart(RealProjects& r, Models& m, const VelmarProject& project, const AgentSession& session,
                      const std::string& operation) {
    // The equals sign makes tmux match the whole session name and not a prefix of it. The trailing
    // colon turns the session name into a target for its current window, which the pane commands
    // accept.
    const std::string target = "=" + session.tmuxName() + ":";
    // Its pane outlives the program while the start is watched.
    ASSERT_TRUE(m.pump([&] {
        auto dead = tmuxFor(r, project, {"list-panes", "-t", target, "-F", "#{pane_dead}"});
        return dead && dead->starts_with("1");
    }));
    // A dead pane alone is not reported; the key appears only when the watch runs out.
    EXPECT_FALSE(m.overview->errorKey());
    // The pane must be seen dead before the virtual clock moves. Otherwise the watch could end
    // while the script is still in its 1 s sleep, and the agent would count as one that kept
    // running.
    ASSERT_TRUE(m.advanceVirtual(ProjectOverviewModel::startWatchDuration, [&] { return m.overview->errorKey().has_value(); }));
    EXPECT_EQ(m.overview->errorKey(), "diagnostic.ended");
    ASSERT_TRUE(m.overview->errorDetail());
    // The comparison is exact: the blank line between the two messages is kept, and nothing
    // follows the last one.
    EXPECT_EQ(*m.overview->errorDetail(), "Error: cannot reach api.anthropic.com\n\nCheck your network and try again.");
    // The diagnostic may arrive later than the error key, so it gets a wait of its own.
    ASSERT_TRUE(m.pump([&] { return m.overview->diagnostic().has_value(); }));
    EXPECT_EQ(m.overview->diagnostic()->operation, operation);
    EXPECT_EQ(m.overview->diagnostic()->errorCode, "diagnostic.ended");
    EXPECT_EQ(m.overview->diagnostic()->lastLines, m.overview->errorDetail());
    EXPECT_NE(m.overview->diagnostic()->exportText().find("cannot reach"), std::string::npos);
    // Once the failure is reported the dead pane is no longer kept, so tmux does not find the
    // session and the query fails.
    EXPECT_FALSE(tmuxFor(r, project, {"has-session", "-t", "=" + session.tmuxName()}));
}

// Covers both ends of the start watch on one project: first an agent that exits while it is
// watched, then one that is still running when the watch is over.
TEST(OverviewOnRealTmux, AnAgentThatEndsInItsFirstSecondsIsAFailedStartWithItsLastLines) {
    RealProjects r;
    Models m(r.f, r.main);
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    // Comes after fullSetup so that the offline script is the claude the start finds.
    setup->detections.set({detection("tmux", r.f.runtimePath), detection("claude", writeOfflineClaude(r))});
    const auto project = r.create(*m.store);
    bool refreshed = false;
    m.overview->refresh([&] { refreshed = true; });
    ASSERT_TRUE(m.pump([&] { return refreshed; }));

    Outcome<std::optional<AgentSession>> started;
    m.overview->start(project, *setup, std::nullopt, started.callback());
    ASSERT_TRUE(m.pump([&] { return started.done; }));
    // The start itself succeeds, because the script is still sleeping when the store checks that
    // it is alive. The failure is reported later, by the watch.
    ASSERT_TRUE(started.value) << m.overview->errorKey().value_or("");
    const auto session = *started.value;
    expectEndedStart(r, m, project, session, "agent-start");
    // A fatal assertion in the helper leaves only the helper, so the test has to stop here itself.
    if (HasFatalFailure()) return;
    // The session is gone; its record stays for a restart.
    auto list = m.store->load();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->front().sessions.size(), 1u);
    EXPECT_EQ(list->front().sessions.front().id(), session.id());

    // An agent that keeps running past the first seconds is left alone, and
    // from then on its pane closes with its program, as any session's does.
    m.overview->setErrorKey(std::nullopt);
    // The error key was cleared just before, so the check at the end can only see an error of this
    // second start.
    setup->detections.set({detection("tmux", r.f.runtimePath), detection("claude", r.tool("claude"))});
    Outcome<std::optional<AgentSession>> running;
    m.overview->start(*m.overview->project(project.id()), *setup, std::nullopt, running.callback());
    ASSERT_TRUE(m.pump([&] { return running.done; }));
    ASSERT_TRUE(running.value) << m.overview->errorKey().value_or("");
    const std::string runningTarget = "=" + running.value->tmuxName() + ":";
    // While the start is watched, the pane is set to outlive its program; this is how the last
    // lines of a failed start can still be read.
    EXPECT_EQ(tmuxFor(r, project, {"show-options", "-p", "-v", "-t", runningTarget, "remain-on-exit"}), "on");
    // The condition never holds, so the clock is taken through the whole watch and 1 s beyond it.
    m.advanceVirtual(ProjectOverviewModel::startWatchDuration + 1, [] { return false; });
    // The option is changed in real tmux, which takes real time, so the test polls for it after
    // the virtual clock has moved.
    ASSERT_TRUE(m.pump([&] {
        return tmuxFor(r, project, {"show-options", "-p", "-v", "-t", runningTarget, "remain-on-exit"}) == "off";
    }));
    EXPECT_FALSE(m.overview->errorKey());
    EXPECT_TRUE(r.live(*m.overview->project(project.id())).contains(running.value->tmuxName()));
}

TEST(OverviewOnRealTmux, APersonaWhoseFirstStartEndsAtOnceIsReportedAsAnEndedStart) {
    RealProjects r;
    Models m(r.f, r.main);
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    setup->detections.set({detection("tmux", r.f.runtimePath), detection("claude", writeOfflineClaude(r))});
    const auto created = r.create(*m.store);
    auto persona = m.store->createPersona(created.id(), "Reviewer", VelmarCore::PersonaTheme::reviewer);
    ASSERT_TRUE(persona);
    bool refreshed = false;
    m.overview->refresh([&] { refreshed = true; });
    ASSERT_TRUE(m.pump([&] { return refreshed; }));
    const auto project = *m.overview->project(created.id());

    Outcome<std::optional<VelmarProjects::PersonaActivationResult>> activated;
    m.overview->activate(*persona, project, *setup, std::nullopt, activated.callback());
    ASSERT_TRUE(m.pump([&] { return activated.done; }));
    ASSERT_TRUE(activated.value) << m.overview->errorKey().value_or("");
    ASSERT_TRUE(activated.value->started);
    const auto session = activated.value->session;
    // A persona's start is filed as persona-resume even when it is the first one and there was
    // nothing to resume.
    expectEndedStart(r, m, project, session, "persona-resume");
    if (HasFatalFailure()) return;
    // The model may drop the session from its active set after the error is shown, so this is
    // waited for.
    ASSERT_TRUE(m.pump([&] { return !m.overview->active().at(project.id()).contains(session.tmuxName()); }));

    // The record stays; with no conversation to resume, a later activation says so.
    ASSERT_EQ(m.overview->project(project.id())->sessions.size(), 1u);
    // Cleared so that the key checked below comes from the second activation and not from the
    // ended start.
    m.overview->setErrorKey(std::nullopt);
    Outcome<std::optional<VelmarProjects::PersonaActivationResult>> again;
    m.overview->activate(*persona, *m.overview->project(project.id()), *setup, std::nullopt, again.callback());
    ASSERT_TRUE(m.pump([&] { return again.done; }));
    EXPECT_FALSE(again.value);
    EXPECT_EQ(m.overview->errorKey(), "persona.missing_conversation");
}

// ---- keys and diagnostics, on the store with a fake backend ------------------------------

struct Recorded {
    // The arguments of one collectDiagnostic call without its project. Entries are in the order of
    // the calls, so back() is the latest failure.
    std::string operation, code, harnessID;
    std::optional<std::string> runtime, shell, harness;
    std::optional<VelmarCore::LocalModelBinding> localModel;
};

// Runs the model against a store with a fake backend and records each diagnostic request, so that
// a test can compare the key the user sees with the code and operation that were filed.
class OverviewKeys : public StoreTesting::StoreTest {
protected:
    OverviewKeys() {
        setupModel = makeSetup(home);
        setupModel->detections.set({detection("tmux", tool("tmux")), detection("claude", tool("claude")),
                                    detection("opencode", tool("opencode")), detection("ollama", tool("opencode"))});
        setupModel->shellSelection.set(VelmarCore::TerminalShellSelection("zsh", tool("zsh")));
    }
    // Moves the fixture's store into the model and leaves the fixture's pointer empty. A test that
    // needs another model seeds a project before it calls this again.
    std::shared_ptr<ProjectOverviewModel> model(Velmarix::BackgroundRunner background = inlineWork()) {
        ProjectOverviewModel::Dependencies d;
        d.store = std::shared_ptr<VelmarProjects::ProjectStore>(std::move(store));
        d.toasts = &toasts;
        d.main = &main;
        d.background = background;
        d.collectDiagnostic = [this](const std::string& operation, const std::string& code, const VelmarProject&,
                                     const std::optional<std::string>& runtime, const std::optional<std::string>& shell,
                                     const std::optional<std::string>& harness, const std::string& harnessID,
                                     const std::optional<VelmarCore::LocalModelBinding>& local) {
            recorded.push_back({operation, code, harnessID, runtime, shell, harness, local});
            VelmarRuntime::LaunchDiagnostic diagnostic;
            diagnostic.operation = operation;
            diagnostic.errorCode = code;
            return diagnostic;
        };
        auto m = ProjectOverviewModel::make(std::move(d));
        bool refreshed = false;
        m->refresh([&] { refreshed = true; });
        // Allows up to 500 turns of at most 0.01 s, about 5 s in all, so the first refresh can
        // finish with inline work as well as with worker threads.
        for (int i = 0; i < 500 && !refreshed; ++i) main.waitAndRun(0.01);
        EXPECT_TRUE(refreshed);
        return m;
    }
    // One round of pending work has to be enough, since the callback writes to a local. Use it
    // with a model on the inline runner; a start held up on a thread would not have answered yet.
    std::optional<AgentSession> startNow(ProjectOverviewModel& m, const VelmarProject& p,
                                         std::optional<VelmarCore::AgentLaunchConfiguration> c = std::nullopt) {
        Outcome<std::optional<AgentSession>> out;
        m.start(p, *setupModel, c, out.callback());
        main.runPending();
        EXPECT_TRUE(out.done);
        return out.value;
    }

    // Declared before the toast center, which takes it in its initializer; members are built in
    // the order of their declaration.
    VelmarPlatform::ManualExecutor main;
    VelmarNotifications::AgentToastCenter toasts{main, 3, 10};
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setupModel;
    std::vector<Recorded> recorded;
};

TEST_F(OverviewKeys, MissingComponentsNameTheFirstOneMissingAndCollectADiagnostic) {
    const auto project = seedProject("claude");
    struct Case {
        std::vector<std::string> detected;
        bool shell;
        std::string key;
    };
    // In the third case both harness and shell are missing, and the shell is the one reported. The
    // fourth has only the shell missing and gives the same key.
    const std::vector<Case> cases = {
        {{"claude"}, true, "diagnostic.missing.runtime"},
        {{"tmux"}, true, "diagnostic.missing.harness"},
        {{"tmux"}, false, "diagnostic.missing.shell"},  // the shell is named before the harness
        {{"tmux", "claude"}, false, "diagnostic.missing.shell"},
    };
    auto m = model();
    for (const auto& c : cases) {
        std::vector<VelmarCore::ToolDetection> found;
        for (const auto& id : c.detected) found.push_back(detection(id, tool(id.c_str())));
        // A later usable detection of the same tool does not count.
        found.push_back(detection("tmux", std::nullopt));
        // In the first case the tmux entry without a path is the only one, so tmux counts as
        // missing although it is listed. In the others it follows a usable entry and must not
        // replace it.
        setupModel->detections.set(found);
        if (c.shell) setupModel->shellSelection.set(VelmarCore::TerminalShellSelection("zsh", tool("zsh")));
        else setupModel->shellSelection.set(std::nullopt);
        // Emptied for each case so that exactly one diagnostic is expected. The last two cases
        // share a key, so the key alone could not show that the last start was judged afresh.
        recorded.clear();
        EXPECT_FALSE(startNow(*m, project));
        EXPECT_EQ(m->errorKey(), c.key);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].operation, "agent-start");
        EXPECT_EQ(recorded[0].code, c.key);
        EXPECT_EQ(m->diagnostic()->errorCode, c.key);
        EXPECT_FALSE(m->diagnosticPending());
        EXPECT_TRUE(m->starting().empty());
    }
    // The refresh made while building the model accounts for the status reads. A launch would add
    // a call of another name.
    for (const auto& call : fake->calls()) EXPECT_EQ(call, "statuses") << "no launch was tried";
}

TEST_F(OverviewKeys, OpenCodeWithoutABindingAndFailuresOfTheStoreBecomeTheirKeys) {
    auto m = model();
    const auto opencode = seedProject("opencode");
    // A new model is built after seeding because the earlier one was made before this project
    // existed.
    m = model();
    EXPECT_FALSE(startNow(*m, opencode));
    EXPECT_EQ(m->errorKey(), "projects.local_ai_incomplete");
    EXPECT_TRUE(m->starting().empty());
    EXPECT_EQ(recorded.back().harnessID, "opencode");

    const auto claude = seedProject("claude");
    m = model();
    // The component named in the failure becomes the end of the key: harness gives
    // diagnostic.missing.harness. The plain command failure set next has no component and falls
    // back to projects.start_error.
    fake->startError = VelmarRuntime::SessionError(VelmarRuntime::SessionLaunchFailure::executableMissing("harness"));
    EXPECT_FALSE(startNow(*m, claude));
    EXPECT_EQ(m->errorKey(), "diagnostic.missing.harness");
    fake->startError = VelmarRuntime::SessionError(VelmarRuntime::CommandFailure("tmux exited 1"));
    EXPECT_FALSE(startNow(*m, claude));
    EXPECT_EQ(m->errorKey(), "projects.start_error");
    // Only the second failure's diagnostic stands.
    EXPECT_EQ(m->diagnostic()->errorCode, "projects.start_error");
    EXPECT_FALSE(m->diagnosticPending());
    // A terminal start knows only launch failures.
    fake->startError = VelmarRuntime::SessionError(VelmarRuntime::OpenCodeLocalModelFailure::unavailable);
    Outcome<std::optional<AgentSession>> terminal;
    m->startTerminal(claude, *setupModel, terminal.callback());
    main.runPending();
    EXPECT_FALSE(terminal.value);
    EXPECT_EQ(m->errorKey(), "terminal.start_error");
    // The harness is filed as terminal although the project itself uses claude.
    EXPECT_EQ(recorded.back().harnessID, "terminal");
    EXPECT_EQ(recorded.back().operation, "terminal-start");
}

TEST_F(OverviewKeys, ASecondStartWhileTheFirstWaitsReturnsNoneAndLeavesTheKey) {
    const auto project = seedProject("claude");
    // The gate blocks the thread that runs the start. With inline work that would be the test's
    // own thread, and the later requests would never be made.
    auto m = model(Velmarix::threadPerCall());
    m->setErrorKey("projects.load_error");
    fake->gate.arm("start");
    Outcome<std::optional<AgentSession>> first, second, terminal;
    m->start(project, *setupModel, std::nullopt, first.callback());
    // Returns once the start is held inside the backend, so the requests below are certain to
    // overlap it.
    fake->gate.awaitEntered();
    EXPECT_TRUE(m->starting().contains(project.id()));
    m->start(project, *setupModel, std::nullopt, second.callback());
    m->startTerminal(project, *setupModel, terminal.callback());
    // Both refusals are complete before the gate opens and without running the main executor.
    EXPECT_TRUE(second.done && !second.value);
    EXPECT_TRUE(terminal.done && !terminal.value);
    EXPECT_EQ(m->errorKey(), "projects.load_error");
    EXPECT_TRUE(recorded.empty());
    // Must come before the wait, since the first start cannot finish while it is held.
    fake->gate.release();
    for (int i = 0; i < 500 && !first.done; ++i) main.waitAndRun(0.01);
    ASSERT_TRUE(first.value);
    EXPECT_TRUE(m->starting().empty());
    EXPECT_TRUE(m->active().at(project.id()).contains(first.value->tmuxName()));
}

// Activates two personas whose model check is made to fail, and compares the model named in the
// diagnostic with the one the check was given.
TEST_F(OverviewKeys, ADiagnosticOfAPersonaNamesTheModelThatWasLaunched) {
    // OpenCode personas with and without a model of their own, and a global binding.
    const VelmarCore::Persona own("Coder", VelmarCore::PersonaTheme::coder, "opencode",
                                  VelmarCore::LocalModelBinding{"ollama", "persona-own"});
    const VelmarCore::Persona plain("Tester", VelmarCore::PersonaTheme::tester, "opencode", std::nullopt);
    // The project uses claude while both personas use opencode, so the local model is needed
    // because of the persona's harness and not the project's.
    const auto project = seedProject("claude", {}, {own, plain});
    setupModel->verifiedLocalBinding.set(VelmarCore::LocalModelBinding{"ollama", "global"});
    ASSERT_TRUE(setupModel->localConfigurationReady());
    support->localModelError = VelmarProjects::ProjectError(VelmarRuntime::OpenCodeLocalModelFailure::modelMissing);
    auto m = model();
    for (const auto& persona : {own, plain}) {
        Outcome<std::optional<VelmarProjects::PersonaActivationResult>> out;
        m->activate(persona, project, *setupModel, std::nullopt, out.callback());
        main.runPending();
        ASSERT_TRUE(out.done);
        EXPECT_FALSE(out.value);
        EXPECT_EQ(m->errorKey(), "projects.local_model_missing");
        ASSERT_FALSE(recorded.empty());
        EXPECT_EQ(recorded.back().operation, "persona-resume");
        ASSERT_FALSE(support->validated.empty());
        // The diagnostic and the launch agree on the model.
        EXPECT_EQ(recorded.back().localModel, support->validated.back()) << persona.name();
        EXPECT_TRUE(m->activatingPersonas().empty());
    }
    // The entries follow the loop. The first persona brings its own model, which wins over the
    // global one; the second has none and gets the global binding.
    EXPECT_EQ(support->validated[0].modelID, "persona-own");
    EXPECT_EQ(support->validated[1].modelID, "global");
}

// Checks the mapping through a static function, so no project, store or model is set up.
TEST_F(OverviewKeys, ActivationFailuresTable) {
    using VelmarProjects::ProjectError;
    struct Case {
        ProjectError error;
        std::string key;
    };
    // Only some failures have a key of their own. An activation or restart already under way and
    // an invalid local model configuration share the general persona.activation_error.
    const std::vector<Case> cases = {
        {VelmarRuntime::PersonaActivationFailure::alreadyStarting, "persona.activation_error"},
        {VelmarRuntime::PersonaActivationFailure::unsupportedHarness, "persona.unsupported_resume"},
        {VelmarRuntime::SessionLaunchFailure::executableMissing("harness"), "diagnostic.missing.harness"},
        {VelmarRuntime::OpenCodeLocalModelFailure::invalidConfiguration, "persona.activation_error"},
        {VelmarRuntime::OpenCodeCompatibilityFailure::unsupportedVersion, "projects.opencode_version"},
        {VelmarRuntime::SessionRestartFailure::alreadyRestarting, "persona.activation_error"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectOverviewModel::activationErrorKey(c.error), c.key);
}

}  // namespace
