// One agent's pane chrome on real tmux with the Qt pane host: the find bar
// on the pane's own output, the detached card after the attach client is
// killed and its reconnect, and the terminal container kept throughout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "WorkspaceFixture.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/AgentPanes/views/AgentTerminalPaneView.h"
#include "Velmarix/AgentPanes/views/TerminalSearchBar.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

namespace {

using namespace VelmarixTesting;

// The application's models with a Qt pane host for every pane.
struct QtWorld {
    // Declared first because the initialisers below read r.f and the models keep &r.main. Members
    // are destroyed in reverse order, so the executor and the folders outlive the models that use
    // them.
    RealProjects r;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(r.f.home);
    // One object serves both the store and the workspace's restoration, while each terminal gets a
    // TmuxProjectSessions of its own. They reach the same tmux servers because they are given the
    // same three roots.
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(
        r.f.socketRoot, r.f.controlRoot, r.f.adapterRoot, std::nullopt, r.f.preparation);
    std::shared_ptr<VelmarProjects::ProjectStore> store =
        std::make_shared<VelmarProjects::ProjectStore>(std::nullopt, sessions, nullptr, r.f.preparation);
    // The overview keeps this object's address, so it has to stand above the overview.
    VelmarNotifications::AgentToastCenter toasts{r.main, 3, 10};
    std::shared_ptr<Velmarix::ProjectOverviewModel> overview;
    std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
    std::shared_ptr<Velmarix::WorkspaceModel> workspace;
    // The order follows the dependencies: the workspace takes the overview and the terminals, so
    // both are made before it.
    QtWorld() {
        r.fullSetup(*setup);
        Velmarix::ProjectOverviewModel::Dependencies o;
        o.store = store;
        o.toasts = &toasts;
        o.main = &r.main;
        o.background = inlineWork();
        overview = Velmarix::ProjectOverviewModel::make(std::move(o));
        VelmarTerminal::TerminalWorkspaceController::Dependencies t;
        t.main = &r.main;
        // The factory captures `this`, so a QtWorld has to stay at the address where it was built.
        t.makeTerminal = [this] {
            VelmarTerminal::TerminalSessionController::Dependencies p;
            p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(
                std::make_shared<VelmarRuntime::TmuxProjectSessions>(r.f.socketRoot, r.f.controlRoot, r.f.adapterRoot));
            p.main = &r.main;
            // Runs on the calling thread, so work the controller hands over is finished when the
            // call returns and cannot race the test's own steps.
            p.background = [](std::function<void()> work) { work(); };
            return Velmarix::makeQtTerminal(std::move(p));
        };
        terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(t));
        Velmarix::WorkspaceModel::Dependencies w;
        w.main = &r.main;
        w.background = inlineWork();
        w.overview = overview;
        w.organization = Velmarix::ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(), r.main,
                                                                  inlineWork());
        w.terminals = terminals;
        w.restorationSessions = sessions;
        w.questions = std::make_shared<VelmarQuestions::QuestionMailbox>();
        w.defaults = VelmarPlatform::UserDefaults(r.f.home.configHome() / "Velmarix/defaults.json");
        w.sheetPresented = [] { return false; };
        workspace = Velmarix::WorkspaceModel::make(std::move(w));
    }
    // Closing ends only as the executor and the event loop move on, so it is pumped here while the
    // members still exist. The wait is bounded: 300 steps of 0.02 s, about 6 s, after which
    // teardown goes on regardless.
    ~QtWorld() {
        terminals->closeAll();
        for (int i = 0; i < 300 && !terminals->clients().empty(); ++i) advance(0.02);
    }
    // Moves three things by one step: real time, which the tmux processes need, the executor's
    // virtual time, and Qt's event queue. A step of 0.02 sleeps 20 ms; below 0.001 the cast cuts
    // the sleep to zero.
    void advance(double step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(step * 1000)));
        r.main.advance(step);
        QApplication::processEvents();
    }
    // The limit counts real time. The condition is asked once more after the loop, so a state
    // reached in the last step still counts. It therefore runs at least twice on success, and a
    // condition with side effects must bear that.
    template <typename Ready>
    bool until(Ready ready, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        r.main.runPending();
        while (!ready() && std::chrono::steady_clock::now() < deadline) advance(0.02);
        return ready();
    }
    // Talks to the project's own server, whose socket is named after the lowercase project id.
    // With -N tmux does not start a server when none runs. A failed command gives an empty string,
    // so callers that ignore the result notice a failure only when a later wait runs out.
    std::string tmux(const VelmarProject& project, std::vector<std::string> arguments) {
        std::vector<std::string> all = {"-u", "-N", "-S", (r.f.socketRoot / project.id().lowercaseString()).string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto out = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5),
                                                      65536);
        return out ? *out : std::string();
    }
};

TEST(PaneOnRealTmux, FindBarDetachedCardAndReconnectKeepTheContainer) {
    QtWorld w;
    const auto created = w.r.create(*w.store);
    bool refreshed = false;
    w.overview->refresh([&] { refreshed = true; });
    ASSERT_TRUE(w.until([&] { return refreshed; }));
    // The outer optional says that the callback came, the inner one whether it brought a session.
    // With a single optional a failed start would look like one still pending and use up the whole
    // wait.
    std::optional<std::optional<AgentSession>> result;
    w.overview->start(*w.overview->project(created.id()), *w.setup, std::nullopt, [&](auto s) { result = s; });
    ASSERT_TRUE(w.until([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    const auto started = *result;
    // Read again after the start, since `created` dates from before the session existed.
    const auto project = *w.overview->project(created.id());
    w.workspace->openProject(project);
    ASSERT_TRUE(w.until([&] {
        const auto panes = w.terminals->panes();
        return !panes.empty() && panes.front().terminal->attached();
    }));
    const auto pane = w.terminals->panes().front();

    // Declared after the world, so it goes first and takes the chrome, its child, with it before
    // ~QtWorld closes the terminals.
    QWidget window;
    window.resize(900, 600);
    Velmarix::AgentTerminalPaneView::Actions actions;
    actions.openSolo = [] {};
    actions.endSession = [] {};
    auto* chrome = new Velmarix::AgentTerminalPaneView(project, pane, VelmarCore::AgentStatus::unknown, true, actions, *w.setup,
                                                       nullptr, &window);
    chrome->setGeometry(0, 0, 900, 600);
    window.show();
    const auto embeddeds = Velmarix::descendants<VelmarTerminal::EmbeddedAgentTerminal>(chrome);
    ASSERT_EQ(embeddeds.size(), 1u);
    auto* embedded = embeddeds.front();
    // The container and its parent are remembered as pointers now, to be compared after the
    // reconnect.
    QWidget* container = embedded->container();
    ASSERT_NE(container, nullptr);
    QWidget* parent = container->parentWidget();
    EXPECT_TRUE(chrome->detachedCard()->isHidden()) << "attached";

    // The pane's own output: a word typed into it echoes on its screen.
    w.tmux(project, {"send-keys", "-t", started->tmuxName(), "-l", "velmarword"});
    pane.terminal->showSearch();
    // The terminal only holds the search state; the chrome builds its bar in answer to it, hence
    // the wait.
    ASSERT_TRUE(w.until([&] { return chrome->searchBar() != nullptr; }));
    auto* field = chrome->searchBar()->field();
    ASSERT_TRUE(w.until([&] { return field->hasFocus(); })) << "the find field takes the focus";
    // A query that is not on the screen comes first, so the no-match line is seen both shown and
    // hidden. searchFound() has to hold false; an empty value, no result yet, would fail the
    // check.
    QTest::keyClicks(field, "zq");
    EXPECT_EQ(pane.terminal->searchQuery(), "zq");
    EXPECT_EQ(pane.terminal->searchFound(), std::optional<bool>(false));
    EXPECT_FALSE(chrome->searchBar()->noMatchLine()->isHidden());
    field->clear();
    QTest::keyClicks(field, "velmarword");
    // The echo travels through tmux in real time, so the search is repeated on each round until
    // the word has arrived.
    ASSERT_TRUE(w.until([&] {
        pane.terminal->findNext();
        return pane.terminal->searchFound() == std::optional<bool>(true);
    }));
    EXPECT_TRUE(chrome->searchBar()->noMatchLine()->isHidden());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), QStringLiteral("velmarword")) << "Return types nothing";
    // The search ends at once, but the bar leaves the chrome later. `field` belongs to that bar
    // and is not to be used after this wait.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(pane.terminal->searchPresented());
    ASSERT_TRUE(w.until([&] { return chrome->searchBar() == nullptr; }));

    // The attach client killed: the card; reconnect attaches again.
    w.tmux(project, {"detach-client", "-s", started->tmuxName()});
    // Detaching ends only the client; the tmux session lives on, which gives the reconnect
    // something to attach to. Both flags must be down, so that an attempt still under way is not
    // taken for the detached state.
    ASSERT_TRUE(w.until([&] { return !pane.terminal->attached() && !pane.terminal->connecting(); }));
    ASSERT_TRUE(w.until([&] { return !chrome->detachedCard()->isHidden(); }));
    auto* reconnect = chrome->detachedCard()->findChild<QPushButton*>("reconnect");
    ASSERT_NE(reconnect, nullptr);
    reconnect->click();
    ASSERT_TRUE(w.until([&] { return pane.terminal->attached(); }));
    // Checked without a wait: the card has to be gone by the time the terminal reports itself
    // attached.
    EXPECT_TRUE(chrome->detachedCard()->isHidden());
    // Pointer equality: a reconnect that built a new widget or moved the old one elsewhere would
    // fail here, even if it looked the same.
    EXPECT_EQ(embedded->container(), container) << "the same container";
    EXPECT_EQ(container->parentWidget(), parent) << "under the same parent";
}

}  // namespace
