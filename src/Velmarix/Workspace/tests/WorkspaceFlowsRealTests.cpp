// The workspace's flows on real tmux and the real control host: where a
// completed start is shown, an agent started and ended through the control
// plane's callbacks, and the quit that stops the serving host.
#include <gtest/gtest.h>

#include <thread>

#include "VelmarControl/ControlMailbox.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Workspace/WorkspaceControlBridge.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using VelmarTerminal::TerminalWorkspaceTab;

// Runs `work` on another thread, as the host's workers call, while the
// main executor serves it.
template <typename Result>
Result fromWorker(Models& m, std::function<Result()> work) {
    std::optional<Result> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        result = work();
        done = true;
    });
    m.pump([&] { return done.load(); }, std::chrono::seconds(30));
    worker.join();
    return std::move(*result);
}

TEST(WorkspaceFlowsOnRealTmux, ACompletedStartIsShownOnlyWhileNothingMoved) {
    RealProjects r;
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    Models m(r.f, r.main);
    const auto project = r.create(*m.store);
    bool loaded = false;
    m.overview->refresh([&] { loaded = true; });
    m.pump([&] { return loaded; });
    auto& w = *m.workspace;

    // From the overview: the new agent opens alone.
    w.startAgent(*m.overview->project(project.id()), *setup);
    ASSERT_TRUE(m.pump([&] { return m.terminals->soloSession().has_value(); }, std::chrono::seconds(20)))
        << m.overview->errorKey().value_or("");
    EXPECT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::solo);
    const auto first = *m.terminals->soloSession();

    // A second start while the user types in the search: it only joins the project.
    w.startAgent(*m.overview->project(project.id()), *setup);
    w.setProjectQuery("w");
    ASSERT_TRUE(m.pump([&] { return m.overview->project(project.id())->sessions.size() == 2 && m.overview->starting().empty(); },
                       std::chrono::seconds(20)));
    m.main.runPending();
    EXPECT_EQ(m.terminals->soloSession()->id(), first.id());
    EXPECT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::solo);

    // A terminal without focus selects nothing.
    w.startTerminal(*m.overview->project(project.id()), *setup, false);
    ASSERT_TRUE(m.pump([&] { return m.overview->project(project.id())->sessions.size() == 3 && m.overview->starting().empty(); },
                       std::chrono::seconds(20)));
    m.main.runPending();
    EXPECT_EQ(m.terminals->soloSession()->id(), first.id());
    EXPECT_EQ(r.live(*m.overview->project(project.id())).size(), 3u);
}

TEST(WorkspaceFlowsOnRealTmux, AStartFromTheCreationSheetTakesTheKeyboardOnceTheSheetHasGone) {
    RealProjects r;
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    Models m(r.f, r.main);
    const auto created = r.create(*m.store);
    bool loaded = false;
    m.overview->refresh([&] { loaded = true; });
    m.pump([&] { return loaded; });
    auto& w = *m.workspace;
    auto pane = [&](const UUID& id) -> std::shared_ptr<VelmarTerminal::TerminalSessionController> {
        for (const auto& p : m.terminals->panes())
            if (p.id() == id) return p.terminal;
        return nullptr;
    };

    for (const double sheetStays : {0.1, 2.5}) {
        const auto project = *m.overview->project(created.id());
        w.setAgentCreationProject(project);
        m.sheet = true;
        ASSERT_TRUE(w.agentCreationLaunch());
        const auto count = project.sessions.size();
        w.startConfiguredAgent(project, *setup, VelmarCore::AgentLaunchConfiguration("claude", std::nullopt));
        ASSERT_TRUE(m.pump([&] { return w.configuredLaunchFocus().has_value(); }, std::chrono::seconds(20)))
            << m.overview->errorKey().value_or("");
        const auto session = w.configuredLaunchFocus()->sessionID;
        EXPECT_EQ(m.overview->project(created.id())->sessions.size(), count + 1);
        EXPECT_EQ(m.terminals->soloSession()->id(), session) << "opened behind the sheet";
        // Closing the sheet is no navigation away from it.
        w.setAgentCreationProject(std::nullopt);
        ASSERT_TRUE(w.configuredLaunchFocus());
        ASSERT_TRUE(m.advanceUntil([&] { return pane(session) != nullptr && m.terminals->activePaneID() == session; }));
        int requests = 0;
        auto terminal = pane(session);
        auto counting = terminal->changed.connect([&](std::string_view name) {
            if (name == "wantsKeyboardFocus" && terminal->wantsKeyboardFocus()) ++requests;
        });
        w.agentCreationDismissed();
        EXPECT_FALSE(w.configuredLaunchFocus());
        m.main.runPending();
        m.main.advance(sheetStays);
        EXPECT_EQ(requests, 0) << "not while the sheet is up";
        m.sheet = false;
        m.main.advance(0.05);
        EXPECT_EQ(requests, sheetStays < 2 ? 1 : 0) << sheetStays;
        m.terminals->close(TerminalWorkspaceTab::solo);
        m.main.runPending();
    }
}

TEST(WorkspaceFlowsOnRealTmux, FromTheNotesTabToTheSessionAloneAndBack) {
    RealProjects r;
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    Models m(r.f, r.main);
    const auto created = r.create(*m.store);
    bool loaded = false;
    m.overview->refresh([&] { loaded = true; });
    m.pump([&] { return loaded; });
    auto& w = *m.workspace;
    w.startAgent(*m.overview->project(created.id()), *setup);
    ASSERT_TRUE(m.pump([&] { return m.terminals->soloSession().has_value(); }, std::chrono::seconds(20)));
    const auto session = *m.terminals->soloSession();
    const auto project = *m.overview->project(created.id());
    m.terminals->close(TerminalWorkspaceTab::solo);

    w.openNotes(project, true);
    ASSERT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::notes);
    w.toggleFocusedPane();
    m.main.runPending();
    ASSERT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::solo);
    ASSERT_TRUE(w.focusReturnContext());
    EXPECT_EQ(w.focusReturnContext()->tab, TerminalWorkspaceTab::notes);
    EXPECT_EQ(w.focusReturnContext()->sessionID, session.id());
    w.toggleFocusedPane();
    m.main.runPending();
    EXPECT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::notes) << "straight back to where the user came from";
    EXPECT_FALSE(w.focusReturnContext());

    // A system notification about the live session brings it to the front.
    m.terminals->close(TerminalWorkspaceTab::solo);
    w.setProjectSearchFocused(true);
    std::optional<bool> shown;
    w.activateSystemNotification({project.id(), session.id()}, [&](bool s) { shown = s; });
    ASSERT_TRUE(m.pump([&] { return shown.has_value(); }));
    EXPECT_EQ(shown, true);
    EXPECT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::solo);
    EXPECT_EQ(m.terminals->soloSession()->id(), session.id());
    EXPECT_FALSE(w.projectSearchFocused());
    EXPECT_TRUE(m.notificationTransport->removedIdentifiers().contains(
        VelmarNotifications::DesktopAgentNotifications::identifier(session.id())));
    w.openNotes(project, true);

    // Moving in between: the session goes back among the panes, the notes tab stays behind.
    w.toggleFocusedPane();
    m.main.runPending();
    ASSERT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::solo);
    m.terminals->suspendKeyboardFocus();  // navigation in the terminal area
    w.toggleFocusedPane();
    m.main.runPending();
    EXPECT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::project);
}

TEST(WorkspaceFlowsOnRealTmux, TheControlPlaneStartsEndsAndStopsAgentsThroughTheWorkspace) {
    RealProjects r;
    r.f.enableControl();
    auto setup = std::shared_ptr<VelmarOnboarding::OnboardingModel>(makeSetup(r.f.home));
    r.fullSetup(*setup);
    setup->completed.set(true);
    Models m(r.f, r.main, {}, [&](Velmarix::WorkspaceModel::Dependencies& d) { d.controlRoot = r.f.controlRoot; });
    const auto project = r.create(*m.store);
    bool loaded = false;
    m.overview->refresh([&] { loaded = true; });
    m.pump([&] { return loaded; });
    auto& w = *m.workspace;

    std::shared_ptr<Velmarix::MCPControlWorkspace> bridge;
    w.startControl(setup, [] { return true; });
    w.startControl(setup, [] { return true; });
    ASSERT_TRUE(w.controlHost());
    ASSERT_TRUE(m.pump([&] { return w.controlHost()->serving(); })) << w.mcpSettings()->errorKey.get().value_or("");
    EXPECT_TRUE(w.controlHost()->accepting());
    // The host serves: its heartbeat tells agents the application is there.
    VelmarControl::ControlMailbox mailbox(r.f.controlRoot);
    ASSERT_TRUE(m.advanceUntil([&] { return mailbox.appAvailable(); }, 0.05, std::chrono::seconds(10)));

    // The launch callback as the host's start_agent effect calls it.
    Velmarix::WorkspaceControlBridge callbacks(r.main, m.workspace, setup, [] { return true; });
    const VelmarCore::AgentControlProvenance provenance(UUID::random(), UUID::random(), "Lead", UUID::random(),
                                                        std::nullopt, VelmarCore::Date::now());
    auto started = fromWorker<Velmarix::MCPControlWorkspace::Result<AgentSession>>(m, [&] {
        return callbacks.launch(*m.overview->project(project.id()), std::string("codex"), provenance, "Fix the build",
                                std::string("Scout"));
    });
    ASSERT_TRUE(started) << started.error().description();
    EXPECT_EQ(started->harnessID(), "codex");
    EXPECT_EQ(started->controlProvenance(), provenance);
    EXPECT_TRUE(r.live(*m.overview->project(project.id())).contains(started->tmuxName()));

    // A task that the ledger does not hold cannot be reserved: nothing more runs.
    VelmarCore::AgentControlProvenance withTask = provenance;
    withTask.taskID = UUID::random();
    auto refused = fromWorker<Velmarix::MCPControlWorkspace::Result<AgentSession>>(m, [&] {
        return callbacks.launch(*m.overview->project(project.id()), std::nullopt, withTask, "Fix it", std::nullopt);
    });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().hasCode("launch_failed"));
    EXPECT_EQ(r.live(*m.overview->project(project.id())).size(), 1u);

    // Ending the worker removes its record and its tmux session.
    auto ended = fromWorker<Velmarix::MCPControlWorkspace::Result<void>>(m, [&] {
        return callbacks.terminate(*m.overview->project(project.id()), *started);
    });
    ASSERT_TRUE(ended) << ended.error().description();
    EXPECT_FALSE(r.live(*m.overview->project(project.id())).contains(started->tmuxName()));
    const auto* after = m.overview->project(project.id());
    EXPECT_TRUE(std::none_of(after->sessions.begin(), after->sessions.end(),
                             [&](const AgentSession& s) { return s.id() == started->id(); }));
    EXPECT_FALSE(w.controlHost()->backgroundSuppressed(started->id()));

    // Quitting with nothing in flight stops the host.
    std::optional<bool> quit;
    w.flushBeforeQuit([&](bool ok) { quit = ok; });
    ASSERT_TRUE(m.pump([&] { return quit.has_value(); }));
    EXPECT_EQ(quit, true);
    EXPECT_FALSE(w.controlHost()->serving());
    EXPECT_FALSE(callbacks.ready());
}

}  // namespace
