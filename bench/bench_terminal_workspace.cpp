// The terminal workspace on real tmux: opening a project tab of nine live
// agents until the six tiled panes show their first frame, against nine plain
// `tmux attach-session` clients of the same sessions on the same kind of
// headless terminal until six of them show theirs; and a tab switch (to the
// overview and back, focus settled) against one plain client's first frame.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../src/VelmarTerminal/tests/HeadlessPane.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"

#include "ScratchFolder.h"

using namespace VelmarTerminal;
using namespace VelmarTerminalTesting;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Owns the scratch folder, the nine sessions and the launcher that starts them. Workspace keeps a
// reference to it through its terminal factory, so an Agents must be declared before the Workspace
// that uses it and outlive it.
struct Agents {
    fs::path root, sockets, control, adapters;
    VelmarCore::VelmarProject project{"Bench", "BE", "336699", "/tmp", "claude"};
    std::unique_ptr<VelmarRuntime::TmuxProjectSessions> launcher;
    bool ready = true;

    // Points the process environment at the scratch folder before the launcher exists. The
    // overwrite flag of 1 matters because each benchmark builds its own Agents in the same
    // process, and the later one has to replace the earlier one's paths.
    Agents() {
        root = makeScratchFolder("velmarix-bench");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        sockets = root / "s";
        control = root / "data/Velmarix/Control";
        adapters = root / "adapters";
        fs::create_directories(sockets);
        // Replace sets exactly mode 0700, whatever the umask left on the new folder.
        fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root / "Runtime/bin");
        fs::create_directories(root / "Runtime/Resources");
        fs::create_symlink("/usr/bin/tmux", root / "Runtime/bin/tmux");
        fs::create_symlink("/lib/terminfo", root / "Runtime/Resources/terminfo");
        writeExecutable(root / "Runtime/bin/velmar-question-bridge", "#!/bin/sh\nexit 0\n");
        // Prints nothing and, through exec, leaves a single sleeping process per session. The
        // sessions end after 600 seconds, so a benchmark has to finish within that time.
        writeExecutable(root / "claude", "#!/bin/sh\nexec sleep 600\n");
        fs::create_directories(root / "project");
        // Has to come before the loop below: assigning a fresh project afterwards would discard
        // the sessions already added.
        project = VelmarCore::VelmarProject("Bench", "BE", "336699", (root / "project").string(), "claude");
        launcher = std::make_unique<VelmarRuntime::TmuxProjectSessions>(sockets, control, adapters);
        for (int i = 1; i <= 9; ++i) {
            project.sessions.emplace_back(i, (root / "Runtime/bin/tmux").string(), "/bin/sh", (root / "claude").string(),
                                          VelmarCore::UUID::random(), std::nullopt, std::string("claude"), std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt);
            // The short circuit stops starting agents after the first failure, though the
            // remaining sessions are still added to the project. Callers therefore check ready
            // before using any of them.
            ready = ready && launcher->start(project, project.sessions.back()).has_value();
        }
    }
    // The order matters: the servers are reached through their sockets, which lie under root, so
    // they are killed before the folder goes. With -N, tmux does not start a server just to kill
    // it.
    ~Agents() {
        launcher.reset();
        for (const auto& entry : fs::directory_iterator(sockets))
            (void)VelmarRuntime::CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", entry.path().string(), "kill-server"},
                                                     {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // The temporary stream closes at the end of its statement, so the text is flushed and the file
    // no longer open for writing when it is made executable. Linux refuses to execute a file that
    // is still open for writing.
    static void writeExecutable(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
    }
    // A failed query looks the same as no running sessions: both give an empty set.
    std::set<std::string> active() const { return launcher->active(project).value_or(std::set<std::string>{}); }
};

// The agent script writes no output, so this text can't come from it. A view that has started but
// not yet drawn the text does not count.
bool showsFrame(const HeadlessPaneView& view) { return view.screen().find("[agent-") != std::string::npos; }

// Runs the main executor with the virtual clock following real time.
template <typename Done>
bool drive(VelmarPlatform::ManualExecutor& main, Done done, double limit = 20) {
    // Each round runs pending work, then tests the condition, then the limit, so a result that
    // arrives late but before the next test still counts as success.
    const auto start = Clock::now();
    double clock = 0;
    while (true) {
        main.runPending();
        if (done()) return true;
        const double elapsed = seconds(Clock::now() - start);
        if (elapsed > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        // Moves virtual time by the real time since the previous advance ended, so delays on the
        // executor expire during the wait. Without it only work that is already due would run.
        main.advance(std::max(0.0, seconds(Clock::now() - start) - clock));
        clock = seconds(Clock::now() - start);
    }
}

// Member order is a rule here: host is built from main, and the controller, which holds a raw
// pointer to main, is destroyed before both. The factory captures this, so a Workspace must stay
// where it was built.
struct Workspace {
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<HeadlessPaneHost> host = std::make_shared<HeadlessPaneHost>(main);
    std::shared_ptr<TerminalWorkspaceController> controller;

    explicit Workspace(const Agents& agents) {
        TerminalWorkspaceController::Dependencies d;
        d.main = &main;
        d.windows = host;
        d.makeTerminal = [this, &agents] {
            TerminalSessionController::Dependencies p;
            // Each terminal gets its own session launcher over the same three folders, separate
            // from the one in Agents.
            p.runtime = std::make_shared<TmuxSessionRuntime>(
                std::make_shared<VelmarRuntime::TmuxProjectSessions>(agents.sockets, agents.control, agents.adapters));
            p.host = host;
            p.main = &main;  // launcher calls on threads of their own, as in the application
            return TerminalSessionController::make(std::move(p));
        };
        controller = TerminalWorkspaceController::make(std::move(d));
    }
    bool tiledFramesShown() const {
        const auto panes = controller->panes();
        // Nine agents are opened but six are tiled, so any other number means the layout is not
        // there yet.
        if (panes.size() != 6) return false;
        for (const auto& pane : panes) {
            // The downcast holds because the host given to both controllers is the headless one.
            auto* view = static_cast<HeadlessPaneView*>(pane.terminal->view());
            if (!view || !showsFrame(*view)) return false;
        }
        return true;
    }
    // Closing is not finished when the call returns: the executor has to run until no client is
    // left and the controller is idle. False means that took over 20 seconds.
    bool closeAll() {
        controller->closeAll();
        return drive(main, [&] { return controller->clients().empty() && !controller->working(); });
    }
};

// Plain clients: the attach command itself on headless terminals.
struct PlainClients {
    VelmarPlatform::ManualExecutor main;
    HeadlessPaneHost host{main};
    std::vector<std::unique_ptr<TerminalPaneView>> views;

    void start(const std::vector<VelmarRuntime::TerminalAttachment>& commands) {
        for (const auto& command : commands) {
            views.push_back(host.makeView());
            views.back()->startProcess(command);
        }
    }
    // Looks only at the first count views. With nine clients and a count of 6, a frame in the
    // seventh does not make up for a missing one in the third, and fewer views than count gives
    // false.
    bool framesShown(std::size_t count) const {
        std::size_t shown = 0;
        for (std::size_t i = 0; i < views.size() && i < count; ++i)
            shown += showsFrame(static_cast<const HeadlessPaneView&>(*views[i])) ? 1 : 0;
        return shown == count;
    }
    void stop() { views.clear(); }  // hangs up and reaps
};

// Unlike drive, this runs no executor, so it suits only conditions that become true without one.
template <typename Ready>
bool waitReal(Ready ready, double limit = 20) {
    const auto start = Clock::now();
    while (!ready()) {
        if (seconds(Clock::now() - start) > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// Sessions without an attachment are left out, so the list can be shorter than the project's.
std::vector<VelmarRuntime::TerminalAttachment> attachCommands(Agents& agents) {
    std::vector<VelmarRuntime::TerminalAttachment> commands;
    for (const auto& session : agents.project.sessions)
        if (auto command = agents.launcher->attachment(agents.project, session)) commands.push_back(*command);
    return commands;
}

void OpenTabOfNineUntilSixFrames(benchmark::State& state) {
    Agents agents;
    if (!agents.ready) {
        state.SkipWithError("agents did not start");
        return;
    }
    // Built once outside the loop, so the plain time covers starting the clients and their first
    // frames, not working out the commands.
    const auto commands = attachCommands(agents);
    Workspace workspace(agents);
    double opened = 0, plain = 0;
    for (auto _ : state) {
        auto begin = Clock::now();
        // The query for active sessions is inside the timed span and counts towards the tab's
        // time.
        workspace.controller->open(agents.project, agents.active());
        if (!drive(workspace.main, [&] { return workspace.tiledFramesShown(); })) {
            state.SkipWithError("tiles showed no frame");
            break;
        }
        const double tab = seconds(Clock::now() - begin);
        // Runs after the tab's time is taken, and detaches the workspace before the plain clients
        // attach to the same sessions.
        if (!workspace.closeAll()) {
            state.SkipWithError("panes stayed");
            break;
        }

        PlainClients clients;
        begin = Clock::now();
        clients.start(commands);
        if (!waitReal([&] { return clients.framesShown(6); })) {
            state.SkipWithError("plain clients showed no frame");
            break;
        }
        const double bare = seconds(Clock::now() - begin);
        clients.stop();

        opened += tab;
        plain += bare;
        // Only the tab's time becomes the reported time; the plain clients appear in the counters
        // alone.
        state.SetIterationTime(tab);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && plain > 0) {
        state.counters["plain_ms"] = plain / n * 1000;
        // A ratio of totals, equal to the ratio of the means. Over 10 iterations, 1.2 s against
        // 0.8 s gives plain_ms 80 and ratio 1.5.
        state.counters["ratio"] = opened / plain;
    }
}
BENCHMARK(OpenTabOfNineUntilSixFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The tab is opened once before the loop, so the rounds measure switching between tabs whose panes
// already run. Those panes stay attached while the plain client is timed.
void TabSwitchAgainstOnePlainAttach(benchmark::State& state) {
    Agents agents;
    if (!agents.ready) {
        state.SkipWithError("agents did not start");
        return;
    }
    const auto commands = attachCommands(agents);
    Workspace workspace(agents);
    auto& controller = *workspace.controller;
    controller.open(agents.project, agents.active());
    if (!drive(workspace.main, [&] { return workspace.tiledFramesShown(); })) {
        state.SkipWithError("tiles showed no frame");
        return;
    }
    double switching = 0, plain = 0;
    for (auto _ : state) {
        auto begin = Clock::now();
        controller.selectTab(TerminalWorkspaceTab::overview);
        controller.selectTab(TerminalWorkspaceTab::project);
        workspace.main.runPending();  // the pane takes the focus
        // One round covers both switches and the focus work; the focus check follows outside the
        // timed span.
        const double round = seconds(Clock::now() - begin);
        if (!controller.activeTerminal() || !controller.activeTerminal()->hasKeyboardFocus()) {
            state.SkipWithError("no pane took the focus");
            break;
        }
        PlainClients client;
        begin = Clock::now();
        client.start({commands.front()});
        if (!waitReal([&] { return client.framesShown(1); })) {
            state.SkipWithError("plain client showed no frame");
            break;
        }
        plain += seconds(Clock::now() - begin);
        client.stop();
        switching += round;
        state.SetIterationTime(round);
    }
    (void)workspace.closeAll();
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && plain > 0) {
        state.counters["plain_ms"] = plain / n * 1000;
        // Below 1 means a round trip is quicker than one attach: 20 rounds taking 4 ms against 400
        // ms of attaching give 0.01.
        state.counters["ratio"] = switching / plain;
    }
}
// The count is fixed because, with manual time, the library would otherwise repeat these very
// short rounds until their own sum was long enough, paying for an untimed attach in each.
BENCHMARK(TabSwitchAgainstOnePlainAttach)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
