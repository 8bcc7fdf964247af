// The application's start-up on 50 stored projects (terms accepted, setup
// done, a saved workspace with one project tab of four live agents): until
// the main window is shown, until the restored panes are attached, and an
// idle quit through the ordered quit sequence; next to a bare Qt program
// that opens one window and closes it, in the same run (offscreen).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VelmarCore/JSONCodec.h"
#include "VelmarOnboarding/LicenseConsent.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "Velmarix/Shell/AppWindowCoordinator.h"
#include "Velmarix/Workspace/SavedWorkspace.h"
#include "Velmarix/Shell/VelmarixAppDelegate.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The stream is a temporary that closes at the end of its statement, so the text is complete
// before the file becomes executable. Linux refuses to execute a file that is still open for
// writing.
void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// Qt allows one application object at a time, so the launches and the bare window share this one.
// Its arguments are static because it refers to them for its whole life.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_app_startup";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Handles Qt events until `ready` holds or the limit passes, and tells which. The last test after
// the loop still counts something that became ready in the final round. `ready` is called again
// and again, so it should be cheap and change nothing. The sleep of 200 microseconds between
// rounds limits how finely a phase can be timed.
template <typename Ready>
bool pump(Ready ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!ready() && Clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return ready();
}

struct Home {
    fs::path root, sockets;
    std::vector<VelmarCore::VelmarProject> projects;
    // Turns false when a session does not start or the consent is not accepted. The benchmark then
    // skips instead of timing a home that is half prepared.
    bool ready = true;

    Home() {
        // The variables are set before the launcher, the defaults and the application are created,
        // so that none of them picks up the user's real folders.
        root = makeScratchFolder("velmarix-bench");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        // This folder is part of each socket's path, which Linux limits to 108 bytes.
        sockets = root / "s";
        fs::create_directories(sockets);
        fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root / "Runtime/bin");
        fs::create_directories(root / "Runtime/Resources");
        fs::create_symlink("/usr/bin/tmux", root / "Runtime/bin/tmux");
        fs::create_symlink("/lib/terminfo", root / "Runtime/Resources/terminfo");
        writeExecutable(root / "Runtime/bin/velmar-question-bridge", "#!/bin/sh\nexit 0\n");
        // The agent does nothing but sleep. Its 600 seconds have to outlast the whole run, since
        // the launches all attach to the same four sessions.
        writeExecutable(root / "claude", "#!/bin/sh\nexec sleep 600\n");
        fs::create_directories(root / "project");
        // Uses the same three folders that environment() gives the application, which is how the
        // application finds the sessions started here.
        VelmarRuntime::TmuxProjectSessions launcher(sockets, root / "data/Velmarix/Control", root / "adapters");
        for (int p = 0; p < 50; ++p) {
            VelmarCore::VelmarProject project("Project " + std::to_string(p), "P" + std::to_string(p), "336699",
                                              (root / "project").string(), "claude");
            // The test on `p` sits in the loop condition, so project 0 gets sessions 1 to 4 and
            // the other 49 projects get none.
            for (int i = 1; p == 0 && i <= 4; ++i) {
                project.sessions.emplace_back(i, (root / "Runtime/bin/tmux").string(), "/bin/sh",
                                              (root / "claude").string(), VelmarCore::UUID::random(), std::nullopt,
                                              std::string("claude"), std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt);
                // After one failure `ready` stays false and the && skips the remaining starts.
                ready = ready && launcher.start(project, project.sessions.back()).has_value();
            }
            projects.push_back(project);
        }
        const auto support = root / "data/Velmarix";
        fs::create_directories(support);
        std::ofstream(support / "projects.json") << VelmarCore::encodeJSON(VelmarCore::encode(projects));
        // The saved tab names the first project, the one with the four sessions, so restoring it
        // gives the four panes that launch() waits for.
        Velmarix::SavedWorkspace saved;
        saved.terminal.projectID = projects.front().id();
        saved.terminal.selectedTab = VelmarTerminal::TerminalWorkspaceTab::project;
        saved.notificationsPresented = true;
        std::ofstream(support / "workspace.json") << VelmarCore::encodeJSON(saved.toJSON());
        // Written through the same defaults file that environment() hands over, so the application
        // finds setup finished and the terms accepted. The `this->` is needed because the local
        // variable hides the method's name.
        auto defaults = this->defaults();
        (void)defaults.set("onboarding.completedVersion", 1);
        VelmarOnboarding::LicenseConsent consent(defaults, std::nullopt);
        ready = ready && consent.accept();
    }
    ~Home() {
        // The servers are stopped through their sockets before the folder that holds those sockets
        // is removed.
        for (const auto& entry : fs::directory_iterator(sockets))
            (void)VelmarRuntime::CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", entry.path().string(), "kill-server"},
                                                     {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    VelmarPlatform::UserDefaults defaults() const { return VelmarPlatform::UserDefaults(root / "config/Velmarix/defaults.json"); }
    Velmarix::AppEnvironment environment() const {
        Velmarix::AppEnvironment environment;
        // The application posts its main-thread work to Qt's event loop, so it advances while
        // pump() handles events.
        environment.main = &VelmarQtPlatform::QtExecutor::main();
        environment.applicationFolder = VELMAR_APPLICATION_DIR;
        environment.privateSocketRoot = sockets;
        environment.controlRoot = root / "data/Velmarix/Control";
        environment.adapterRoot = root / "adapters";
        environment.preferredLanguages = {"en"};
        environment.defaults = defaults();
        return environment;
    }
};

// Built on the first call and kept until the program ends, so the agents are started once and stay
// alive between launches.
Home& home() {
    static Home instance;
    return instance;
}

std::size_t attachedPanes(Velmarix::AppWindowCoordinator& windows) {
    std::size_t attached = 0;
    for (const auto& [id, pane] : windows.workspace().terminals().clients()) attached += pane.terminal->attached() ? 1 : 0;
    return attached;
}

// One launch: the phases' times in seconds, negative when one did not end.
struct Launch {
    double shown = -1, attached = -1, quit = -1;
};

// Runs the application's life once in this process, from construction to the end of its quit.
// `shown` and `attached` both count from `begin`, so the second includes the first; `quit` counts
// from its own request. A phase that misses pump's 30 seconds keeps its -1.
Launch launch() {
    Launch result;
    // Declared before the delegate, which is given its address, so it is still there when the
    // delegate is destroyed.
    Velmarix::ProjectCreationTasks creations;
    const auto begin = Clock::now();
    auto delegate = std::make_unique<Velmarix::VelmarixAppDelegate>(home().environment(), &creations);
    bool ended = false;
    // Notes that the quit sequence has reached its end and leaves the process running, so that
    // further launches can follow. It has to be in place before the quit is requested.
    delegate->terminate = [&] { ended = true; };
    auto& windows = delegate->windows();
    delegate->willFinishLaunching();
    delegate->didFinishLaunching();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    if (pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); })) result.shown = seconds();
    // Four is the number of sessions Home gave the first project.
    if (pump([&] { return attachedPanes(windows) == 4; })) result.attached = seconds();
    const auto quitBegin = Clock::now();
    delegate->requestTerminate();
    if (pump([&] { return ended; })) result.quit = std::chrono::duration<double>(Clock::now() - quitBegin).count();
    // Untimed cleanup: the terminals are closed and their clients given up to 10 seconds to go
    // before the delegate that owns the windows is destroyed. The next launch then starts without
    // leftovers from this one.
    windows.workspace().terminals().shutdown();
    windows.workspace().terminals().closeAll();
    pump([&] { return windows.workspace().terminals().clients().empty(); }, std::chrono::seconds(10));
    delegate.reset();
    return result;
}

void VelmarixStartupFiftyProjects(benchmark::State& state) {
    application();
    // This first use of home() prepares the projects and agents ahead of the loop, so none of that
    // is timed.
    if (!home().ready) return state.SkipWithError("the home could not be prepared");
    double shown = 0, attached = 0, quit = 0;
    for (auto _ : state) {
        const auto run = launch();
        if (run.shown < 0 || run.attached < 0 || run.quit < 0) return state.SkipWithError("a phase did not end");
        shown += run.shown;
        attached += run.attached;
        quit += run.quit;
        // The library's reported time is the attached phase alone. The counters give the mean of
        // all three: five launches that add up to 2 seconds read as 400 ms.
        state.SetIterationTime(run.attached);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["shown_ms"] = 1000 * shown / n;
    state.counters["attached_ms"] = 1000 * attached / n;
    state.counters["idle_quit_ms"] = 1000 * quit / n;
}
BENCHMARK(VelmarixStartupFiftyProjects)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The peer: a bare Qt program's one window, shown and closed.
void BareQtWindow(benchmark::State& state) {
    application();
    double shown = 0, quit = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        auto window = std::make_unique<QWidget>();
        window->resize(1040, 720);
        window->show();
        // isVisible() turns true as soon as show() is called, so the wait also asks for the native
        // window to exist and to be exposed, the point from which Qt can paint it.
        pump([&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); });
        const auto visible = Clock::now();
        window->close();
        // Deleting the window and handling the events that follow both count towards the quit
        // time.
        window.reset();
        QApplication::processEvents();
        const auto closed = Clock::now();
        shown += std::chrono::duration<double>(visible - begin).count();
        quit += std::chrono::duration<double>(closed - visible).count();
        // Here the reported time is the one until the window is shown, while the benchmark above
        // reports the time until its panes are attached. Compare the two through their `shown_ms`
        // counters.
        state.SetIterationTime(std::chrono::duration<double>(visible - begin).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["shown_ms"] = 1000 * shown / n;
    state.counters["quit_ms"] = 1000 * quit / n;
}
BENCHMARK(BareQtWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
