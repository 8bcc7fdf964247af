/*
 * Drives a terminal workspace controller through GoogleTest and checks which sessions become
 * panes, which are tiled, which wait on the overflow rail, where the keyboard focus goes and which
 * tab is selected. A test builds sessions and a project, calls the controller and usually settles
 * the fixture, because panes attach and detach in a queued pass and not inside the call. Tabs and
 * session order can be checked straight after a call, while clients and attachment need the pass.
 * Two counters separate the kinds of work: revision counts requested passes, navigationRevision
 * counts moves between tabs and panes. The fixture's fakes for views, windows and the runtime
 * expose signals, first responder and focus wishes for the checks.
 */
#include <gtest/gtest.h>

#include "VelmarCore/WorkspaceOrganization.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "WorkspaceFakes.h"

using namespace VelmarTerminalTesting;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using Tab = TerminalWorkspaceTab;

namespace {

// The order of the members matters. They are built from top to bottom and destroyed in reverse, so
// the temporary home exists before the fixture and outlives it. The reference w must come after f,
// and it names the fixture's own pointer: resetting w in a test drops the fixture's ownership too.
struct Workspace : ::testing::Test {
    VelmarTesting::TemporaryHome home;
    WorkspaceFixture f;
    std::shared_ptr<TerminalWorkspaceController>& w = f.workspace;

    // Each call yields a project with an identity of its own, even when name and abbreviation are
    // equal. A test that needs a changed version of the same project uses the longer constructor
    // and passes project.id(). The sessions arrive by value, so the caller's vector stays usable
    // for the expectations.
    static VelmarProject projectOf(std::vector<AgentSession> sessions, std::string abbreviation = "DE") {
        VelmarProject project("Demo project", abbreviation, "#336699", "/tmp", "claude");
        project.sessions = std::move(sessions);
        return project;
    }
    // Opens every session of the project and lets the panes attach.
    void openAll(const VelmarProject& project) {
        // The controller takes the names of the sessions that are alive beside the project itself;
        // a session whose name is not in the set gets no pane. Passing every name makes all of
        // them candidates.
        w->open(project, liveNames(project.sessions));
        f.settle();
    }
    // The result depends on the selected tab: the tiles on the project tab, the single pane on the
    // solo tab and an empty list on the overview. Select the right tab before comparing it.
    std::vector<UUID> visibleIDs() const { return f.ids(w->panes()); }
    std::vector<UUID> overflowIDs() const { return f.ids(w->overflowPanes()); }
};

}  // namespace

// ---- state, membership and pane order ----------------------------------------------------

TEST_F(Workspace, SixTiledPanesAndTheRestOnTheRailOfTheProjectTabOnly) {
    // Eight sessions are two more than the six tiles hold, so indexes 0 to 5 are tiled and 6 and 7
    // go to the rail.
    auto sessions = makeSessions(8);
    auto project = projectOf(sessions);
    EXPECT_EQ(w->selectedTab(), Tab::overview);
    openAll(project);

    EXPECT_EQ(w->selectedTab(), Tab::project);
    EXPECT_EQ(w->projectResourceCount(), 8u);
    EXPECT_EQ(visibleIDs(), f.ids(std::vector(sessions.begin(), sessions.begin() + 6)));
    EXPECT_EQ(overflowIDs(), (std::vector{sessions[6].id(), sessions[7].id()}));
    EXPECT_EQ(w->clients().size(), 8u);  // the rail's sessions are attached too
    for (const auto& s : sessions) EXPECT_TRUE(f.terminal(s.id())->attached());
    EXPECT_FALSE(w->switching());
    EXPECT_FALSE(w->working());
    EXPECT_TRUE(w->requestedAttachments().empty());
    EXPECT_EQ(w->projectTitle(), "DE");  // the abbreviation, not the name
    EXPECT_EQ(w->project()->id(), project.id());

    // Leaving the project tab empties what is shown, but not what is attached: the eight clients
    // stay, so coming back needs no new attach.
    w->selectTab(Tab::overview);
    EXPECT_TRUE(w->overflowPanes().empty());
    EXPECT_TRUE(w->panes().empty());
    EXPECT_FALSE(w->project());
    EXPECT_EQ(w->clients().size(), 8u);

    // The boundary case: exactly six sessions fill the tiles and leave the rail empty.
    auto six = projectOf(makeSessions(6));
    openAll(six);
    EXPECT_EQ(w->panes().size(), 6u);
    EXPECT_TRUE(w->overflowPanes().empty());
}

TEST_F(Workspace, AssistantSessionsAreNeverPanes) {
    auto sessions = makeSessions(3);
    // The last argument turns the session into an assistant. A persona alone does not exclude a
    // session, as the ordering tests with personas show.
    sessions[1] = withPersona(sessions[1], UUID::random(), true);
    auto project = projectOf(sessions);
    w->open(project, liveNames(sessions));
    EXPECT_EQ(f.ids(w->projectSessions()), (std::vector{sessions[0].id(), sessions[2].id()}));
    f.settle();
    EXPECT_EQ(w->projectResourceCount(), 2u);
    EXPECT_FALSE(w->clients().contains(sessions[1].id()));

    // Only assistants alive: nothing opens.
    w->closeAll();
    f.settle();
    // The one live name belongs to the assistant, so nothing is left once assistants are filtered
    // out. The call then acts like an open with no live sessions, and the overview stays selected.
    w->open(project, {sessions[1].tmuxName()});
    EXPECT_EQ(w->selectedTab(), Tab::overview);
    EXPECT_FALSE(w->projectTabProject());
    // Opening a single session applies the same filter, so an assistant cannot reach the solo tab
    // by this way either.
    w->open(project, sessions[1], false);
    EXPECT_FALSE(w->soloSession());
}

TEST_F(Workspace, PaneOrderFollowsTheStoredResourceOrder) {
    auto s = makeSessions(4);  // A B C D
    const UUID persona = UUID::random();
    auto project = projectOf(s);
    // A repeated identifier counts at its first place, so B, A, B reads as B, A. Sessions the
    // order does not name follow in the project's own order, which gives B, A, C, D. The order may
    // be stored before the project is opened.
    w->setResourceOrder({s[1].id(), s[0].id(), s[1].id()}, project.id());  // B, A, B
    w->open(project, liveNames(s));
    EXPECT_EQ(f.ids(w->projectSessions()), (std::vector{s[1].id(), s[0].id(), s[2].id(), s[3].id()}));

    // Two sessions of one persona take its place together, in input order.
    auto p = makeSessions(4);
    p[1] = withPersona(p[1], persona);
    p[3] = withPersona(p[3], persona);
    auto personaProject = projectOf(p);
    // The order names resources, and for a session with a persona the resource is the persona. The
    // first entry therefore expands to p[1] and p[3], then comes p[0], and the unnamed p[2] goes
    // last.
    w->setResourceOrder({persona, p[0].id()}, personaProject.id());
    w->open(personaProject, liveNames(p));
    EXPECT_EQ(f.ids(w->projectSessions()), (std::vector{p[1].id(), p[3].id(), p[0].id(), p[2].id()}));
}

TEST_F(Workspace, KeepingTheSoloSessionInTheProjectTab) {
    auto s = makeSessions(2);
    auto project = projectOf(s);
    openAll(project);
    // By default a session is shown in one of the two tabs, so opening s[0] alone takes it out of
    // the tiles. The final false asks for no forced attach, so the client it already has can go on
    // serving it.
    w->open(project, s[0], false);
    f.settle();
    EXPECT_EQ(w->selectedTab(), Tab::solo);
    EXPECT_EQ(f.ids(w->panes()), std::vector{s[0].id()});
    w->selectTab(Tab::project);
    EXPECT_EQ(visibleIDs(), std::vector{s[1].id()});  // the solo session left the tiles
    EXPECT_EQ(w->projectResourceCount(), 1u);

    const auto revision = w->revision();
    w->setKeepFocusedResourceInProject(false);  // unchanged: no pass
    EXPECT_EQ(w->revision(), revision);
    // The change asks for exactly one pass, and after it s[0] returns to its old first place,
    // because the order of the sessions was not touched.
    w->setKeepFocusedResourceInProject(true);
    EXPECT_EQ(w->revision(), revision + 1);
    f.settle();
    EXPECT_EQ(visibleIDs(), (std::vector{s[0].id(), s[1].id()}));
    EXPECT_EQ(w->clients().size(), 2u);  // one pane controller serves both tabs

    // Off again while the project tab shows only the solo session: the tab closes.
    w->sessionTerminated(s[1].id());
    f.settle();
    ASSERT_TRUE(w->projectTabProject());
    EXPECT_EQ(w->selectedTab(), Tab::project);
    w->setKeepFocusedResourceInProject(false);
    EXPECT_FALSE(w->projectTabProject());
    EXPECT_EQ(w->selectedTab(), Tab::solo);
}

TEST_F(Workspace, SoloTitleWaitsForTheAttachAndMovingBackNeedsTheSameProject) {
    auto s = makeSessions(2);
    auto project = projectOf(s);
    auto other = projectOf(makeSessions(1), "OT");
    // The session is recorded as soon as the call returns, while its title and pane appear once
    // the terminal is attached. Code that needs to know whether a solo session exists must not use
    // the title for it.
    w->open(project, s[1], false);
    EXPECT_TRUE(w->soloSession());
    EXPECT_FALSE(w->soloTitle());  // not attached yet
    EXPECT_TRUE(w->panes().empty());
    f.settle();
    EXPECT_EQ(w->soloTitle(), project.agentName(s[1]));
    EXPECT_FALSE(w->canMoveToProject());  // no project tab

    // The project tab now belongs to another project. Moving the solo session there would list it
    // under a project it is not part of, so the move is refused and the toggle returns false
    // without changing the tab.
    openAll(other);
    w->selectTab(Tab::solo);
    EXPECT_FALSE(w->canMoveToProject());
    EXPECT_FALSE(w->toggleActivePaneSolo());
    EXPECT_EQ(w->selectedTab(), Tab::solo);

    w->open(project, {s[0].tmuxName()});
    // The solo session is opened again after the project, since opening a project can end the solo
    // tab of that same project. Now both tabs belong to one project and the move is allowed.
    w->open(project, s[1], false);
    EXPECT_TRUE(w->canMoveToProject());
    w->moveToProject();
    EXPECT_FALSE(w->soloSession());
    EXPECT_EQ(w->selectedTab(), Tab::project);
}

// ---- focus, order and swapping ---------------------------------------------------------------

TEST_F(Workspace, DroppingAnOverflowSessionOnAPaneSwapsTheirResources) {
    auto s = makeSessions(8);
    const UUID persona = UUID::random();
    // The persona makes the resource identifier of s[6] differ from its session identifier.
    // Without it the checks below could not tell whether a swap is reported and stored by resource
    // or by session.
    s[6] = withPersona(s[6], persona);
    auto project = projectOf(s);
    std::vector<std::tuple<UUID, UUID, UUID>> swaps;
    w->setOnProjectPaneSwap([&](const UUID& p, const UUID& a, const UUID& b) { swaps.emplace_back(p, a, b); });
    openAll(project);
    ASSERT_EQ(overflowIDs(), (std::vector{s[6].id(), s[7].id()}));

    // A drag carries the project it started in and the session being dragged; the second argument
    // of the swap calls is the session it is dropped on.
    const ProjectPaneDrag seventh(project.id(), s[6].id());
    EXPECT_FALSE(w->canSwapProjectPane(ProjectPaneDrag(project.id(), s[0].id()), s[1].id()));  // tile on tile
    EXPECT_FALSE(w->canSwapProjectPane(ProjectPaneDrag(project.id(), s[7].id()), s[6].id()));  // rail on rail
    EXPECT_FALSE(w->canSwapProjectPane(ProjectPaneDrag(UUID::random(), s[6].id()), s[1].id()));
    // The swap makes the check itself and does not rely on the caller having asked first. A
    // refused swap returns false and reports nothing to the callback.
    EXPECT_FALSE(w->swapProjectPane(ProjectPaneDrag(project.id(), s[0].id()), s[1].id()));
    EXPECT_TRUE(swaps.empty());

    // The pane controller's own drop check asks the workspace.
    auto second = f.terminal(s[1].id());
    EXPECT_TRUE(f.view(s[1].id())->hooks.canSwapProjectPane(seventh));
    // Read just before the drop, so that the check below proves that one drop counts as one
    // navigation, although it changes the order, the focus and the rail together.
    const auto navigation = w->navigationRevision();
    ASSERT_TRUE(f.view(s[1].id())->hooks.onProjectPaneDrop(seventh));

    EXPECT_EQ(w->navigationRevision(), navigation + 1);
    // The two sessions trade places: s[6] goes from the head of the rail to tile 1, and s[1] takes
    // its place at the head of the rail. The focus follows the dragged session and not the tile's
    // former one.
    EXPECT_EQ(visibleIDs()[1], s[6].id());
    EXPECT_EQ(overflowIDs().front(), s[1].id());
    EXPECT_EQ(w->projectFocus(), s[6].id());
    EXPECT_EQ(w->activePaneID(), s[6].id());
    EXPECT_TRUE(f.terminal(s[6].id())->wantsKeyboardFocus());
    // Reported by resource: the persona's identifier for the persona session.
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps[0], std::make_tuple(project.id(), persona, s[1].id()));
    // A complete order was stored, naming every session's resource.
    std::vector<UUID> expected;
    for (const auto& session : s) expected.push_back(VelmarCore::WorkspaceOrganization::resourceID(session));
    // The stored order lists all eight resources, with the persona at index 1 and s[1] at index 6.
    // Since every resource is named, no place depends on the rule for unnamed sessions.
    std::swap(expected[1], expected[6]);
    EXPECT_EQ(w->resourceOrders().at(project.id()), expected);
    EXPECT_EQ(second, f.terminal(s[1].id()));  // panes are reused, not recreated

    // The workspace model stores the swap and hands the order back: nothing moves.
    const auto sessionsBefore = w->projectSessions();
    w->setResourceOrder(w->resourceOrders().at(project.id()), project.id());
    EXPECT_EQ(w->projectSessions(), sessionsBefore);
}

TEST_F(Workspace, TwoSessionsOfOnePersonaMoveTogether) {
    auto s = makeSessions(8);
    const UUID persona = UUID::random();
    s[6] = withPersona(s[6], persona);
    s[7] = withPersona(s[7], persona);
    auto project = projectOf(s);
    openAll(project);
    // The two sessions share one resource, so the order has seven entries: s[0] to s[5], then the
    // persona. Swapping the last two puts the persona at index 5, where it expands to s[6] and
    // s[7], and s[5] ends up last. The first six places are tiled, so s[6] gets the sixth tile
    // although s[7] was dragged.
    ASSERT_TRUE(w->swapProjectPane(ProjectPaneDrag(project.id(), s[7].id()), s[5].id()));
    // Both take the sixth place's position in the order: the first of them shows.
    EXPECT_EQ(f.ids(w->projectSessions()),
              (std::vector{s[0].id(), s[1].id(), s[2].id(), s[3].id(), s[4].id(), s[6].id(), s[7].id(), s[5].id()}));
}

TEST_F(Workspace, SettingTheSameOrderTouchesNothing) {
    auto s = makeSessions(3);
    auto project = projectOf(s);
    openAll(project);
    const std::vector<UUID> order{s[2].id(), s[0].id(), s[1].id()};
    w->setResourceOrder(order, project.id());
    EXPECT_EQ(visibleIDs(), order);
    int changes = 0;
    auto connection = w->changed.connect([&](std::string_view) { ++changes; });
    // The wish is withdrawn first, so that a second focus request caused by storing the same order
    // would show up in the check below.
    f.terminal(s[2].id())->cancelKeyboardFocus();
    w->setResourceOrder(order, project.id());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(f.terminal(s[2].id())->wantsKeyboardFocus());

    // A new order for a project that is not open only changes the stored order.
    const UUID elsewhere = UUID::random();
    w->setResourceOrder({s[0].id()}, elsewhere);
    EXPECT_EQ(w->resourceOrders().at(elsewhere), std::vector{s[0].id()});
    EXPECT_EQ(visibleIDs(), order);
}

TEST_F(Workspace, FocusMemoryAndTheOverflowRail) {
    auto s = makeSessions(8);
    auto project = projectOf(s);
    openAll(project);
    // This moves the fake window's focus and nothing else. The controller's memory follows when
    // synchronizeKeyboardFocus runs, which is why the next move to s[4] leaves activePaneID at
    // s[3].
    f.focus(s[3].id());
    w->synchronizeKeyboardFocus();
    EXPECT_EQ(w->projectFocus(), s[3].id());
    EXPECT_EQ(w->activeTerminal(), f.terminal(s[3].id()));

    // activeTerminal prefers the pane that really holds the focus.
    f.focus(s[4].id());
    EXPECT_EQ(w->activePaneID(), s[3].id());
    EXPECT_EQ(w->activeTerminal(), f.terminal(s[4].id()));

    // Selecting a rail entry gives the keyboard to the rail, so no pane counts as active and there
    // is no active terminal, although the panes stay attached.
    w->selectOverflowPane(s[7].id());
    EXPECT_EQ(w->overflowSelectionID(), s[7].id());
    EXPECT_TRUE(f.windows->railIsFirstResponder());
    EXPECT_FALSE(w->activePaneID());
    EXPECT_FALSE(w->activeTerminal());
    // While the rail holds the focus the memory stays.
    w->synchronizeKeyboardFocus();
    // The memory names s[4], the pane that really held the focus before the rail took it, and not
    // s[3] from the last synchronisation. The snapshot saves the same pane, so a rail selection
    // does not lose the place in the tiles.
    EXPECT_EQ(w->projectFocus(), s[4].id());
    EXPECT_EQ(w->snapshot().focusedPaneID, s[4].id());

    // Not the key window, or a sheet: neither the rail nor a pane is focused.
    for (auto setUp : std::vector<std::function<void()>>{[&] { f.windows->key = false; },
                                                         [&] { f.windows->sheet = true; }}) {
        // Both conditions are put back and the first responder is cleared before setUp applies one
        // of them. Each round thus tests a single obstacle, with no focus left over from the round
        // before.
        f.windows->key = true;
        f.windows->sheet = false;
        f.host->firstResponder = nullptr;
        setUp();
        const int calls = f.windows->railFocusCalls;
        w->selectOverflowPane(s[6].id());
        EXPECT_EQ(f.windows->railFocusCalls, calls);
        for (const auto& pane : w->clients()) EXPECT_FALSE(pane.second.terminal->wantsKeyboardFocus());
    }
    f.windows->key = true;
    f.windows->sheet = false;

    // A selection whose session moved into the tiles is cleared, and that pane focused.
    w->selectOverflowPane(s[6].id());
    f.host->firstResponder = nullptr;
    // The order names s[6] alone, so it moves to the first tile and the others follow: s[0] to
    // s[4] fill the remaining tiles, and s[5] and s[7] form the rail. The rail selection would now
    // name a session that is no longer on the rail.
    w->setResourceOrder({s[6].id()}, project.id());
    EXPECT_FALSE(w->overflowSelectionID());
    EXPECT_EQ(w->projectFocus(), s[6].id());
    EXPECT_TRUE(f.terminal(s[6].id())->wantsKeyboardFocus());
}

TEST_F(Workspace, SuspendedFocusCancelsEveryWishAndNavigationWaits) {
    auto s = makeSessions(3);
    auto project = projectOf(s);
    openAll(project);
    f.focus(s[1].id());
    // The wish is placed on a pane that does not hold the focus, so there is something pending
    // that the suspension has to cancel.
    f.terminal(s[2].id())->requestKeyboardFocus();
    w->suspendKeyboardFocus();
    EXPECT_TRUE(w->keyboardFocusSuspended());
    // Suspending first takes over the pane that held the focus, without a separate
    // synchronisation, so the place is known when the suspension ends.
    EXPECT_EQ(w->projectFocus(), s[1].id());
    for (const auto& pane : w->clients()) EXPECT_FALSE(pane.second.terminal->wantsKeyboardFocus());

    f.focus(s[0].id());
    w->synchronizeKeyboardFocus();  // suspended: nothing follows
    EXPECT_EQ(w->projectFocus(), s[1].id());
    const auto navigation = w->navigationRevision();
    w->navigatePane(TerminalPaneDirection::right);
    w->openActivePaneSolo();
    EXPECT_EQ(w->navigationRevision(), navigation);
    EXPECT_EQ(w->selectedTab(), Tab::project);

    // Selecting a tab ends the suspension even when that tab is already shown. From then on
    // synchronisation follows the real focus again and picks up s[0].
    w->selectTab(Tab::project);  // lifts it
    EXPECT_FALSE(w->keyboardFocusSuspended());
    w->synchronizeKeyboardFocus();
    EXPECT_EQ(w->projectFocus(), s[0].id());
}

// ---- settings carried to every pane ------------------------------------------------------------

TEST_F(Workspace, DefaultFontSizeAndOptionKeyReachEveryPane) {
    auto defaults = VelmarPlatform::UserDefaults::standard();
    w->setDefaultFontSize(12);  // no panes: the default is still stored
    EXPECT_EQ(defaults.doubleValue("terminal.defaultFontSize"), 12);
    w->setOptionAsMetaKey(true);
    EXPECT_EQ(defaults.boolValue("terminal.optionAsMetaKey"), true);

    auto s = makeSessions(2);
    openAll(projectOf(s));
    // Zooming is an offset kept by one pane. The default of 40 is limited to 30, so this pane
    // shows 30 + 2 = 32 while its neighbour shows 30. The limit applies to the default and not to
    // the sum.
    f.terminal(s[0].id())->zoom(2);
    w->setDefaultFontSize(40);
    EXPECT_EQ(defaults.doubleValue("terminal.defaultFontSize"), 30);
    EXPECT_EQ(f.terminal(s[0].id())->fontSize(), 32);
    EXPECT_EQ(f.view(s[0].id())->font, 32);
    EXPECT_EQ(f.terminal(s[1].id())->fontSize(), 30);
    w->setDefaultFontSize(4);
    EXPECT_EQ(defaults.doubleValue("terminal.defaultFontSize"), 9);
    // Every ordered comparison with NaN is false, so a lower and an upper bound check alone would
    // let it through. The controller ignores it, and the 9 from the call before stays stored.
    w->setDefaultFontSize(std::nan(""));
    EXPECT_EQ(defaults.doubleValue("terminal.defaultFontSize"), 9);

    EXPECT_EQ(f.view(s[1].id())->optionAsMeta, true);
    w->setOptionAsMetaKey(false);
    EXPECT_EQ(f.view(s[0].id())->optionAsMeta, false);
    EXPECT_EQ(f.view(s[1].id())->optionAsMeta, false);
}

TEST_F(Workspace, TextHooksAreInstalledPerPaneAndSwitchedOffTogether) {
    auto s = makeSessions(2);
    auto project = projectOf(s);
    std::vector<std::pair<UUID, UUID>> configured;  // project, session
    // The callback gets the terminal together with its project and session, so it can install a
    // probe that fits the pane. This probe answers each question at once with no value; the test
    // needs to see that it is installed, not what it finds.
    w->setConfigureTextHooks([&](TerminalSessionController& t, const VelmarProject& p, const AgentSession& session) {
        configured.emplace_back(p.id(), session.id());
        t.setTextHookProbe([](const std::string&, std::int64_t, TextHookReply reply) { reply(std::nullopt); });
    });
    // The reconcile configures each new pane before selecting it.
    w->open(project, liveNames(s));
    f.settle();
    EXPECT_EQ(configured.size(), 2u);
    ASSERT_TRUE(f.view(s[0].id())->probe);

    const int before = f.view(s[0].id())->textHookInvalidations;
    w->invalidateAllTextHooks();
    EXPECT_EQ(f.view(s[0].id())->textHookInvalidations, before + 1);

    // The record is cleared so that it holds just the second round. Writing the callback again
    // configures both existing panes at once, without a pass, and hands over the project each of
    // them belongs to.
    configured.clear();
    auto copy = w->configureTextHooks();
    w->setConfigureTextHooks(copy);  // re-applied to the existing panes
    EXPECT_EQ(configured.size(), 2u);
    EXPECT_EQ(configured[0].first, project.id());

    std::vector<int> counts;
    for (const auto& session : s) counts.push_back(f.view(session.id())->textHookInvalidations);
    // An empty callback means off. The probe has to leave each view, and what it produced has to
    // be invalidated as well, or old results could outlast the hooks. The counts are compared with
    // greater-than because one more invalidation is the least that is needed.
    w->setConfigureTextHooks({});
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_FALSE(f.view(s[i].id())->probe) << "text hooks stay on";
        EXPECT_GT(f.view(s[i].id())->textHookInvalidations, counts[i]);
    }
}

// ---- the reconcile ------------------------------------------------------------------------------

TEST_F(Workspace, RequestsBeforeThePassRunsAreServedByOnePass) {
    auto s = makeSessions(2);
    auto project = projectOf(s);
    w->open(project, liveNames(s));
    w->open(project, s[0], false);
    // Three requests raise the revision to 3 but leave one task in the queue. The pass works out
    // what to do when it runs, so it serves the latest state and not each request in turn.
    w->retry();
    EXPECT_EQ(w->revision(), 3);
    EXPECT_TRUE(w->switching());
    EXPECT_EQ(f.main.pendingCount(), 1u);
    // One run of the queue is enough here because no pane has to detach first. A pass that waits
    // for a client to end needs settle instead.
    f.main.runPending();  // the pass itself waits for nothing
    EXPECT_FALSE(w->switching());
    EXPECT_EQ(f.made.size(), 2u);
    EXPECT_TRUE(w->requestedAttachments().empty());
    EXPECT_TRUE(w->forcedAttachments().empty());
}

TEST_F(Workspace, ARequestWhileAPaneDetachesStartsThePlanAfresh) {
    auto a = makeSessions(2), b = makeSessions(1);
    auto first = projectOf(a), second = projectOf(b, "SE");
    openAll(first);
    // The process id identifies a client: a pane that was made anew or attached again has another
    // one, and the fake counts signals under the old id.
    const pid_t oldClient = f.view(a[0].id())->pid;
    w->open(second, liveNames(b));
    f.main.runPending();  // the pass now waits for the first pane to let go
    EXPECT_TRUE(w->working());
    // This request arrives while the pass is waiting. The pass must notice it and plan again;
    // going on with the old plan would attach the second project, which is no longer wanted.
    w->open(first, liveNames(a));  // back before anything was attached
    f.settle();
    EXPECT_EQ(w->projectTabProject()->id(), first.id());
    EXPECT_FALSE(w->clients().contains(b[0].id()));
    // Both hidden panes went in the first loop; the fresh plan made them anew.
    EXPECT_EQ(f.made.size(), 4u);
    for (const auto& session : a) EXPECT_TRUE(f.terminal(session.id())->attached());
    EXPECT_GE(f.signals[oldClient], 1);
    // The runtime's list of attach calls is searched as well, because a client that was attached
    // and then dropped again would not show in the final set of clients.
    EXPECT_TRUE(f.runtime->attachCalls.end() ==
                std::find(f.runtime->attachCalls.begin(), f.runtime->attachCalls.end(), b[0].id()));
}

TEST_F(Workspace, AttachedPanesAreSelectedAgainOnlyWhenForced) {
    auto s = makeSessions(1);
    auto project = projectOf(s);
    openAll(project);
    const pid_t client = f.view(s[0].id())->pid;
    // A request for a pane that is already attached leaves its client alone, so opening a project
    // again does not interrupt what runs in it. The unchanged process id shows this.
    w->open(project, liveNames(s));  // requested, not forced
    f.settle();
    EXPECT_EQ(f.view(s[0].id())->pid, client);
    // With true the session is also put in the forced set. The pass then ends the old client with
    // a single signal, attaches a new one and empties the set, so that later passes do not attach
    // again.
    w->open(project, s[0], true);  // requested and forced: a re-attach
    EXPECT_EQ(w->forcedAttachments().count(s[0].id()), 1u);
    f.settle();
    EXPECT_NE(f.view(s[0].id())->pid, client);
    EXPECT_EQ(f.signals[client], 1);
    EXPECT_TRUE(w->forcedAttachments().empty());
}

TEST_F(Workspace, AFailedAttachShowsInThePaneAndRetryAttachesAgain) {
    auto s = makeSessions(2);
    auto project = projectOf(s);
    // The error is in place before the project is opened, so both attaches fail. Each pane keeps
    // its own failure, the panes stay in the workspace and the pass still comes to its end.
    f.runtime->attachError = VelmarRuntime::SessionError{VelmarRuntime::CommandFailure{"Session is no longer available"}};
    openAll(project);
    EXPECT_FALSE(w->failed());  // the workspace flag is for detach failures
    for (const auto& session : s) EXPECT_TRUE(f.terminal(session.id())->failed());
    f.runtime->attachError.reset();
    w->retry();
    f.settle();
    for (const auto& session : s) EXPECT_TRUE(f.terminal(session.id())->attached());
}

TEST_F(Workspace, AHiddenPaneThatKeepsItsClientStopsThePassUntilRetry) {
    auto a = makeSessions(1), b = makeSessions(1);
    auto first = projectOf(a), second = projectOf(b, "SE");
    openAll(first);
    // The fake client now outlives the request to end, so the detach fails. Hidden panes have to
    // let go before new ones are attached, and that is why the second project gets no client until
    // the retry.
    f.view(a[0].id())->ignoresSIGTERM = true;
    w->open(second, liveNames(b));
    f.settle();
    EXPECT_TRUE(w->failed());
    // The pass has to clear its busy flags when it gives up too; otherwise the workspace would
    // look as if it were still switching while it waits for a retry.
    EXPECT_FALSE(w->switching());
    EXPECT_FALSE(w->working());
    EXPECT_TRUE(w->clients().contains(a[0].id()));
    EXPECT_FALSE(w->clients().contains(b[0].id()));  // nothing attached meanwhile

    f.view(a[0].id())->ignoresSIGTERM = false;
    // The failure is cleared at once, before the new pass has run. It would be set again if the
    // client still refused to end.
    w->retry();
    EXPECT_FALSE(w->failed());
    f.settle();
    EXPECT_FALSE(w->failed());
    EXPECT_FALSE(w->clients().contains(a[0].id()));
    EXPECT_TRUE(f.terminal(b[0].id())->attached());
}

TEST_F(Workspace, CloseAllHidesEveryPaneAndShutdownOnlySignals) {
    auto s = makeSessions(2), t = makeSessions(1);
    auto project = projectOf(s), other = projectOf(t, "OT");
    openAll(project);
    // The solo tab may belong to another project than the project tab, so two tiles and one solo
    // pane make three clients.
    w->open(other, t[0], false);
    f.settle();
    ASSERT_EQ(w->clients().size(), 3u);

    // Shutdown signals each of the three clients within the call. It queues no pass and removes no
    // pane, so it does not depend on the main queue running afterwards.
    w->shutdown();
    EXPECT_EQ(w->clients().size(), 3u);
    EXPECT_FALSE(w->switching());
    EXPECT_EQ(f.signals.size(), 3u);

    w->closeAll();
    // The tab changes within the call, but the clients and their views go with the pass, so those
    // checks have to wait for settle.
    EXPECT_EQ(w->selectedTab(), Tab::overview);
    f.settle();
    EXPECT_TRUE(w->clients().empty());
    EXPECT_FALSE(w->switching());
    EXPECT_TRUE(w->requestedAttachments().empty());
    EXPECT_TRUE(f.host->live.empty());  // every view released
}

TEST_F(Workspace, FocusReportsOfPanesMoveTheMemoryOnlyForTiledPanes) {
    auto s = makeSessions(7);
    auto project = projectOf(s);
    openAll(project);
    w->selectOverflowPane(s[6].id());
    f.focus(s[6].id());
    // A report from a pane on the rail must not end the rail selection or become the remembered
    // tile. The same report from a tile, two lines on, does both.
    f.view(s[6].id())->hooks.didFocus();  // an overflow pane
    EXPECT_EQ(w->overflowSelectionID(), s[6].id());
    f.view(s[2].id())->hooks.didFocus();
    EXPECT_EQ(w->projectFocus(), s[2].id());
    EXPECT_FALSE(w->overflowSelectionID());
    w->selectTab(Tab::overview);
    // The pane is still attached but the overview hides it, so its late report does not overwrite
    // the remembered s[2].
    f.view(s[4].id())->hooks.didFocus();
    EXPECT_EQ(w->projectFocus(), s[2].id());

    // The callbacks do not keep the workspace alive.
    auto hooks = f.view(s[1].id())->hooks;
    f.settle();
    std::weak_ptr<TerminalWorkspaceController> weak = w;
    w.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(hooks.canSwapProjectPane(ProjectPaneDrag(project.id(), s[6].id())));
    EXPECT_FALSE(hooks.onProjectPaneDrop(ProjectPaneDrag(project.id(), s[6].id())));
    hooks.didFocus();
}

// ---- opening, refreshing and closing tabs ---------------------------------------------------------

TEST_F(Workspace, OpeningAProjectAgainKeepsItsFocusAndAnotherClearsIt) {
    auto s = makeSessions(8), t = makeSessions(1);
    auto project = projectOf(s), other = projectOf(t, "OT");
    // With no live names nothing opens: the overview stays and no pass is requested, so the
    // revision is still 0.
    w->open(project, {});
    EXPECT_EQ(w->selectedTab(), Tab::overview);
    EXPECT_EQ(w->revision(), 0);

    w->open(project, liveNames(s));
    EXPECT_EQ(w->requestedAttachments().size(), 8u);
    f.settle();
    // The rail entry is selected and then left for a tile. That ends the current selection but
    // keeps it as the last one, which is what a later step back into the rail uses.
    w->selectOverflowPane(s[7].id());
    f.focus(s[2].id());
    w->synchronizeKeyboardFocus();
    EXPECT_EQ(w->projectFocus(), s[2].id());
    w->open(project, liveNames(s));
    EXPECT_EQ(w->projectFocus(), s[2].id());
    EXPECT_EQ(w->lastOverflowSelectionID(), s[7].id());
    // The remembered tile and rail entry belong to sessions of the old project, so opening a
    // different one drops both.
    w->open(other, liveNames(t));
    EXPECT_FALSE(w->projectFocus());
    EXPECT_FALSE(w->lastOverflowSelectionID());
}

TEST_F(Workspace, OpeningTheSoloSessionsProjectEndsTheSoloTabUnlessKept) {
    auto s = makeSessions(2);
    auto project = projectOf(s);
    w->open(project, s[0], false);
    EXPECT_EQ(w->requestedAttachments(), std::set{s[0].id()});
    EXPECT_TRUE(w->forcedAttachments().empty());
    // The session goes back among the tiles, and the solo tab loses its session and its project
    // together, so no half-filled solo state remains.
    w->open(project, liveNames(s));
    EXPECT_FALSE(w->soloSession());
    EXPECT_FALSE(w->soloProject());

    // With the setting on, the session may stand in both tabs, so opening the project leaves the
    // solo tab alone. The two clients at the end show that the shared session is attached once.
    w->setKeepFocusedResourceInProject(true);
    w->open(project, s[0], false);
    w->open(project, liveNames(s));
    EXPECT_TRUE(w->soloSession());
    f.settle();
    EXPECT_EQ(w->clients().size(), 2u);
}

TEST_F(Workspace, RefreshKeepsTheTabInStepWithTheLiveSessions) {
    auto s = makeSessions(8);
    auto project = projectOf(s);
    openAll(project);
    auto other = projectOf(makeSessions(1));
    // A refresh for a project that is not in the project tab is ignored, even though its sessions
    // are alive.
    w->refresh(other, liveNames(other.sessions));
    EXPECT_EQ(w->projectTabProject()->id(), project.id());

    // Unchanged list: only the project value is replaced.
    auto renamed = project;
    renamed.sessions = s;
    VelmarProject relabelled(project.id(), "Renamed", "RN", "#112233", "/tmp", "claude", 1, s, {});
    const auto revision = w->revision();
    const auto navigation = w->navigationRevision();
    // The live sessions are the same as before, so the new title is taken over without a pass and
    // without counting as navigation.
    w->refresh(relabelled, liveNames(s));
    EXPECT_EQ(w->projectTitle(), "RN");
    EXPECT_EQ(w->revision(), revision);
    EXPECT_EQ(w->navigationRevision(), navigation);

    // Unchanged with a session to focus that sits in the rail: revealed and focused, no pass.
    w->refresh(relabelled, liveNames(s), s[7].id());
    EXPECT_EQ(w->revision(), revision);
    EXPECT_EQ(w->projectFocus(), s[7].id());
    EXPECT_EQ(visibleIDs()[5], s[7].id());
    EXPECT_TRUE(f.terminal(s[7].id())->wantsKeyboardFocus());

    // Sessions added only: a pass, the tab stays.
    auto more = s;
    more.push_back(makeSessions(1)[0]);
    VelmarProject grown(project.id(), "Renamed", "RN", "#112233", "/tmp", "claude", 1, more, {});
    w->refresh(grown, liveNames(more));
    EXPECT_EQ(w->revision(), revision + 1);
    f.settle();
    EXPECT_EQ(w->clients().size(), 9u);

    // The last shown session ends: the tab closes, the solo tab takes over.
    w->open(grown, more[0], false);
    // The one live session is in the solo tab and the setting that would keep it in the project
    // tab is off. The project tab has nothing left to show, and the eight other clients detach in
    // the pass.
    w->refresh(grown, {more[0].tmuxName()});
    EXPECT_FALSE(w->projectTabProject());
    EXPECT_EQ(w->selectedTab(), Tab::solo);
    f.settle();
    EXPECT_EQ(w->clients().size(), 1u);
}

TEST_F(Workspace, ClosingEachKindOfTab) {
    auto s = makeSessions(8);
    auto project = projectOf(s);
    openAll(project);

    // Overview: only the navigation counter moves.
    const auto revision = w->revision();
    const auto navigation = w->navigationRevision();
    w->close(Tab::overview);
    EXPECT_EQ(w->navigationRevision(), navigation + 1);
    EXPECT_EQ(w->revision(), revision);

    // Solo while the overview is shown: gone, nothing else moves.
    w->open(project, s[7], false);
    w->selectTab(Tab::overview);
    w->close(Tab::solo);
    EXPECT_FALSE(w->soloSession());
    EXPECT_EQ(w->selectedTab(), Tab::overview);

    // Solo while shown, of the project tab's project: back in the tiles, focused.
    w->open(project, s[7], false);
    f.settle();
    // Without an argument the selected tab is closed. By order s[7] belongs on the rail, so it is
    // brought into the last tile, where it can take the focus.
    w->close();
    EXPECT_EQ(w->selectedTab(), Tab::project);
    EXPECT_EQ(w->projectFocus(), s[7].id());
    EXPECT_EQ(visibleIDs()[5], s[7].id());
    // The keyboard goes to the pane now shown at once, as on a tab move, not
    // once the pass attached the tab's panes: keys typed behind the close wait for it.
    EXPECT_TRUE(f.terminal(s[7].id())->wantsKeyboardFocus());
    f.settle();
    EXPECT_EQ(w->activeTerminal(), f.terminal(s[7].id()));

    // Content tabs lose their flag even when not shown; the applets tab keeps it.
    w->setGitTabAvailable(true);
    w->setAppletsTabAvailable(true);
    w->close(Tab::git);
    EXPECT_FALSE(w->gitTabAvailable());
    EXPECT_EQ(w->selectedTab(), Tab::project);
    w->selectTab(Tab::applets);
    w->close(Tab::applets);
    EXPECT_TRUE(w->appletsTabAvailable());
    EXPECT_EQ(w->selectedTab(), Tab::overview);

    // Project: the panes go with the next pass; focus memory stays.
    w->selectTab(Tab::project);
    // This closes the selected tab in the same way. The remembered tile survives, although no
    // project is open any more.
    w->detachTab();
    EXPECT_FALSE(w->projectTabProject());
    EXPECT_EQ(w->selectedTab(), Tab::overview);
    EXPECT_EQ(w->projectFocus(), s[7].id());
    f.settle();
    EXPECT_TRUE(w->clients().empty());

    // Project while shown, beside a solo tab: the solo pane takes the keyboard at once.
    openAll(project);
    w->open(project, s[3], false);
    f.settle();
    w->selectTab(Tab::project);
    f.settle();
    // The solo pane must not want the keyboard yet, so that the wish found after the close can
    // come from the close alone.
    EXPECT_FALSE(f.terminal(s[3].id())->wantsKeyboardFocus());
    w->close();
    EXPECT_EQ(w->selectedTab(), Tab::solo);
    EXPECT_TRUE(f.terminal(s[3].id())->wantsKeyboardFocus());
}

TEST_F(Workspace, AnEndedSessionLeavesBothTabs) {
    auto s = makeSessions(1);
    auto project = projectOf(s);
    // The setting lets one session stand in both tabs, so ending it has to empty both. The
    // navigation counter must not move, because nobody navigated.
    w->setKeepFocusedResourceInProject(true);
    openAll(project);
    w->open(project, s[0], false);
    f.settle();
    const auto navigation = w->navigationRevision();
    w->sessionTerminated(s[0].id());
    EXPECT_EQ(w->navigationRevision(), navigation);
    EXPECT_FALSE(w->soloSession());
    EXPECT_FALSE(w->projectTabProject());
    EXPECT_EQ(w->selectedTab(), Tab::overview);
    f.settle();
    EXPECT_TRUE(w->clients().empty());

    const auto revision = w->revision();
    // The controller does not recognise the identifier, changes no tab and still asks for one
    // pass, so panes and tabs are compared once more.
    w->sessionTerminated(UUID::random());  // not shown: only a pass
    EXPECT_EQ(w->revision(), revision + 1);
}

// The caller may hand over the solo session's own id, and a listener may
// put another session into the solo tab as soon as the first one leaves it:
// the session that ended is still the one that leaves the project tab.
TEST_F(Workspace, TheEndedSoloSessionLeavesTheProjectTabThoughAListenerReusesTheSoloTab) {
    auto s = makeSessions(3);
    auto project = projectOf(s);
    w->setKeepFocusedResourceInProject(true);
    openAll(project);
    w->open(project, s[0], false);
    f.settle();
    ASSERT_EQ(f.ids(w->projectSessions()), (std::vector{s[0].id(), s[1].id(), s[2].id()}));
    bool reopened = false;
    auto listening = w->changed.connect([&](std::string_view name) {
        // The listener acts once, at the moment the solo tab has become empty. The flag is set
        // before the open because that call changes the solo session again and would bring the
        // signal back in here.
        if (name != "soloSession" || w->soloSession() || reopened) return;
        reopened = true;
        w->open(project, s[1], false);
    });
    w->sessionTerminated(w->soloSession()->id());
    ASSERT_TRUE(reopened);
    // Only s[0] has left. Had the controller read the solo session again after notifying, it would
    // have found s[1] and removed the wrong one.
    EXPECT_EQ(f.ids(w->projectSessions()), (std::vector{s[1].id(), s[2].id()}));
}

TEST_F(Workspace, CyclingAndSelectingTabs) {
    auto s = makeSessions(2), t = makeSessions(1);
    auto project = projectOf(s), other = projectOf(t, "OT");
    openAll(project);
    w->open(other, t[0], false);  // solo tab, not attached yet
    w->cycleTab(true);              // from solo, which is not yet offered: overview
    EXPECT_EQ(w->selectedTab(), Tab::overview);
    w->cycleTab(true);
    EXPECT_EQ(w->selectedTab(), Tab::project);  // the solo tab is skipped until attached
    EXPECT_TRUE(w->soloSession());
    w->selectTab(Tab::solo);  // selecting accepts it at once
    EXPECT_EQ(w->selectedTab(), Tab::solo);
    f.settle();

    w->setAssistantTabAvailable(true);
    w->setGitTabAvailable(true);
    w->setAppletsTabAvailable(true);
    std::vector<Tab> forward;
    w->selectTab(Tab::overview);
    // Six steps go once round the ring of six offered tabs and end at the overview, where the
    // round began. One step back from there wraps to the applets tab. The notes tab is missing
    // because its flag was not set.
    for (int i = 0; i < 6; ++i) {
        w->cycleTab(true);
        forward.push_back(w->selectedTab());
    }
    EXPECT_EQ(forward, (std::vector{Tab::solo, Tab::project, Tab::assistant, Tab::git, Tab::applets, Tab::overview}));
    w->cycleTab(false);
    EXPECT_EQ(w->selectedTab(), Tab::applets);

    // An unavailable tab is refused, but the focus suspension is lifted.
    w->suspendKeyboardFocus();
    const auto navigation = w->navigationRevision();
    w->selectTab(Tab::notes);
    EXPECT_EQ(w->selectedTab(), Tab::applets);
    EXPECT_FALSE(w->keyboardFocusSuspended());
    EXPECT_EQ(w->navigationRevision(), navigation);
    w->selectTab(Tab::applets);  // the same tab again still counts as navigation
    EXPECT_EQ(w->navigationRevision(), navigation + 1);
}

TEST_F(Workspace, UpdatingProjectMetadataReplacesOnlyTheValues) {
    auto s = makeSessions(1);
    auto project = projectOf(s);
    w->open(project, liveNames(s));
    w->open(project, s[0], false);
    VelmarProject edited(project.id(), "Edited", "ED", "#445566", "/tmp", "claude", 1, s, {});
    const auto revision = w->revision();
    // The identifier is the same, so the new values replace the ones held by the solo tab. The
    // sessions are not compared again, and no pass is requested.
    w->updateProjectMetadata(edited);
    EXPECT_EQ(w->soloProject()->abbreviation(), "ED");
    EXPECT_EQ(w->revision(), revision);
}

// ---- snapshot and restore --------------------------------------------------------------------------

TEST_F(Workspace, SnapshotAndRestoreAgainstWhatIsAlive) {
    auto s = makeSessions(8), t = makeSessions(2);
    auto project = projectOf(s), other = projectOf(t, "OT");
    openAll(project);
    w->open(other, t[1], false);
    w->selectTab(Tab::project);
    f.settle();
    // The focus is moved without synchronising, and the snapshot still names s[4]. It therefore
    // reads the pane that really holds the focus and does not rely on the memory alone.
    f.focus(s[4].id());
    auto saved = w->snapshot();
    EXPECT_EQ(saved, (TerminalWorkspaceSnapshot{project.id(), other.id(), t[1].id(), s[4].id(), Tab::project}));
    const std::map<UUID, std::set<std::string>> alive = {{project.id(), liveNames(s)}, {other.id(), liveNames(t)}};

    // A second fixture has fakes and a controller of its own, so whatever appears in it comes from
    // the snapshot, the projects and the live names handed to restore.
    WorkspaceFixture g;
    auto& restored = g.workspace;
    // The projects are passed in the opposite order on purpose: restore finds them by identifier,
    // not by position.
    restored->restore(saved, {other, project}, alive);
    EXPECT_EQ(restored->selectedTab(), Tab::project);
    EXPECT_EQ(restored->projectSessions(), w->projectSessions());
    EXPECT_EQ(restored->soloSession(), t[1]);
    EXPECT_EQ(restored->projectFocus(), s[4].id());
    EXPECT_EQ(restored->navigationRevision(), 0u);
    // Restoring asks for no particular attachment. The pass attaches the panes because they have
    // no client yet, eight tiled or on the rail and one solo, which makes nine.
    EXPECT_TRUE(restored->requestedAttachments().empty());
    g.settle();
    EXPECT_EQ(restored->clients().size(), 9u);
    EXPECT_EQ(g.host->firstResponder, g.view(s[4].id()));
    EXPECT_EQ(restored->snapshot(), saved);

    // Each row holds a saved state, the names alive now for each project, and what should remain.
    // A project without an entry in the map has no live sessions.
    struct Case {
        const char* what;
        TerminalWorkspaceSnapshot snapshot;
        std::map<UUID, std::set<std::string>> alive;
        Tab tab;
        bool projectTab, soloTab;
        std::optional<UUID> focus;
    };
    // The set is taken by value, so removing a name changes a copy and the other rows keep their
    // full lists.
    auto without = [&](std::set<std::string> names, const AgentSession& gone) {
        names.erase(gone.tmuxName());
        return names;
    };
    const std::vector<Case> cases = {
        {"projects gone", {UUID::random(), UUID::random(), t[0].id(), std::nullopt, Tab::project}, alive, Tab::overview,
         false, false, std::nullopt},
        {"project tab without live sessions, solo kept",
         {project.id(), other.id(), t[1].id(), s[0].id(), Tab::project},
         {{other.id(), liveNames(t)}},
         Tab::solo,
         false,
         true,
         std::nullopt},
        {"solo ended falls back to the project", {project.id(), other.id(), t[1].id(), std::nullopt, Tab::solo},
         {{project.id(), liveNames(s)}, {other.id(), without(liveNames(t), t[1])}}, Tab::project, true, false,
         std::nullopt},
        {"focused pane ended", {project.id(), std::nullopt, std::nullopt, s[4].id(), Tab::project},
         {{project.id(), without(liveNames(s), s[4])}}, Tab::project, true, false, std::nullopt},
        {"applets never come back", {project.id(), std::nullopt, std::nullopt, std::nullopt, Tab::applets}, alive,
         Tab::overview, true, false, std::nullopt},
        {"git only with its flag", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, Tab::git}, alive,
         Tab::overview, false, false, std::nullopt},
    };
    // Each row gets a new controller, so no tab, flag or focus carries over from the row before.
    for (const auto& c : cases) {
        WorkspaceFixture h;
        h.workspace->restore(c.snapshot, {project, other}, c.alive);
        EXPECT_EQ(h.workspace->selectedTab(), c.tab) << c.what;
        EXPECT_EQ(h.workspace->projectTabProject().has_value(), c.projectTab) << c.what;
        EXPECT_EQ(h.workspace->soloSession().has_value(), c.soloTab) << c.what;
        EXPECT_EQ(h.workspace->projectFocus(), c.focus) << c.what;
        // One pass is requested in each case, also when nothing could be restored.
        EXPECT_EQ(h.workspace->revision(), 1) << c.what;
        h.settle();
    }

    WorkspaceFixture git;
    // The flag has to be set before restoring. Without it the same snapshot falls back to the
    // overview, as the last row of the table above shows.
    git.workspace->setGitTabAvailable(true);
    git.workspace->restore({std::nullopt, std::nullopt, std::nullopt, std::nullopt, Tab::git}, {}, {});
    EXPECT_EQ(git.workspace->selectedTab(), Tab::git);
}

TEST_F(Workspace, RestoreRevealsAFocusedOverflowPaneAndHonoursTheSoloRule) {
    auto s = makeSessions(8);
    auto project = projectOf(s);
    const std::map<UUID, std::set<std::string>> alive = {{project.id(), liveNames(s)}};
    // The saved focus is at index 7, on the rail. Restoring moves it to index 5, the last tile,
    // since the focus is remembered for tiles.
    w->restore({project.id(), std::nullopt, std::nullopt, s[7].id(), Tab::project}, {project}, alive);
    EXPECT_EQ(w->projectFocus(), s[7].id());
    EXPECT_EQ(w->projectSessions()[5].id(), s[7].id());

    // The only live session is the solo one: no project tab unless kept.
    auto one = makeSessions(1);
    auto lone = projectOf(one);
    const std::map<UUID, std::set<std::string>> loneAlive = {{lone.id(), liveNames(one)}};
    // Both tabs name the same project, and its one session is the solo one. With the setting off
    // the solo tab claims that session, which leaves nothing for the project tab, so the saved
    // choice of the project tab falls back to solo.
    const TerminalWorkspaceSnapshot both{lone.id(), lone.id(), one[0].id(), std::nullopt, Tab::project};
    w->restore(both, {lone}, loneAlive);
    EXPECT_FALSE(w->projectTabProject());
    EXPECT_EQ(w->selectedTab(), Tab::solo);
    w->setKeepFocusedResourceInProject(true);
    w->restore(both, {lone}, loneAlive);
    EXPECT_TRUE(w->projectTabProject());
    EXPECT_EQ(w->selectedTab(), Tab::project);
    f.settle();
    EXPECT_EQ(w->clients().size(), 1u);
}

// ---- keys: panes, rail, solo ---------------------------------------------------------------------------

namespace {

// Three columns and two rows of 300 × 200 tiles, y downwards as the toolkit maps them.
void layOut(WorkspaceFixture& f, const std::vector<AgentSession>& sessions) {
    // Index 4, for example, gives column 4 % 3 = 1 and row 4 / 3 = 1, so x is 300 and y is 200.
    // Frames are stored per terminal, so the panes must exist before this runs, and it has to run
    // again when the order of the tiles changes.
    for (std::size_t i = 0; i < sessions.size() && i < 6; ++i)
        f.windows->frames[f.terminal(sessions[i].id()).get()] = PaneRect{double(i % 3) * 300, double(i / 3) * 200, 300, 200};
}

}  // namespace

TEST_F(Workspace, ArrowsMoveBetweenTilesAndIntoTheRail) {
    auto s = makeSessions(8);
    auto project = projectOf(s);
    openAll(project);
    layOut(f, s);
    auto focusAfter = [&](TerminalPaneDirection direction) {
        // Navigating leaves a focus wish on the target pane. Running the queue lets the wish take
        // effect, so the next step starts from the new pane.
        w->navigatePane(direction);
        f.main.runPending();  // the pane takes the window's focus
        return w->projectFocus();
    };
    f.focus(s[0].id());
    EXPECT_EQ(focusAfter(TerminalPaneDirection::right), s[1].id());
    EXPECT_EQ(focusAfter(TerminalPaneDirection::down), s[4].id());  // the lower row: down on screen
    EXPECT_EQ(focusAfter(TerminalPaneDirection::up), s[1].id());
    // No pane holds the focus now, so navigation starts from the remembered s[1]. The step finds
    // no tile above it and still counts once.
    f.host->firstResponder = nullptr;
    const auto navigation = w->navigationRevision();
    EXPECT_EQ(focusAfter(TerminalPaneDirection::up), s[1].id());  // nothing above
    EXPECT_EQ(w->navigationRevision(), navigation + 1);

    // A squashed tile is never a neighbour.
    f.windows->frames[f.terminal(s[2].id()).get()].width = 0;
    EXPECT_EQ(focusAfter(TerminalPaneDirection::right), s[1].id());

    // Left past the left edge enters the rail at its first entry, later where it was left.
    EXPECT_EQ(focusAfter(TerminalPaneDirection::left), s[0].id());
    w->navigatePane(TerminalPaneDirection::left);
    EXPECT_EQ(w->overflowSelectionID(), s[6].id());
    EXPECT_TRUE(f.windows->railIsFirstResponder());
    const auto before = w->navigationRevision();
    w->navigatePane(TerminalPaneDirection::up);  // first entry: stays, counted twice
    EXPECT_EQ(w->overflowSelectionID(), s[6].id());
    EXPECT_EQ(w->navigationRevision(), before + 2);
    w->navigatePane(TerminalPaneDirection::down);
    // The first step down goes from s[6] to s[7], and the second stays there: the rail does not
    // wrap round at its end.
    w->navigatePane(TerminalPaneDirection::down);
    EXPECT_EQ(w->overflowSelectionID(), s[7].id());
    w->navigatePane(TerminalPaneDirection::left);  // nothing left of the rail
    EXPECT_EQ(w->overflowSelectionID(), s[7].id());
    // Stepping right leaves the rail for the remembered tile, s[0]. The selection is cleared, but
    // the entry is remembered, and the next step left returns to s[7].
    w->navigatePane(TerminalPaneDirection::right);
    EXPECT_FALSE(w->overflowSelectionID());
    EXPECT_TRUE(f.terminal(s[0].id())->wantsKeyboardFocus());
    f.settle();
    EXPECT_EQ(w->activeTerminal(), f.terminal(s[0].id()));
    w->navigatePane(TerminalPaneDirection::left);
    EXPECT_EQ(w->overflowSelectionID(), s[7].id());

    // The remembered entry left the rail: entering starts at the first entry.
    w->navigatePane(TerminalPaneDirection::right);
    ASSERT_TRUE(w->swapProjectPane(ProjectPaneDrag(project.id(), s[7].id()), s[5].id()));
    // The swap put s[7] in the sixth tile, so the frames are set again from the current order. The
    // rail now holds s[6] and s[5], and s[6] is its first entry.
    layOut(f, w->projectSessions());
    f.focus(s[0].id());
    w->navigatePane(TerminalPaneDirection::left);
    EXPECT_EQ(w->overflowSelectionID(), s[6].id());

    // Elsewhere than the project tab nothing moves.
    w->selectTab(Tab::overview);
    const auto elsewhere = w->navigationRevision();
    w->navigatePane(TerminalPaneDirection::left);
    EXPECT_EQ(w->navigationRevision(), elsewhere);
}

TEST_F(Workspace, LeftWithAnEmptyRailOnlyCountsTheNavigation) {
    auto s = makeSessions(2);
    openAll(projectOf(s));
    layOut(f, s);
    f.focus(s[0].id());
    const auto navigation = w->navigationRevision();
    w->navigatePane(TerminalPaneDirection::left);
    EXPECT_EQ(w->navigationRevision(), navigation + 1);
    EXPECT_FALSE(w->overflowSelectionID());
    EXPECT_EQ(w->projectFocus(), s[0].id());
}

TEST_F(Workspace, KeysOfTheRail) {
    auto s = makeSessions(8);
    auto project = projectOf(s);
    openAll(project);
    layOut(f, s);
    f.focus(s[1].id());
    w->synchronizeKeyboardFocus();
    // The defaults describe a plain first press in window 7, the one whose keys the rail accepts
    // here. The tests change one property at a time. A true result means the key was consumed, a
    // false one leaves it for others.
    auto key = [](std::uint16_t code, std::uint64_t flags = 0, bool repeat = false, std::int64_t window = 7) {
        return TerminalWorkspaceKeyEvent{code, flags, repeat, window};
    };
    EXPECT_FALSE(w->handleOverflowKey(key(125)));  // no rail selection
    w->selectOverflowPane(s[6].id());
    // Each of these four flags on its own makes the rail leave the key alone, so combinations with
    // them stay available elsewhere.
    for (std::uint64_t flag : {0x20000ull, 0x40000ull, 0x80000ull, 0x100000ull})
        EXPECT_FALSE(w->handleOverflowKey(key(125, flag))) << flag;
    EXPECT_FALSE(w->handleOverflowKey(key(125, 0, false, 8)));  // another window
    f.windows->sheet = true;
    EXPECT_FALSE(w->handleOverflowKey(key(125)));
    f.windows->sheet = false;
    EXPECT_TRUE(w->handleOverflowKey(key(125, 0x10000)));  // caps lock does not count
    EXPECT_EQ(w->overflowSelectionID(), s[7].id());
    EXPECT_TRUE(w->handleOverflowKey(key(126)));
    EXPECT_EQ(w->overflowSelectionID(), s[6].id());
    EXPECT_TRUE(w->handleOverflowKey(key(123)));  // left: consumed, nothing
    EXPECT_EQ(w->overflowSelectionID(), s[6].id());
    EXPECT_FALSE(w->handleOverflowKey(key(0)));  // "a"
    EXPECT_TRUE(w->handleOverflowKey(key(53)));  // escape: back to the pane
    EXPECT_FALSE(w->overflowSelectionID());
    EXPECT_TRUE(f.terminal(s[1].id())->wantsKeyboardFocus());

    // Return opens the entry alone; its repeats are swallowed until another key.
    w->selectOverflowPane(s[7].id());
    EXPECT_TRUE(w->handleOverflowKey(key(36)));
    EXPECT_EQ(w->selectedTab(), Tab::solo);
    EXPECT_EQ(w->soloSession()->id(), s[7].id());
    // The rail is no longer shown, yet repeats from the held key are still consumed, for both key
    // codes. Otherwise one long press would open the session and then go on into its terminal.
    EXPECT_TRUE(w->handleOverflowKey(key(36, 0, true)));
    EXPECT_TRUE(w->handleOverflowKey(key(76, 0, true)));
    EXPECT_FALSE(w->handleOverflowKey(key(36, 0, true, 9)));  // another window ends the swallowing
    // The same event was swallowed a moment ago. The event from window 9 ended that state, so the
    // repeat now passes through.
    EXPECT_FALSE(w->handleOverflowKey(key(36, 0, true)));

    // With the rail selected, Return on a repeat sets the window but opens nothing.
    w->selectTab(Tab::project);
    w->selectOverflowPane(s[6].id());
    EXPECT_TRUE(w->handleOverflowKey(key(36, 0, true)));
    EXPECT_EQ(w->selectedTab(), Tab::project);
}

TEST_F(Workspace, TakingTheActivePaneSoloAndBack) {
    auto s = makeSessions(3);
    auto project = projectOf(s);
    EXPECT_FALSE(w->toggleActivePaneSolo());  // overview
    openAll(project);
    f.host->firstResponder = nullptr;
    // With one session taken out to the solo tab the other two stay tiled, so the toggle can bring
    // it back to them afterwards.
    w->openActivePaneSolo();  // no focus, no memory: the first pane
    EXPECT_EQ(w->soloSession()->id(), s[0].id());
    f.settle();
    EXPECT_TRUE(w->toggleActivePaneSolo());  // back
    EXPECT_EQ(w->selectedTab(), Tab::project);
    EXPECT_EQ(w->projectFocus(), s[0].id());

    f.focus(s[2].id());
    EXPECT_TRUE(w->toggleActivePaneSolo());
    EXPECT_EQ(w->selectedTab(), Tab::solo);
    EXPECT_EQ(w->soloSession()->id(), s[2].id());
    // The solo session no longer counts for the project tab, which leaves two, but all three
    // clients stay attached. Moving between the tabs changes where a pane is shown and not its
    // connection.
    EXPECT_EQ(w->projectResourceCount(), 2u);
    f.settle();
    EXPECT_EQ(w->clients().size(), 3u);
    EXPECT_TRUE(w->toggleActivePaneSolo());
    // The session comes back at its own place and not at the end, because taking it solo did not
    // change the order.
    EXPECT_EQ(visibleIDs(), f.ids(s));
    EXPECT_EQ(w->projectFocus(), s[2].id());
}

TEST_F(Workspace, ObserversHearOnlyChangesButEveryNavigation) {
    std::vector<std::string> heard;
    auto connection = w->changed.connect([&](std::string_view name) { heard.emplace_back(name); });
    // Choosing the tab that is already shown reports the navigation counter and nothing else, so
    // observers of the selected tab are not woken without need.
    w->selectTab(Tab::overview);  // already selected
    EXPECT_EQ(heard, std::vector<std::string>{"navigationRevision"});
    heard.clear();
    w->setGitTabAvailable(false);
    w->setKeepFocusedResourceInProject(false);
    EXPECT_TRUE(heard.empty());
    w->setOnProjectPaneSwap({});  // callbacks notify on every write
    EXPECT_EQ(heard, std::vector<std::string>{"onProjectPaneSwap"});
}

TEST_F(Workspace, ASoloSessionThatBecameAnAssistantIsNotRestored) {
    auto s = makeSessions(2);
    const UUID persona = UUID::random();
    auto project = projectOf(s);
    // The copy keeps the project's identifier, so restore matches it with the snapshot, while its
    // second session has become an assistant since the snapshot was taken.
    auto now = project;
    now.sessions[1] = withPersona(s[1], persona, true);
    w->restore({project.id(), project.id(), s[1].id(), std::nullopt, Tab::solo}, {now},
               {{project.id(), liveNames(s)}});
    EXPECT_FALSE(w->soloSession());
    EXPECT_EQ(w->selectedTab(), Tab::project);
    EXPECT_EQ(f.ids(w->projectSessions()), f.ids(now.sessions));  // live, though never a pane
    f.settle();
    // Two sessions are listed but one client exists: assistants are left out when panes are
    // attached, so the length of this list does not tell how many clients to expect.
    EXPECT_EQ(w->clients().size(), 1u);
}
