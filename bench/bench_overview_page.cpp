// The overview page drawn offscreen with 50 projects of 8 live sessions
// each, one frame of the page's window after the first (warm), against a
// frame of an empty window of the same size in the same run; the same
// projects in workspaces mode (10 named workspaces of 5 projects each)
// beside projects mode, frames taking turns; one rail thumbnail (a 320 ×
// 180 picture of an attached pane over real tmux) against the same empty
// frame; and, with 2,000 projects of 3 live sessions and 2 dormant personas
// each, the page's work for one project's change of its live sessions until
// the event loop is idle again, beside a one-frame budget of 16.7 ms; and
// the page made for 2,000 projects of five dormant personas each, turn by
// turn of the event loop until every card is there, in projects mode and in
// workspaces mode (half of them in the global workspace, the rest in ten
// named ones): the longest turn beside the same budget, and how soon the
// first cards are on screen; one change that every card reads (a language
// switch, a workspace created, renamed or deleted, a project moved into a
// workspace) in that overview, turn by turn until every card shows it; and
// an arrow key in that overview.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QPainter>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "WorkspaceBenchModels.h"
#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarProjects/OrganizationStore.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Shell/MainWindowPages.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Overview/views/WorkspaceOrganizationViews.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// The application's models over the store's file, panes on Qt hosts.
struct World : VelmarixBench::WorkspaceModels {
    // Panes are built as Qt terminals whose runtime looks for tmux sockets under the world's own
    // home folder. Only RailThumbnailGrab starts a tmux server there; for the other benchmarks the
    // sessions are plain data.
    World() {
        VelmarixBench::application("bench_overview_page");
        build([this](VelmarTerminal::TerminalWorkspaceController::Dependencies& t) {
            t.makeTerminal = [this] {
                VelmarTerminal::TerminalSessionController::Dependencies p;
                p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(
                    std::make_shared<VelmarRuntime::TmuxProjectSessions>(home.root / "sockets", home.control(),
                                                                         home.adapters()));
                p.main = &main;
                return Velmarix::makeQtTerminal(std::move(p));
            };
        });
    }
};

// The default id is worked out anew at each call, so sessions made in a loop each get their own.
AgentSession session(std::int64_t number, const std::string& tmux = "/usr/bin/tmux", UUID id = UUID::random()) {
    return AgentSession(number, tmux, "/bin/sh", "/bin/sh", id, std::nullopt, std::string("claude"), std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
}

// Turns of the loop until the page has made every card; false when it
// did not within the count.
bool filled(Velmarix::OverviewPage* page, std::vector<double>* turns = nullptr) {
    for (int turn = 0; turn < 100000; ++turn) {
        // Asked before each turn, so a page that is already full costs no turn and adds nothing to
        // turns.
        if (!page->filling()) return true;
        const auto begin = Clock::now();
        QApplication::processEvents();
        // One entry a turn, in order, holding only the time spent in the event loop.
        if (turns) turns->push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    return !page->filling();
}

double frame(QWidget& window) {
    // The image is allocated outside the timed stretch; only drawing the window and its children
    // into it counts.
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    const auto begin = Clock::now();
    window.render(&image);
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

void OverviewOf50ProjectsFrame(benchmark::State& state) {
    World world;
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 50; ++i) {
        std::vector<AgentSession> sessions;
        for (int s = 1; s <= 8; ++s) sessions.push_back(session(s));
        projects.emplace_back(UUID::random(), "Project " + std::to_string(i), "P" + std::to_string(i), "3366FF",
                              (world.home.root / "p").string(), "claude", 9, sessions, std::vector<VelmarCore::Persona>{});
    }
    world.load(projects, true);
    // The context is built from the world's models, so the world is declared first and ends after
    // the window.
    Velmarix::MainWindowPageContext context{*world.workspace, *world.setup, {}, {}, {}, {}};
    QWidget window;
    window.resize(1440, 900);
    auto* page = Velmarix::makeOverviewPage(context, &window);
    page->resize(window.size());
    window.show();
    QApplication::processEvents();
    // Cards are made over several turns of the loop; a frame taken earlier could draw a page with
    // cards missing.
    if (auto* overview = dynamic_cast<Velmarix::OverviewPage*>(page); !overview || !filled(overview))
        return state.SkipWithError("the page did not fill");
    QWidget empty;
    empty.resize(window.size());
    empty.show();
    QApplication::processEvents();
    // The first frame also pays for glyphs, styles and other things kept for the next, so one of
    // each is drawn untimed.
    frame(window);  // warm
    frame(empty);
    double pageTime = 0, emptyTime = 0;
    for (auto _ : state) {
        // The two frames take turns, so a slow spell of the machine falls on both. The time that
        // the benchmark itself reports covers the pair; the counters tell them apart.
        pageTime += frame(window);
        emptyTime += frame(empty);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["page_ms"] = pageTime / n;
    state.counters["empty_window_ms"] = emptyTime / n;
    state.counters["ratio"] = emptyTime > 0 ? pageTime / emptyTime : 0;
}
BENCHMARK(OverviewOf50ProjectsFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// Each call makes new ids, so two worlds get projects of the same shape without sharing any id.
std::vector<VelmarProject> fiftyProjects(const World& world) {
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 50; ++i) {
        std::vector<AgentSession> sessions;
        for (int s = 1; s <= 8; ++s) sessions.push_back(session(s));
        projects.emplace_back(UUID::random(), "Project " + std::to_string(i), "P" + std::to_string(i), "3366FF",
                              (world.home.root / "p").string(), "claude", 9, sessions, std::vector<VelmarCore::Persona>{});
    }
    return projects;
}

// One world's page in its own window.
struct ShownPage {
    // Declared before the window, and so destroyed after it: the page is the window's child and
    // may read its context until it ends.
    Velmarix::MainWindowPageContext context;
    QWidget window;
    // Owned by the window. Null when the page made is of another type, which callers test before
    // they use it.
    Velmarix::OverviewPage* page = nullptr;
    // `fill`: until every card is made.
    explicit ShownPage(World& world, bool fill = true) : context{*world.workspace, *world.setup, {}, {}, {}, {}} {
        window.resize(1440, 900);
        auto* made = Velmarix::makeOverviewPage(context, &window);
        made->resize(window.size());
        page = dynamic_cast<Velmarix::OverviewPage*>(made);
        window.show();
        // One turn shows and paints the window, even when fill is false and the rest is left to
        // the caller.
        QApplication::processEvents();
        if (fill && page) filled(page);
    }
};

void WorkspacesModeFrame(benchmark::State& state) {
    // Two worlds, because the mode belongs to a world's organization and both pages are on screen
    // at once.
    World grouped, plain;
    grouped.load(fiftyProjects(grouped), true);
    plain.load(fiftyProjects(plain), true);
    auto& organization = *grouped.organization;
    const auto& projects = grouped.overview->projects();
    for (int w = 0; w < 10; ++w) {
        const auto id = organization.createWorkspace("Team " + std::to_string(w));
        if (!id) return state.SkipWithError("no workspace");
        // Team w takes five projects in a row: team 0 gets 0 to 4 and team 9 gets 45 to 49, so
        // none of the 50 is left over.
        for (int p = 0; p < 5; ++p) organization.assign(projects[static_cast<std::size_t>(w * 5 + p)].id(), *id);
    }
    organization.setAllWorkspacesVisible(true);
    organization.setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
    grouped.main.runPending();
    ShownPage workspaces(grouped), grid(plain);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    auto* page = workspaces.page;
    // The comparison goes through std::string so that the text is compared even if state returns a
    // bare pointer. At least ten areas are asked for, one for each team.
    if (!page || std::string(page->state()) != "workspaces" || page->areas().size() < 10)
        return state.SkipWithError("the page does not show the workspaces");
    state.counters["areas"] = static_cast<double>(page->areas().size());
    frame(workspaces.window);  // warm
    frame(grid.window);
    double workspacesTime = 0, gridTime = 0;
    for (auto _ : state) {
        workspacesTime += frame(workspaces.window);
        gridTime += frame(grid.window);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["workspaces_ms"] = workspacesTime / n;
    state.counters["projects_mode_ms"] = gridTime / n;
    state.counters["ratio"] = gridTime > 0 ? workspacesTime / gridTime : 0;
}
BENCHMARK(WorkspacesModeFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// Nearest rank on a sorted copy. For 40 values and p = 0.99 the index is 0.99 × 39 + 0.5 = 39.11,
// cut to 39, the largest value. For two values the median is index 1, the larger; for four it is
// index 2, the third.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Projects of five dormant personas each, no sessions.
std::vector<VelmarProject> dormantProjects(World& world, int count) {
    std::vector<VelmarProject> projects;
    for (int p = 0; p < count; ++p) {
        const std::string n = std::to_string(p);
        std::vector<VelmarCore::Persona> personas;
        for (int k = 0; k < 5; ++k)
            personas.emplace_back("Persona " + std::to_string(k) + " " + n,
                                  k % 2 ? VelmarCore::PersonaTheme::tester : VelmarCore::PersonaTheme::coder, "claude",
                                  std::nullopt);
        projects.emplace_back(UUID::random(), "Küche Projekt " + n, "K" + n, "3366FF",
                              (world.home.root / ("kueche-" + n)).string(), "claude", 1, std::vector<AgentSession>{},
                              std::move(personas));
    }
    return projects;
}

void PageFillsFor2000Projects(benchmark::State& state) {
    World world;
    const auto projects = dormantProjects(world, 2000);
    world.load(projects, true);
    if (state.range(0) == 1) {
        // Workspaces mode: half the projects in the global workspace, the
        // rest in ten named ones.
        auto& organization = *world.organization;
        // Team 0 takes projects 1000 to 1099 and team 9 takes 1900 to 1999. Projects 0 to 999 are
        // assigned to no team and so stay in the global workspace.
        for (int w = 0; w < 10; ++w) {
            const auto id = organization.createWorkspace("Team " + std::to_string(w));
            if (!id) return state.SkipWithError("no workspace");
            for (int p = 1000 + w * 100; p < 1100 + w * 100; ++p)
                organization.assign(projects[static_cast<std::size_t>(p)].id(), *id);
        }
        organization.setAllWorkspacesVisible(true);
        organization.setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
        world.main.runPending();
    }
    std::vector<double> longest, later, typical, first, whole, turnCounts;
    for (auto _ : state) {
        std::vector<double> turns;
        // The clock starts before the page exists, so building the widgets is part of the first
        // turn.
        const auto begin = Clock::now();
        auto shown = std::make_unique<ShownPage>(world, false);  // made, shown and painted: one turn
        const double firstTurn = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        if (!shown->page || !filled(shown->page, &turns)) {
            // SkipWithError does not leave the loop by itself, hence the break after it.
            state.SkipWithError("the page did not fill");
            break;
        }
        // One more turn for painting the last cards. It counts in the total time but not among the
        // turns.
        QApplication::processEvents();
        const double all = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        state.SetIterationTime(all / 1000);
        // Ten teams and the global workspace make 11 areas.
        if (state.range(0) == 1 && shown->page->areas().size() != 11) {
            state.SkipWithError("the page does not show the workspaces");
            break;
        }
        if (shown->page->cards().size() != projects.size()) {
            state.SkipWithError("a card is missing");
            break;
        }
        // Taken before the first turn joins the list below, so this is the longest turn among
        // those that fill in the cards. An already full page has none and gives 0.
        later.push_back(turns.empty() ? 0 : *std::max_element(turns.begin(), turns.end()));
        typical.push_back(percentile(turns, 0.5));
        // From here on the list holds the first turn as well: it counts for the longest turn and
        // for the number of turns, not for the median taken above.
        turns.push_back(firstTurn);
        longest.push_back(*std::max_element(turns.begin(), turns.end()));
        first.push_back(firstTurn);
        whole.push_back(all);
        turnCounts.push_back(static_cast<double>(turns.size()));
        // The page is taken down outside the measured time, and the turn after it handles events
        // that this leaves behind, so the next iteration does not pay for them.
        shown.reset();
        QApplication::processEvents();
    }
    if (longest.empty()) return;
    state.counters["longest_turn_ms"] = percentile(longest, 0.5);
    state.counters["longest_later_turn_ms"] = percentile(later, 0.5);
    state.counters["p50_turn_ms"] = percentile(typical, 0.5);
    state.counters["first_cards_ms"] = percentile(first, 0.5);
    state.counters["all_cards_ms"] = percentile(whole, 0.5);
    state.counters["turns"] = percentile(turnCounts, 0.5);
    // 1000 / 60 is about 16.7 ms, one frame at 60 Hz.
    state.counters["budget_ms"] = 1000.0 / 60;
}
// Argument: 0 projects mode, 1 workspaces mode.
BENCHMARK(PageFillsFor2000Projects)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void OneProjectsChangeAt2000Projects(benchmark::State& state) {
    World world;
    std::vector<VelmarProject> projects;
    for (int p = 0; p < 2000; ++p) {
        const std::string n = std::to_string(p);
        std::vector<AgentSession> running;
        // Sessions as data only: no tmux server is started behind these names.
        for (int s = 1; s <= 3; ++s) running.push_back(session(s));
        std::vector<VelmarCore::Persona> personas{
            VelmarCore::Persona("Reviewer " + n, VelmarCore::PersonaTheme::tester, "claude", std::nullopt),
            VelmarCore::Persona("Writer " + n, VelmarCore::PersonaTheme::coder, "claude", std::nullopt)};
        projects.emplace_back(UUID::random(), "Küche Projekt " + n, "K" + n, "3366FF",
                              (world.home.root / ("kueche-" + n)).string(), "claude", 4, std::move(running),
                              std::move(personas));
    }
    world.load(projects, true);
    ShownPage shown(world);
    if (!shown.page || shown.page->filling()) return state.SkipWithError("the page did not fill");
    // Leaves time for work still queued after the fill, which would otherwise land in the first
    // iteration.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    auto* page = shown.page;
    const auto& changing = world.overview->projects()[1000];
    auto* card = page ? page->card(changing.id()) : nullptr;
    if (!card) return state.SkipWithError("no card for the project");
    std::set<std::string> all;
    for (const auto& s : changing.sessions) all.insert(s.tmuxName());
    // One of three sessions left active. Switching between this set and the full one makes each
    // iteration differ from the one before, since a repeat of the same set might cause no rebuild.
    const std::set<std::string> fewer{changing.sessions[0].tmuxName()};
    std::vector<double> times;
    bool toggle = false;
    int rebuilt = 0;
    for (auto _ : state) {
        const int before = card->rebuildCount();
        toggle = !toggle;
        const auto begin = Clock::now();
        world.overview->replaceActive({{changing.id(), toggle ? fewer : all}});
        world.main.runPending();
        // The rebuild may come in a later turn, so the loop is turned until the card's count
        // moves. The bound of 1000 ends the wait when it does not; the iteration then adds nothing
        // to rebuilt.
        for (int turn = 0; turn < 1000 && card->rebuildCount() == before; ++turn) QApplication::processEvents();
        // The paint and whatever else the change left for the loop.
        QApplication::processEvents();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        state.SetIterationTime(ms / 1000);
        times.push_back(ms);
        // One rebuild for each change makes this 40 after 40 iterations; a higher total means that
        // some change rebuilt the card more than once.
        rebuilt += card->rebuildCount() - before;
    }
    int cardsRebuilt = 0;
    // Adds 0 or 1 for each card, over the whole page, so rebuilding that spills over to other
    // cards shows up here.
    for (auto* c : page->cards()) cardsRebuilt += c->rebuildCount() > 1;
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["budget_ms"] = 1000.0 / 60;
    state.counters["card_rebuilds"] = rebuilt;
    state.counters["cards_rebuilt_more_than_once"] = cardsRebuilt;
}
BENCHMARK(OneProjectsChangeAt2000Projects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// One change that every card, or the page around them, reads, with 2,000
// projects of five dormant personas each, measured turn by turn of the
// event loop: the longest turn beside a 50 ms budget, the time until every
// card in view shows its new state, and until every card does. Cases: 0 a
// language switch (projects mode); in workspaces mode (half the projects in
// the global workspace, the rest in ten named ones), 1 a workspace created,
// 2 one renamed, 3 one of 20 projects deleted, 4 one project moved into a
// workspace.
void OneChangeEveryCardReadsAt2000Projects(benchmark::State& state) {
    World world;
    const auto projects = dormantProjects(world, 2000);
    world.load(projects, true);
    auto& organization = *world.organization;
    const auto mode = state.range(0);
    std::vector<UUID> teams;
    const auto fillTeam = [&](const UUID& team, int first) {
        for (int p = first; p < first + 100; ++p) organization.assign(projects[static_cast<std::size_t>(p)].id(), team);
    };
    if (mode > 0) {
        for (int w = 0; w < 10; ++w) {
            const auto id = organization.createWorkspace("Team " + std::to_string(w));
            if (!id) return state.SkipWithError("no workspace");
            teams.push_back(*id);
            // Team 0 holds projects 1000 to 1099, which the renaming case relies on; projects 0 to
            // 999 stay in the global workspace for the deletion and the move.
            fillTeam(*id, 1000 + w * 100);
        }
        organization.setAllWorkspacesVisible(true);
        organization.setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
        world.main.runPending();
    }
    ShownPage shown(world);
    auto* page = shown.page;
    if (!page || page->filling()) return state.SkipWithError("the page did not fill");
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    auto& setup = *world.setup;
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    // The part of a card that shows the change.
    const auto label = [](Velmarix::ProjectOverviewCard* card) {
        auto* l = card->findChild<QLabel*>("workspaceLabel");
        // An empty text for a missing label fails the endsWith tests below, so such a card counts
        // as not yet done.
        return l ? l->text() : QString();
    };
    // A widget's visible region is empty when it is hidden or scrolled out of its viewport, so
    // this tells which cards a user could see.
    const auto inView = [](QWidget* w) { return !w->visibleRegion().isEmpty(); };
    const UUID global = VelmarCore::NamedWorkspace::globalID;
    std::vector<double> longest, viewTimes, allTimes;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // What the change is, and whether a card shows it.
        std::function<void()> change;
        // The defaults accept everything. A case replaces only the tests it needs: a created
        // workspace, for one, sets no test for the cards and is looked for on the page.
        std::function<bool(Velmarix::ProjectOverviewCard*)> fresh = [](auto*) { return true; };
        std::function<bool()> pageDone = [] { return true; };
        std::set<UUID> watched;  // the cards the change is about; all when empty
        // Lives for the whole iteration, because change and pageDone hold it by reference and run
        // after the switch has ended.
        UUID subject;
        switch (mode) {
            case 0: {
                // Odd rounds ask for German and even ones for English, so no two rounds in a row
                // ask for the same.
                const auto language = round % 2 ? VelmarOnboarding::AppLanguage::german : VelmarOnboarding::AppLanguage::english;
                // The language is copied into the lambda, since the variable ends with the case
                // block, before change is called.
                change = [&, language] { setup.setLanguage(language); };
                fresh = [&](Velmarix::ProjectOverviewCard* card) {
                    auto* files = card->findChild<QWidget*>("tool:files");
                    // Compared with the text of the current language at the time of the check, so
                    // a card still showing the other language fails.
                    return files && files->accessibleName() == text(setup.text("overview.tool.files"));
                };
                break;
            }
            case 1: {
                const std::string name = "New " + std::to_string(round);
                change = [&, name] {
                    if (auto id = organization.createWorkspace(name)) subject = *id;
                };
                // The new id is known only once change has run, so the area is looked up through
                // subject at each check.
                pageDone = [&] { return page->area(subject) != nullptr; };
                break;
            }
            case 2: {
                subject = teams[0];
                const std::string name = "Renamed " + std::to_string(round);
                change = [&, name] { organization.renameWorkspace(subject, name); };
                for (int p = 1000; p < 1100; ++p) watched.insert(projects[static_cast<std::size_t>(p)].id());
                // Tested by its end, so any text before the name in the label does not matter. The
                // round number in the name tells this renaming from the one before.
                fresh = [&, name](Velmarix::ProjectOverviewCard* card) { return label(card).endsWith(text(name)); };
                break;
            }
            case 3: {
                // A workspace of 20 projects made (not measured), then deleted.
                const auto id = organization.createWorkspace("Doomed " + std::to_string(round));
                if (!id) return state.SkipWithError("no workspace");
                subject = *id;
                // These come from the global half, and deleting the workspace is expected to send
                // them back there, so each round can use the same 20.
                for (int p = 0; p < 20; ++p) {
                    organization.assign(projects[static_cast<std::size_t>(p)].id(), subject);
                    watched.insert(projects[static_cast<std::size_t>(p)].id());
                }
                // The page must show the new workspace in full before the clock starts; otherwise
                // the time of making it would count as part of the deletion.
                world.main.runPending();
                // The page rebuilds on the next turn, and may fill in the cards after.
                for (int i = 0; i < 5; ++i) QApplication::processEvents();
                if (!filled(page)) return state.SkipWithError("the page did not fill");
                for (int i = 0; i < 20; ++i) QApplication::processEvents();
                change = [&] {
                    auto copy = organization.value();
                    copy.deleteWorkspace(subject);
                    organization.commit(std::move(copy));
                };
                fresh = [&](Velmarix::ProjectOverviewCard* card) {
                    auto* area = page->area(global);
                    if (!area || !area->isAncestorOf(card)) return false;
                    // Looks up the global workspace's name in the current value, as the label must
                    // end with it.
                    for (const auto& named : organization.value().workspaces)
                        if (named.isGlobal()) return label(card).endsWith(text(named.name));
                    return false;
                };
                pageDone = [&] { return page->area(subject) == nullptr; };
                break;
            }
            default: {
                // The first project, at the top of the global workspace, into
                // the first team and back.
                const UUID moved = projects[0].id();
                // Round 1 moves the project into the first team, round 2 back, and so on, so four
                // iterations make two moves each way.
                const UUID target = round % 2 ? teams[0] : global;
                watched.insert(moved);
                change = [&, moved, target] {
                    auto copy = organization.value();
                    copy.assign(moved, target);
                    organization.commit(std::move(copy));
                };
                fresh = [&, target](Velmarix::ProjectOverviewCard* card) {
                    auto* area = page->area(target);
                    return area && area->isAncestorOf(card);
                };
                break;
            }
        }
        // The page itself comes first, then each card that matters: none may have a rebuild
        // pending, and each must pass fresh. With onlyInView, cards out of sight are passed over.
        const auto settled = [&](bool onlyInView) {
            if (page->filling() || !pageDone()) return false;
            for (auto* card : page->cards()) {
                if (!watched.empty() && !watched.contains(card->project().id())) continue;
                if (onlyInView && !inView(card)) continue;
                if (card->rebuildPending() || !fresh(card)) return false;
            }
            return true;
        };
        std::vector<double> turns;
        double elapsed = 0, inViewAt = -1, allAt = -1;
        auto begin = Clock::now();
        change();
        world.main.runPending();
        // The change and the main executor's work form the first turn, since they hold up the
        // event loop just as a slow turn would.
        turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        elapsed = turns.back();
        // The checks walk up to 2000 cards, so they stay outside the time: elapsed adds up the
        // turns alone.
        for (int turn = 0; turn < 20000 && allAt < 0; ++turn) {
            // Asked before the full check. Whatever satisfies all the cards also satisfies those
            // in view, so inViewAt is set whenever allAt is, and is never the later one.
            if (inViewAt < 0 && settled(true)) inViewAt = elapsed;
            if (settled(false)) allAt = elapsed;
            if (allAt >= 0) break;
            begin = Clock::now();
            QApplication::processEvents();
            turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            elapsed += turns.back();
        }
        if (allAt < 0) {
            state.SkipWithError("the cards did not take their new state");
            break;
        }
        state.SetIterationTime(allAt / 1000);
        longest.push_back(*std::max_element(turns.begin(), turns.end()));
        viewTimes.push_back(inViewAt);
        allTimes.push_back(allAt);
        // Untimed turns, so that leftovers of this change do not fall into the next.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    if (longest.empty()) return;
    // The worst turn over all iterations, while the two times below are medians: of four values,
    // the third smallest.
    state.counters["longest_turn_ms"] = *std::max_element(longest.begin(), longest.end());
    state.counters["in_view_ms"] = percentile(viewTimes, 0.5);
    state.counters["all_cards_ms"] = percentile(allTimes, 0.5);
    state.counters["budget_ms"] = 50;
}
// Argument: the case, as above.
BENCHMARK(OneChangeEveryCardReadsAt2000Projects)
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// An arrow key in the overview of 2,000 projects of five dormant personas
// each, the selection moving between two neighbouring cards: the model's
// step alone, and the key until the loop is idle again (the two cards
// painted), beside a one-frame budget.
void ArrowKeyAt2000Projects(benchmark::State& state) {
    World world;
    world.load(dormantProjects(world, 2000), true);
    ShownPage shown(world);
    if (!shown.page || shown.page->filling()) return state.SkipWithError("the page did not fill");
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    shown.page->reportFrames();
    auto& workspace = *world.workspace;
    const auto first = world.overview->projects()[0].id();
    // The keys move the selection, not the search field's cursor.
    shown.page->searchField()->clearFocus();
    // The focus is cleared twice, on the widget and here in the model, which keeps its own note of
    // it.
    workspace.setProjectSearchFocused(false);
    // A fixed start on the first card, so that the right arrow has a neighbour to move to.
    workspace.setOverviewSelection(Velmarix::OverviewSelection::project(first));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    constexpr std::uint16_t leftArrow = 123, rightArrow = 124;
    std::vector<double> model, whole;
    // Right and left alternate, so the selection goes back and forth between the same two cards
    // and does not run into an end of the list.
    bool right = true;
    for (auto _ : state) {
        const auto key = Velmarix::WorkspaceKeyEvent::keyDown(right ? rightArrow : leftArrow);
        right = !right;
        // Kept to see that the key moved something; without a move the times would describe no
        // work.
        const auto before = workspace.overviewSelection();
        const auto begin = Clock::now();
        // Two times share this start: up to stepped it is the model's work alone, up to end the
        // painting as well.
        const bool taken = workspace.handleOverviewKey(key, world.setup.get());
        const auto stepped = Clock::now();
        QApplication::processEvents();
        const auto end = Clock::now();
        if (!taken || workspace.overviewSelection() == before) {
            state.SkipWithError(taken ? "the key did not move the selection" : "the key was not taken");
            break;
        }
        model.push_back(std::chrono::duration<double, std::milli>(stepped - begin).count());
        whole.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        state.SetIterationTime(whole.back() / 1000);
    }
    if (whole.empty()) return;
    state.counters["step_p50_ms"] = percentile(model, 0.5);
    state.counters["key_p50_ms"] = percentile(whole, 0.5);
    state.counters["key_p99_ms"] = percentile(whole, 0.99);
    state.counters["budget_ms"] = 1000.0 / 60;
}
BENCHMARK(ArrowKeyAt2000Projects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void RailThumbnailGrab(benchmark::State& state) {
    World world;
    const UUID id = UUID::random();
    auto project = VelmarProject(UUID::random(), "Rail", "RAI", "3366FF", (world.home.root).string(), "claude", 2,
                                 {session(1, "/usr/bin/tmux", id)}, {});
    // The path lies in the sockets folder that the world's runtime was given, under the project's
    // id, so the pane can find this server.
    const auto socket = world.home.root / "sockets" / project.id().lowercaseString();
    // A session with a screen full of text to picture.
    auto started = VelmarRuntime::CommandRunner().run(
        "/usr/bin/tmux",
        {"-u", "-f", "/dev/null", "-S", socket.string(), "new-session", "-d", "-s", project.sessions[0].tmuxName(), "-x",
         "120", "-y", "40", "/bin/sh", "-c", "seq 1 3000; exec sleep 600"},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", world.home.root.string()}, {"TERM", "xterm-256color"}}, std::chrono::seconds(5),
        65536);
    if (!started) {
        state.SkipWithError("tmux did not start");
        return;
    }
    world.load({project}, true);
    world.workspace->openProject(*world.overview->project(project.id()));
    const auto until = Clock::now() + std::chrono::seconds(20);
    auto attached = [&] {
        const auto panes = world.terminals->panes();
        // The size is tested first, because panes[0] needs an element to be there.
        return panes.size() == 1 && panes[0].terminal->attached();
    };
    double clock = 0;
    const auto start = Clock::now();
    while (!attached() && Clock::now() < until) {
        world.main.runPending();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // Moves the manual clock by the real time since the last turn, so the models' timers fall
        // due at real speed while the pane attaches.
        world.main.advance(elapsed - clock);
        clock = elapsed;
    }
    if (!attached()) {
        state.SkipWithError("the pane did not attach");
        return;
    }
    const auto pane = world.terminals->panes()[0];
    QWidget empty;
    empty.resize(1440, 900);
    empty.show();
    QApplication::processEvents();
    (void)VelmarTerminal::thumbnail(*pane.terminal);  // warm
    double grabTime = 0, emptyTime = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        auto picture = VelmarTerminal::thumbnail(*pane.terminal);
        grabTime += std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        if (!picture) {
            state.SkipWithError("no thumbnail");
            // A break rather than a return, so that the panes are still closed below.
            break;
        }
        emptyTime += frame(empty);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["thumbnail_ms"] = grabTime / n;
    state.counters["empty_window_ms"] = emptyTime / n;
    state.counters["ratio"] = emptyTime > 0 ? grabTime / emptyTime : 0;
    world.terminals->closeAll();
    // At most 200 turns of 10 ms, so about 2 s of real time and 4 s on the manual clock, for the
    // clients to go. Their closing is driven by the event loop, which has to run while the world
    // still exists.
    for (int i = 0; i < 200 && !world.terminals->clients().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        world.main.advance(0.02);
        QApplication::processEvents();
    }
}
BENCHMARK(RailThumbnailGrab)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// The worlds here are local to their benchmarks, so none is left for main to take down.
BENCHMARK_MAIN();
