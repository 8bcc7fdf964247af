// The pages offscreen over real tmux with fake harnesses and Qt pane hosts:
// eight sessions give six tiled panes and a rail of two live thumbnails, a
// rail payload dropped on a visible pane swaps them for good, a session tile
// opens its solo pane on the session's text, and a card's git footer reads
// a real repository.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <fstream>

#include "PagesFixture.h"
#include "VelmarProjects/OrganizationStore.h"
#include "VelmarRuntime/ProjectGitStatus.h"
#include "VelmarTerminal/widgets/ProjectPaneMime.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/ProjectOverflowRail.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"
#include "Velmarix/Shell/TerminalPage.h"

using namespace VelmarixTesting;
using namespace Velmarix;

namespace {

// The application's models with a Qt pane host for every pane controller.
struct QtModels {
    // Both references are borrowed, so the fixture and the executor must outlive this struct; the
    // destructor still advances the executor.
    VelmarRuntimeTesting::LauncherFixture& f;
    VelmarPlatform::ManualExecutor& main;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions;
    std::shared_ptr<VelmarProjects::ProjectStore> store;
    // The overview receives this as a raw pointer. Members are destroyed in reverse order of
    // declaration, so keeping toasts above overview lets the struct release its overview first.
    std::unique_ptr<VelmarNotifications::AgentToastCenter> toasts;
    std::shared_ptr<ProjectOverviewModel> overview;
    std::shared_ptr<ProjectOrganizationModel> organization;
    std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
    std::shared_ptr<WorkspaceModel> workspace;

    // Builds from the bottom up: sessions feed the store, the store and toasts feed the overview,
    // and the workspace takes the overview, organization and terminals last. Each dependency must
    // exist before the block that copies it.
    QtModels(VelmarRuntimeTesting::LauncherFixture& fixture, VelmarPlatform::ManualExecutor& executor)
        : f(fixture), main(executor) {
        sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot,
                                                                         std::nullopt, f.preparation);
        store = std::make_shared<VelmarProjects::ProjectStore>(std::nullopt, sessions, nullptr, f.preparation);
        toasts = std::make_unique<VelmarNotifications::AgentToastCenter>(main, 3, 10);
        ProjectOverviewModel::Dependencies o;
        o.store = store;
        o.toasts = toasts.get();
        o.main = &main;
        o.background = inlineWork();
        overview = ProjectOverviewModel::make(std::move(o));
        organization = ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(), main, inlineWork());
        VelmarTerminal::TerminalWorkspaceController::Dependencies t;
        t.main = &main;
        // The factory captures this and reads f and main whenever a terminal is made, so a
        // QtModels must stay at one address while its controllers can still create panes.
        t.makeTerminal = [this] {
            VelmarTerminal::TerminalSessionController::Dependencies p;
            // Each terminal gets its own sessions object over the same three roots as the shared
            // one, so its runtime looks for tmux under the same socket root.
            p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(
                std::make_shared<VelmarRuntime::TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot));
            p.main = &main;
            // Background work runs inline on the calling thread, which leaves the executor and the
            // Qt event loop as the things a test has to pump.
            p.background = [](std::function<void()> work) { work(); };
            return makeQtTerminal(std::move(p));
        };
        terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(t));
        WorkspaceModel::Dependencies w;
        w.main = &main;
        w.background = inlineWork();
        w.overview = overview;
        w.organization = organization;
        w.terminals = terminals;
        w.restorationSessions = sessions;
        w.questions = std::make_shared<VelmarQuestions::QuestionMailbox>();
        // Defaults live under the fixture's config home, which keeps the test's settings apart
        // from those of the user running it.
        w.defaults = VelmarPlatform::UserDefaults(f.home.configHome() / "Velmarix/defaults.json");
        w.sheetPresented = [] { return false; };
        workspace = WorkspaceModel::make(std::move(w));
    }
    // Closing needs the loop to keep turning, so the destructor pumps until no clients are left.
    // It gives up after 300 rounds: at least 3 real seconds and 6 virtual ones, since each 10 ms
    // sleep advances the clock by 0.02.
    ~QtModels() {
        terminals->closeAll();
        for (int i = 0; i < 300 && !terminals->clients().empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            main.advance(0.02);
            QApplication::processEvents();
        }
    }
    // The virtual clock in small steps with real time and Qt events beside it.
    template <typename Ready>
    bool advanceUntil(Ready ready, double step = 0.02, std::chrono::milliseconds limit = 20s) {
        // The limit counts real time, not virtual time, so a condition that never comes true ends
        // the wait after 20 seconds by default.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Work already queued runs before the first check, so a condition it satisfies returns
        // without any sleep.
        main.runPending();
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            // The sleep matches the virtual step: 0.02 gives 20 ms and 0.05 gives 50 ms. Real tmux
            // processes thus get about as much time as the virtual clock claims has passed.
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(step * 1000)));
            main.advance(step);
            QApplication::processEvents();
        }
        // Asks once more instead of returning false at the deadline, so a condition met in the
        // last round still counts.
        return ready();
    }
};

// Turns the callback of start into a plain return value by pumping until it fires. The result is
// empty if the callback delivers no session or the wait runs out. The project must already be
// known to the overview, because its current copy is dereferenced.
std::optional<AgentSession> startAgent(QtModels& m, const VelmarProject& project, VelmarOnboarding::OnboardingModel& setup) {
    bool done = false;
    std::optional<AgentSession> session;
    m.overview->start(*m.overview->project(project.id()), setup, std::nullopt, [&](auto s) {
        session = s;
        done = true;
    });
    m.advanceUntil([&] { return done; });
    return session;
}

// Gives null when the controller has no view or a view of another kind, so callers check before
// use.
VelmarTerminal::VelmarProcessTerminalView* viewOf(const VelmarTerminal::TerminalSessionController& controller) {
    auto* view = dynamic_cast<VelmarTerminal::ProcessTerminalPaneView*>(controller.view());
    return view ? &view->widget() : nullptr;
}

std::string screenText(const VelmarTerminal::TerminalSessionController& controller) {
    auto* view = viewOf(controller);
    if (!view) return {};
    auto& lines = view->terminal().buffer().lines();
    std::string out;
    for (int64_t i = 0; i < lines.count(); ++i) {
        // NUL and anything outside ASCII become a space, which keeps one byte per character. Each
        // buffer row ends in a newline, so text wrapped over two rows is not found by a plain
        // search.
        for (char32_t c : lines[i]->translateToString(true)) out += c < 128 && c ? static_cast<char>(c) : ' ';
        out += '\n';
    }
    return out;
}

bool allAttached(const QtModels& m) {
    // Without this count an empty or half-filled client list would pass the loop below. Eight
    // covers the two rail sessions as well as the six tiles.
    if (m.terminals->clients().size() < 8) return false;
    for (const auto& [id, pane] : m.terminals->clients())
        if (!pane.terminal->attached()) return false;
    return true;
}

}  // namespace

TEST(PagesOnRealTmux, EightSessionsTileSixSwapFromTheRailAndOpenSolo) {
    application();
    RealProjects r;
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    QtModels m(r.f, r.main);
    const auto project = r.create(*m.store);
    m.workspace->start();
    // Agents start after the saved state is loaded and persistence is on, because the test later
    // reads the pane order back from disk.
    ASSERT_TRUE(m.advanceUntil([&] { return m.workspace->persistenceEnabled() && m.organization->loaded(); }));
    std::vector<AgentSession> agents;
    for (int i = 0; i < 8; ++i) {
        auto s = startAgent(m, project, *setup);
        ASSERT_TRUE(s) << m.overview->errorKey().value_or("");
        agents.push_back(*s);
    }
    ASSERT_TRUE(m.advanceUntil([&] { return m.overview->active().at(project.id()).size() == 8; }));
    // Opens the overview's current copy of the project, not the one returned at creation, which
    // predates the eight sessions.
    m.workspace->openProject(*m.overview->project(project.id()));

    MainWindowPageContext context{*m.workspace, *setup, {}, {}, {}, {}};
    QWidget window;
    window.resize(1400, 900);
    // The window owns the page as its parent. Both go before the models at the end of the test,
    // since the window is declared after them.
    auto* page = new TerminalPage(context, &window);
    page->resize(1400, 900);
    window.show();
    // The pane and frame counts below are meaningful once every client is attached and no switch
    // is under way.
    ASSERT_TRUE(m.advanceUntil([&] { return allAttached(m) && !m.terminals->switching(); }));
    page->rebuildNow();
    processEvents();
    ASSERT_EQ(m.terminals->panes().size(), 6u);
    ASSERT_EQ(page->paneFrames().size(), 6u);
    ASSERT_NE(page->rail(), nullptr);
    auto cards = page->rail()->cards();
    ASSERT_EQ(cards.size(), 2u);
    for (auto* card : cards) {
        // Takes the picture on demand, so the placeholder and capture checks need not wait for a
        // scheduled refresh.
        card->refreshThumbnail();
        EXPECT_FALSE(card->thumbnail()->showsPlaceholder()) << "a live picture of an attached pane";
        EXPECT_GE(card->captures(), 1u);
    }

    // The first rail card's payload dropped on the second pane: the two swap.
    const auto overflow = m.terminals->overflowPanes().front();
    // Copied before the drop, so it still names the displaced pane once panes()[1] has become the
    // other one.
    const auto second = m.terminals->panes()[1];
    ASSERT_EQ(cards.front()->thumbnail()->drag(), VelmarTerminal::ProjectPaneDrag(project.id(), overflow.id()));
    auto* target = viewOf(*second.terminal);
    ASSERT_NE(target, nullptr);
    // The drag and drop events borrow this data without owning it, so it has to live past both
    // sendEvent calls.
    std::unique_ptr<QMimeData> data(VelmarTerminal::makePaneMimeData(*cards.front()->thumbnail()->drag()));
    QDragEnterEvent enter(QPoint(20, 20), Qt::MoveAction | Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Events go straight to the widget, with no system drag. The enter must be accepted first, as
    // Qt delivers a drop only to a widget that accepted the drag.
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::MoveAction | Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // No pumping happens between the drop and this check, so the swap has to be complete when the
    // drop handler returns.
    EXPECT_EQ(m.terminals->panes()[1].id(), overflow.id());
    // It holds through the next monitor pass and is in organization.json.
    const double passAt = r.main.now() + 3.5;
    // The condition is the virtual time itself: 3.5 seconds in steps of 0.05 is about 70 rounds,
    // well inside the 20-second limit.
    m.advanceUntil([&] { return r.main.now() >= passAt; }, 0.05);
    EXPECT_EQ(m.terminals->panes()[1].id(), overflow.id());
    // A newly made store loads the order from disk, so the check covers what was saved and not the
    // live model's memory.
    const auto saved = VelmarProjects::OrganizationStore().load();
    ASSERT_TRUE(saved);
    const auto order = saved->orderedResourceIDs(*m.overview->project(project.id()));
    // Gives the zero-based place of an id in the saved order; an id that is absent yields the
    // order's length.
    const auto at = [&](const UUID& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_EQ(at(overflow.id()), 1);
    // Places 0 to 5 are the tiles, so 6 or more puts the displaced session among the rail's.
    EXPECT_GE(at(second.id()), 6);

    // A session tile on the overview opens the session alone, on its own text.
    const auto solo = agents.front();
    (void)VelmarRuntime::CommandRunner().run(
        "/usr/bin/tmux",
        {"-u", "-N", "-S", (r.f.socketRoot / project.id().lowercaseString()).string(), "send-keys", "-t",
         "=" + solo.tmuxName() + ":", "-l", "marker-from-the-agent"},
        {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
    // The card stands alone, outside the page, but shares the workspace, so a click on its tile
    // reaches the same terminals the page shows.
    ProjectOverviewCard card(*m.overview->project(project.id()), *m.workspace, *setup, {});
    auto* tile = card.findChild<QAbstractButton*>(QString::fromStdString("session:" + solo.tmuxName()));
    ASSERT_NE(tile, nullptr);
    tile->click();
    // The size test comes before panes()[0] is read, and an unfinished switch is ruled out so the
    // old six panes cannot satisfy the wait.
    ASSERT_TRUE(m.advanceUntil([&] {
        return m.terminals->soloSession() && m.terminals->soloSession()->id() == solo.id() && !m.terminals->switching() &&
               m.terminals->panes().size() == 1 && m.terminals->panes()[0].terminal->attached();
    }));
    page->rebuildNow();
    processEvents();
    ASSERT_EQ(page->paneFrames().size(), 1u);
    const auto& controller = *m.terminals->panes()[0].terminal;
    // The marker was typed with send-keys into this one tmux session, so finding it shows that the
    // solo pane displays the chosen session and not one of the other seven.
    ASSERT_TRUE(m.advanceUntil([&] { return screenText(controller).find("marker-from-the-agent") != std::string::npos; }))
        << screenText(controller);
    const QImage picture = page->grab().toImage();
    std::set<QRgb> colours;
    // Every seventh pixel in both directions is enough: at 1400 by 900 that is 200 by 129 samples.
    // An evenly filled page would give a single colour.
    for (int y = 0; y < picture.height(); y += 7)
        for (int x = 0; x < picture.width(); x += 7) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 3u) << "the page shows the pane, not a blank";
}

TEST(PagesOnRealTmux, TheGitFooterReadsARealRepository) {
    application();
    PagesWorld w;
    const auto repo = w.f.projectRoot;
    // ASSERT_TRUE returns from the lambda, not from the test: a failed command marks the test as
    // failed while the lines after the call still run.
    auto git = [&](std::vector<std::string> args) {
        // The -C option belongs to git itself, so it has to stand before the subcommand.
        args.insert(args.begin(), {"-C", repo.string()});
        auto env = VelmarRuntime::gitEnvironment();
        // Author and committer come from the environment, so the commit does not depend on a
        // configured git identity.
        env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
        env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
        ASSERT_TRUE(VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(20), 65536));
    };
    git({"init", "-q", "-b", "feature/cards"});
    std::ofstream(repo / "a.txt") << "one\n";
    git({"add", "a.txt"});
    git({"commit", "-q", "-m", "first"});
    // Rewriting a.txt after the commit makes it modified, while new.txt is never added and stays
    // untracked. Each temporary stream closes at the end of its statement, so the contents are on
    // disk before the status is read.
    std::ofstream(repo / "a.txt") << "two\n";
    std::ofstream(repo / "new.txt") << "new\n";
    auto project = VelmarProject(UUID::random(), "Repo", "REP", "3366FF", repo.string(), "claude", 1, {}, {});
    w.load({project});
    // The card is built after the status has arrived, so its first rebuild already has a branch
    // and changes to show.
    ASSERT_TRUE(w.models->pump([&] { return w.models->overview->gitStatuses().contains(project.id()); }));
    ProjectOverviewCard card(project, w.workspace(), *w.setup, {});
    card.rebuildNow();
    auto* summary = card.findChild<QAbstractButton*>("gitSummary");
    ASSERT_NE(summary, nullptr);
    bool branch = false;
    // The branch may sit in any of the footer's labels, so the results are gathered over all of
    // them.
    for (auto* label : summary->findChildren<QLabel*>()) branch |= label->text().contains("feature/cards");
    EXPECT_TRUE(branch);
    // The panel: one modified and one untracked item, the status spelt out.
    auto* panel = summary->findChild<QWidget*>("projectGitSummary");
    ASSERT_NE(panel, nullptr);
    // One label per item: a.txt and new.txt make two.
    EXPECT_EQ(panel->findChild<QWidget*>("gitTree")->findChildren<QLabel*>().size(), 2);
    EXPECT_TRUE(panel->accessibleName().startsWith(QString::fromUtf8("Git \u00B7 feature/cards")));
    // Clicking the footer leads to the git tab; both checks follow without pumping, so the
    // selection must change within the click.
    summary->click();
    EXPECT_EQ(w.workspace().terminals().selectedTab(), VelmarTerminal::TerminalWorkspaceTab::git);
    EXPECT_TRUE(w.workspace().terminals().gitTabAvailable());
}
