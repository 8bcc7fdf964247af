// The workspace model running a workspace of real projects and agents
// without a window: the monitor closing a solo tab whose session ended, the
// workspace file written after a tab change and restored by a new model
// against the live sessions, a corrupt file, and a pane swap that holds.
#include <gtest/gtest.h>

#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using VelmarTerminal::TerminalWorkspaceTab;

// Starts one agent and waits for the answer. The overview must already know the project: the id is
// looked up there, since the caller's copy may be older than the last start. An empty result means
// that no session came back.
std::optional<AgentSession> startAgent(Models& m, const VelmarProject& project, VelmarOnboarding::OnboardingModel& setup) {
    bool done = false;
    std::optional<AgentSession> session;
    m.overview->start(*m.overview->project(project.id()), setup, std::nullopt, [&](auto s) {
        session = s;
        done = true;
    });
    // The callback writes to locals of this function, so the wait has to come before the return.
    m.pump([&] { return done; });
    return session;
}

// Started, the archive restored, the first pass done and saving on.
void startWorkspace(Models& m) {
    m.workspace->start();
    ASSERT_TRUE(m.pump([&] { return m.workspace->persistenceEnabled(); }))
        << "loaded " << m.overview->loaded() << " read " << m.workspace->persistenceLoaded();
}

// Reads the file itself and not the model, so a test can tell what was written from what is only
// held in memory. It is empty if the text does not decode.
std::optional<Velmarix::SavedWorkspace> onDisk(const Models& m) {
    auto text = VelmarRuntimeTesting::readText(m.workspace->persistence().file());
    auto saved = VelmarCore::decodeText<Velmarix::SavedWorkspace>(text);
    if (!saved) return std::nullopt;
    return *saved;
}

// False both when the terminals have no client for the session and when there is one that is not
// attached yet, so it can be polled from the moment a tab is opened.
bool attached(const Models& m, const AgentSession& s) {
    auto it = m.terminals->clients().find(s.id());
    return it != m.terminals->clients().end() && it->second.terminal->attached();
}

TEST(WorkspaceOnRealTmux, AKilledSessionClosesItsSoloTabAtTheNextMonitorPass) {
    RealProjects r;
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    Models m(r.f, r.main);
    const auto project = r.create(*m.store);
    startWorkspace(m);
    const auto session = startAgent(m, project, *setup);
    ASSERT_TRUE(session) << m.overview->errorKey().value_or("");
    m.terminals->open(*m.overview->project(project.id()), *session, false);
    // The tab exists before its client is attached; killing the session earlier would test a
    // half-opened tab.
    ASSERT_TRUE(m.advanceUntil([&] { return attached(m, *session); }));
    EXPECT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::solo);

    // Two passes with the session alive leave the tab; the one after the kill closes it.
    // The monitor withdraws the notifications of ended sessions, and the live one's after the kill.
    using VelmarNotifications::DesktopAgentNotifications;
    const auto live = DesktopAgentNotifications::identifier(session->id());
    // No session has this random id, so its notification stands for one that has ended.
    const auto ended = DesktopAgentNotifications::identifier(UUID::random());
    m.notificationTransport->shown = {live, ended};
    // The condition is never true, so the full 3.1 s go by and the monitor has had its chance to
    // close the tab wrongly.
    m.advanceVirtual(3.1, [] { return false; });
    EXPECT_EQ(m.terminals->soloSession()->id(), session->id());
    EXPECT_EQ(m.notificationTransport->shown, std::set<std::string>{live});
    r.killSession(project, *session);
    // 6.5 s is an upper limit; the wait ends as soon as the solo tab is gone.
    ASSERT_TRUE(m.advanceVirtual(6.5, [&] { return !m.terminals->soloSession(); }));
    EXPECT_NE(m.terminals->selectedTab(), TerminalWorkspaceTab::solo);
    EXPECT_TRUE(m.notificationTransport->shown.empty());
}

TEST(WorkspaceOnRealTmux, ATabChangeIsSavedAndANewModelRestoresItsPanesAgainstLiveSessions) {
    RealProjects r;
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    std::vector<AgentSession> agents;
    // The first model lives only inside this lambda. It is gone before the second one is made, and
    // only copies of the project and the sessions leave the scope.
    VelmarProject project = [&] {
        Models m(r.f, r.main);
        auto created = r.create(*m.store);
        startWorkspace(m);
        for (int i = 0; i < 2; ++i) {
            auto s = startAgent(m, created, *setup);
            // An ASSERT returns without a value and would not compile in a lambda that returns a
            // project, hence EXPECT with a check of its own.
            EXPECT_TRUE(s);
            if (s) agents.push_back(*s);
        }
        // Fetched after both starts, so that this copy contains the two new sessions.
        const auto current = *m.overview->project(created.id());
        m.terminals->open(current, m.overview->active().at(created.id()));
        EXPECT_TRUE(m.advanceUntil([&] { return attached(m, agents[0]) && attached(m, agents[1]); }));
        m.main.advance(0.3);
        EXPECT_EQ(onDisk(m)->terminal.selectedTab, TerminalWorkspaceTab::project);

        // The write waits 0.3 s after the change, with the state of the change.
        m.terminals->selectTab(TerminalWorkspaceTab::overview);
        m.main.runPending();
        EXPECT_TRUE(m.workspace->savePending());
        // 0.29 s is just short of the delay, so the file must still show the old tab; 0.011 s more
        // makes 0.301 s and the write is done.
        m.main.advance(0.29);
        EXPECT_EQ(onDisk(m)->terminal.selectedTab, TerminalWorkspaceTab::project);
        m.main.advance(0.011);
        EXPECT_EQ(onDisk(m)->terminal.selectedTab, TerminalWorkspaceTab::overview);
        // Goes back to the project tab, since the last state written is the one the second model
        // will restore.
        m.terminals->selectTab(TerminalWorkspaceTab::project);
        m.main.runPending();
        m.main.advance(0.31);
        const auto saved = onDisk(m);
        EXPECT_EQ(saved->terminal.projectID, created.id());
        EXPECT_EQ(saved->terminal.selectedTab, TerminalWorkspaceTab::project);
        EXPECT_EQ(*saved, m.workspace->savedWorkspace());
        return current;
    }();
    // The agents outlived the first model's panes.
    for (const auto& a : agents) EXPECT_TRUE(r.live(project).contains(a.tmuxName()));

    // Uses the same fixture and executor as the first model, and so finds the file that one left
    // behind.
    Models again(r.f, r.main);
    again.workspace->start();
    ASSERT_TRUE(again.advanceUntil([&] { return again.workspace->persistenceEnabled(); }));
    EXPECT_FALSE(again.workspace->pendingRestoration());
    EXPECT_EQ(again.terminals->selectedTab(), TerminalWorkspaceTab::project);
    ASSERT_TRUE(again.terminals->projectTabProject());
    EXPECT_EQ(again.terminals->projectTabProject()->id(), project.id());
    // The selected tab alone would not prove much: both panes must be attached again to the
    // sessions that kept running.
    ASSERT_TRUE(again.advanceUntil([&] { return attached(again, agents[0]) && attached(again, agents[1]); }));
}

TEST(WorkspaceOnRealTmux, ACorruptWorkspaceFileCountsAsAbsentIsKeptAsideAndReplaced) {
    RealProjects r;
    Models m(r.f, r.main);
    const auto file = m.workspace->persistence().file();
    fs::create_directories(file.parent_path());
    // The text is valid JSON, and the tab name alone makes it unacceptable. It has to be in place
    // before the start, which reads it.
    std::ofstream(file) << R"({"terminal":{"selectedTab":"settings"},"notificationsPresented":true})";
    startWorkspace(m);
    EXPECT_FALSE(m.workspace->pendingRestoration());
    EXPECT_EQ(m.terminals->selectedTab(), TerminalWorkspaceTab::overview);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("workspace.json.refused-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // The copy still holds the original text, so the user's file is not lost when a new one takes
    // its place.
    EXPECT_NE(VelmarRuntimeTesting::readText(aside[0]).find("settings"), std::string::npos);
    // The delay of a save has passed, so the refused file has been replaced by the model's present
    // state.
    m.main.advance(0.3);
    ASSERT_TRUE(onDisk(m));
    EXPECT_EQ(*onDisk(m), m.workspace->savedWorkspace());
}

TEST(WorkspaceOnRealTmux, APaneSwapHoldsThroughTheReconcileAndTheNextMonitorPass) {
    RealProjects r;
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    Models m(r.f, r.main);
    const auto project = r.create(*m.store);
    startWorkspace(m);
    const auto a = startAgent(m, project, *setup);
    const auto b = startAgent(m, project, *setup);
    ASSERT_TRUE(a && b);
    // A pass loads the organization with both sessions in it.
    m.main.advance(3);
    ASSERT_TRUE(m.organization->loaded());
    const auto current = *m.overview->project(project.id());
    // Fixes the starting order, a before b; without it the swapped order below might have been
    // there from the beginning.
    ASSERT_EQ(m.organization->value().orderedResourceIDs(current), (std::vector<UUID>{a->id(), b->id()}));

    // Calls the handler the terminals hold for a swap, which takes the same path as a swap in the
    // window but needs none.
    m.terminals->onProjectPaneSwap()(project.id(), a->id(), b->id());
    const std::vector<UUID> swapped = {b->id(), a->id()};
    EXPECT_EQ(m.organization->value().orderedResourceIDs(current), swapped);
    // The order is held both by the organization and by the terminals, and the two must agree, or
    // panes and overview would show different orders.
    EXPECT_EQ(m.terminals->resourceOrders().at(project.id()), swapped);
    // Reconciling compares the organization with the projects, which still list a before b; it
    // must not put that order back.
    m.organization->reconcile(m.overview->projects());
    // The monitor pass loads the organization again, so the swap must also survive being read
    // back.
    m.main.advance(3);
    EXPECT_EQ(m.organization->value().orderedResourceIDs(*m.overview->project(project.id())), swapped);
    EXPECT_EQ(m.terminals->resourceOrders().at(project.id()), swapped);
    EXPECT_EQ(m.workspace->overviewSessions(*m.overview->project(project.id()))[0].id(), b->id());
    // And on disk.
    auto saved = VelmarProjects::OrganizationStore().load();
    ASSERT_TRUE(saved);
    // The store is made here and shares nothing with the model, so the order it returns comes from
    // the file.
    EXPECT_EQ(saved->resourceOrder.at(project.id()), swapped);
}

}  // namespace
