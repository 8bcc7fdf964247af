// The overflow rail of a project tab with 46 sessions over real tmux, every
// pane attached with a screen full of text: 6 tiled, 40 on the rail, whose
// 747-point list shows about six cards. Measured: the cards made and the
// pictures taken when the rail is shown, the pictures and the main thread's
// time in each following 3-s period (the cards' clock is a manual one, the
// pictures are real), one picture of an attached pane, and beside it the
// same pane pictured whole at its full size and then shrunk, as the
// pictures were taken before; peak memory above what was resident before.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WorkspaceBenchModels.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Overview/views/ProjectOverflowRail.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

#include "PeakMemory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

constexpr int sessionCount = 46;

double millisecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

AgentSession session(std::int64_t number) {
    return AgentSession(number, "/usr/bin/tmux", "/bin/sh", "/bin/sh", UUID::random(), std::nullopt, std::string("claude"),
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt);
}

// The application's models with panes on Qt hosts, one project of 46
// sessions each running in its own tmux session, all attached.
struct RailWorld : VelmarixBench::WorkspaceModels {
    std::optional<VelmarProject> project;
    // Empty when the world is usable. Each benchmark tests it before touching project, which stays
    // unset when tmux fails to start.
    std::string error;

    RailWorld() {
        VelmarixBench::application("bench_overflow_rail");
        build([this](VelmarTerminal::TerminalWorkspaceController::Dependencies& t) {
            // Each pane gets its own runtime, but all of them look for tmux sockets in the same
            // folder, the one the loop below starts its server in. The lambda holds this, so the
            // world must stay where it is while panes are made.
            t.makeTerminal = [this] {
                VelmarTerminal::TerminalSessionController::Dependencies p;
                p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(
                    std::make_shared<VelmarRuntime::TmuxProjectSessions>(home.root / "sockets", home.control(),
                                                                         home.adapters()));
                p.main = &main;
                return Velmarix::makeQtTerminal(std::move(p));
            };
        });
        std::vector<AgentSession> sessions;
        for (int i = 1; i <= sessionCount; ++i) sessions.push_back(session(i));
        // Sessions are numbered 1 to 46, and the project is handed 47, one past the last number in
        // use.
        VelmarProject made(UUID::random(), "Rail", "RAI", "3366FF", home.root.string(), "claude", sessionCount + 1,
                           sessions, {});
        const auto socket = home.root / "sockets" / made.id().lowercaseString();
        // The sessions run before the models load, so the panes find something to attach to. All
        // 46 share the project's socket and so one tmux server. The final sleep keeps a pane alive
        // for 600 s after seq has written its 3000 rows; without it the shell would end and tmux
        // would close the session.
        for (const auto& s : made.sessions) {
            // A screen full of text to picture.
            auto started = VelmarRuntime::CommandRunner().run(
                "/usr/bin/tmux",
                {"-u", "-f", "/dev/null", "-S", socket.string(), "new-session", "-d", "-s", s.tmuxName(), "-x", "120", "-y",
                 "40", "/bin/sh", "-c",
                 "seq -f 'row %g of the agent, the quick brown fox jumps over the lazy dog again and again' 1 3000; "
                 "exec sleep 600"},
                {{"PATH", "/usr/bin:/bin"}, {"HOME", home.root.string()}, {"TERM", "xterm-256color"}},
                std::chrono::seconds(5), 65536);
            if (!started) {
                error = "tmux did not start";
                return;
            }
        }
        load({made}, true);
        project = *overview->project(made.id());
        workspace->openProject(*project);
        auto attached = [&] {
            const auto& clients = terminals->clients();
            // The count is tested first, because all_of is true for an empty list and the wait
            // would end before any client exists.
            if (clients.size() != std::size_t(sessionCount) || terminals->switching()) return false;
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& entry) { return entry.second.terminal->attached(); });
        };
        const auto until = Clock::now() + std::chrono::seconds(90);
        const auto start = Clock::now();
        double clock = 0;
        while (!attached() && Clock::now() < until) {
            main.runPending();
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // The models run on a manual clock, which is moved here by the real time since the
            // last turn: at 0.010 s and then 0.013 s it advances by 0.003 s. Without this their
            // timers would not fall due while the panes attach.
            main.advance(elapsed - clock);
            clock = elapsed;
        }
        if (!attached()) error = "the panes did not attach";
        else if (terminals->overflowPanes().size() != std::size_t(sessionCount - 6)) error = "no 40 overflow panes";
        // The attach clients draw their screens.
        const auto settle = Clock::now() + std::chrono::milliseconds(1500);
        // Skipped after an error, when no benchmark will take a picture. The manual clock stands
        // still here; only pending work and Qt events run.
        while (error.empty() && Clock::now() < settle) {
            main.runPending();
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Closing goes on in the event loop, so it is driven until the clients are gone, for at most
    // 500 turns: about 5 s of real time and 500 × 0.02 = 10 s on the manual clock.
    ~RailWorld() {
        terminals->closeAll();
        for (int i = 0; i < 500 && !terminals->clients().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            main.advance(0.02);
            QApplication::processEvents();
        }
    }
};

RailWorld* made = nullptr;  // closed by main

// Built at first use and shared by the benchmarks, so the 46 panes are started and attached once a
// run.
RailWorld& world() {
    if (!made) made = new RailWorld;
    return *made;
}

// The rail in a window as tall as a project tab's, its cards on a manual clock.
struct ShownRail {
    VelmarPlatform::ManualExecutor clock;
    QWidget window;
    Velmarix::ProjectOverflowRail* rail = nullptr;

    explicit ShownRail(RailWorld& w) {
        // Set before the rail is made, so no card is built without the manual clock.
        Velmarix::ProjectOverflowCard::executor() = &clock;
        window.resize(144, 900);
        rail = new Velmarix::ProjectOverflowRail(*w.project, *w.terminals, *w.setup, {}, {}, &window);
        rail->resize(window.size());
    }
    ~ShownRail() {
        // The rail is deleted by hand, before the clock it runs on is withdrawn. Deleting a child
        // also takes it off its parent's list, so the window does not delete it again.
        delete rail;
        Velmarix::ProjectOverflowCard::executor() = nullptr;
    }
    std::size_t captures() const {
        std::size_t n = 0;
        for (auto* card : rail->cards()) n += card->captures();
        return n;
    }
    std::size_t inView() const {
        auto* viewport = rail->findChild<QScrollArea*>()->viewport();
        std::size_t n = 0;
        // A card counts as soon as any part of it lies in the viewport, so one cut off at the edge
        // is included.
        for (auto* card : rail->cards())
            if (QRect(card->mapTo(viewport, QPoint(0, 0)), card->size()).intersects(viewport->rect())) ++n;
        return n;
    }
};

// Shown, then one 3-s period of the cards' clock per iteration.
void RailOf40OverflowSessions(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    ShownRail shown(w);
    double showTime = 0;
    const long showPeak = peakKilobytes([&] {
        const auto begin = Clock::now();
        shown.window.show();
        QApplication::processEvents();
        showTime = millisecondsSince(begin);
    });
    // Read before the manual clock first moves, so the captures are those of showing alone.
    state.counters["cards_made"] = double(shown.rail->cards().size());
    state.counters["cards_in_view"] = double(shown.inView());
    state.counters["captures_at_show"] = double(shown.captures());
    state.counters["show_ms"] = showTime;
    state.counters["show_peak_MB"] = double(showPeak) / 1024.0;
    long peak = 0;
    double periods = 0;
    std::size_t taken = 0;
    for (auto _ : state) {
        const std::size_t before = shown.captures();
        double elapsed = 0;
        peak = std::max(peak, peakKilobytes([&] {
                            const auto begin = Clock::now();
                            // Moves the cards' clock by one whole period at once, so whatever
                            // falls due runs inside the timed stretch and no real 3 s are waited.
                            shown.clock.advance(Velmarix::ProjectOverflowCard::refreshSeconds);
                            elapsed = millisecondsSince(begin);
                        }));
        // Google Benchmark wants seconds here. Manual time leaves out the memory measurement
        // around the work.
        state.SetIterationTime(elapsed / 1000.0);
        periods += elapsed;
        taken += shown.captures() - before;
    }
    const double n = double(state.iterations());
    state.counters["captures_per_3s"] = double(taken) / n;
    state.counters["main_thread_ms_per_3s"] = periods / n;
    // Zero when no picture was taken, instead of a division by zero.
    state.counters["capture_ms"] = taken ? periods / double(taken) : 0;
    state.counters["period_peak_MB"] = double(peak) / 1024.0;
    state.counters["cards_made_after"] = double(shown.rail->cards().size());
}
BENCHMARK(RailOf40OverflowSessions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One picture of an overflow pane, and the former way as the peer.
template <typename Take>
void pictureOfAPane(benchmark::State& state, Take take) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    // The world reports an error unless it has 40 overflow panes, so the list has a first one.
    const auto pane = w.terminals->overflowPanes().front();
    (void)take(*pane.terminal);  // warm
    long peak = 0;
    double total = 0;
    for (auto _ : state) {
        std::optional<QImage> picture;
        double elapsed = 0;
        peak = std::max(peak, peakKilobytes([&] {
                            const auto begin = Clock::now();
                            picture = take(*pane.terminal);
                            elapsed = millisecondsSince(begin);
                        }));
        // Holds both ways to the same result size, so their times can be compared; a missing
        // picture fails here too.
        if (!picture || picture->size() != QSize(320, 180)) return state.SkipWithError("no 320 × 180 picture");
        state.SetIterationTime(elapsed / 1000.0);
        total += elapsed;
    }
    state.counters["capture_ms"] = total / double(state.iterations());
    state.counters["peak_MB"] = double(peak) / 1024.0;
}

void OnePaneThumbnail(benchmark::State& state) {
    pictureOfAPane(state, [](const VelmarTerminal::TerminalSessionController& c) { return VelmarTerminal::thumbnail(c); });
}
BENCHMARK(OnePaneThumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void FullSizeThenScaledPeer(benchmark::State& state) {
    pictureOfAPane(state, [](const VelmarTerminal::TerminalSessionController& c) -> std::optional<QImage> {
        // Another kind of view gives no picture, which the caller reports as an error.
        auto* view = dynamic_cast<VelmarTerminal::ProcessTerminalPaneView*>(c.view());
        if (!view) return std::nullopt;
        auto& widget = view->widget();
        QImage whole(widget.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and render need not cover all of them.
        whole.fill(Qt::transparent);
        widget.render(&whole);
        // The aspect ratio is ignored so that every pane size ends as exactly 320 × 180, which the
        // caller demands.
        return whole.scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    });
}
BENCHMARK(FullSizeThenScaledPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The world closes its panes while main still runs, rather than with the statics. When no
    // benchmark used the world the pointer is still null and the delete does nothing.
    delete made;
    return 0;
}
