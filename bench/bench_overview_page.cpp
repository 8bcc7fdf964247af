// The overview page drawn offscreen with 50 projects of 8 live sessions
// each, one frame of the page's window after the first (warm), against a
// frame of an empty window of the same size in the same run; and one rail
// thumbnail (a 320 × 180 picture of an attached pane over real tmux)
// against the same empty frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

AgentSession session(std::int64_t number, const std::string& tmux = "/usr/bin/tmux", UUID id = UUID::random()) {
    return AgentSession(number, tmux, "/bin/sh", "/bin/sh", id, std::nullopt, std::string("claude"), std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
}

double frame(QWidget& window) {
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
    Velmarix::MainWindowPageContext context{*world.workspace, *world.setup, {}, {}, {}, {}};
    QWidget window;
    window.resize(1440, 900);
    auto* page = Velmarix::makeOverviewPage(context, &window);
    page->resize(window.size());
    window.show();
    QApplication::processEvents();
    QWidget empty;
    empty.resize(window.size());
    empty.show();
    QApplication::processEvents();
    frame(window);  // warm
    frame(empty);
    double pageTime = 0, emptyTime = 0;
    for (auto _ : state) {
        pageTime += frame(window);
        emptyTime += frame(empty);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["page_ms"] = pageTime / n;
    state.counters["empty_window_ms"] = emptyTime / n;
    state.counters["ratio"] = emptyTime > 0 ? pageTime / emptyTime : 0;
}
BENCHMARK(OverviewOf50ProjectsFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

void RailThumbnailGrab(benchmark::State& state) {
    World world;
    const UUID id = UUID::random();
    auto project = VelmarProject(UUID::random(), "Rail", "RAI", "3366FF", (world.home.root).string(), "claude", 2,
                                 {session(1, "/usr/bin/tmux", id)}, {});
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
        return panes.size() == 1 && panes[0].terminal->attached();
    };
    double clock = 0;
    const auto start = Clock::now();
    while (!attached() && Clock::now() < until) {
        world.main.runPending();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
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
            break;
        }
        emptyTime += frame(empty);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["thumbnail_ms"] = grabTime / n;
    state.counters["empty_window_ms"] = emptyTime / n;
    state.counters["ratio"] = emptyTime > 0 ? grabTime / emptyTime : 0;
    world.terminals->closeAll();
    for (int i = 0; i < 200 && !world.terminals->clients().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        world.main.advance(0.02);
        QApplication::processEvents();
    }
}
BENCHMARK(RailThumbnailGrab)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
