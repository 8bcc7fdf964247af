// The workspace model without a window on real tmux: one 3 s monitor pass
// over 30 projects with 8 live agents each (statuses, organization, pane
// order, live sessions, tabs), against the same tmux status commands run
// bare in the same run (list-sessions and list-panes per project); and the
// overview's project filter over 200 projects, once per keystroke of a query.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VelmarCore/JSONCodec.h"
#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarProjects/OrganizationStore.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// The job runs on the calling thread and has finished when the runner returns, so work that a
// model hands to its background counts toward the measured time.
Velmarix::BackgroundRunner inlineWork() {
    return [](std::function<void()> work) { work(); };
}

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the mode changes and before anything tries to execute it.
void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// One scratch installation with its agents and models. Members are destroyed in reverse order, so
// main and toasts, which the models receive as plain pointers, are declared first and outlive
// them.
struct Workspace {
    fs::path root, sockets;
    std::vector<VelmarCore::VelmarProject> projects;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> launcher;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarNotifications::AgentToastCenter> toasts;
    std::shared_ptr<Velmarix::ProjectOverviewModel> overview;
    std::shared_ptr<Velmarix::WorkspaceModel> workspace;
    // Turns false for good once an agent fails to start or the model never enables persistence;
    // the two tmux benchmarks then skip instead of timing a partial setup.
    bool ready = true;

    Workspace(int projectCount, int agents) {
        // The environment is redirected before any store exists, so paths resolved through these
        // variables land in the scratch folder and not in the user's own data. The change applies
        // to the whole process.
        root = makeScratchFolder("velmarix-bench");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        sockets = root / "s";
        fs::create_directories(sockets);
        // Replacing the mode, rather than adding to it, drops the group and other bits that the
        // umask left, which gives 0700 on the socket folder.
        fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root / "Runtime/bin");
        fs::create_directories(root / "Runtime/Resources");
        // Links give the scratch runtime the expected folder layout while the installed tmux and
        // terminfo do the work.
        fs::create_symlink("/usr/bin/tmux", root / "Runtime/bin/tmux");
        fs::create_symlink("/lib/terminfo", root / "Runtime/Resources/terminfo");
        writeExecutable(root / "Runtime/bin/velmar-question-bridge", "#!/bin/sh\nexit 0\n");
        // The exec replaces the shell with sleep, so each agent is one idle process that stays
        // alive for ten minutes, and the live count holds for that long.
        writeExecutable(root / "claude", "#!/bin/sh\nexec sleep 600\n");
        fs::create_directories(root / "project");
        // One launcher starts the agents and also serves the store and the model's restoration, so
        // all three refer to the same sockets.
        launcher = std::make_shared<VelmarRuntime::TmuxProjectSessions>(sockets, root / "data/Velmarix/Control",
                                                                         root / "adapters");
        for (int p = 0; p < projectCount; ++p) {
            VelmarCore::VelmarProject project("Project " + std::to_string(p), "P" + std::to_string(p), "336699",
                                              (root / "project").string(), "claude");
            // Session numbers start at 1. With 30 projects and 8 agents this loop makes 240
            // sessions, all working in the same project folder.
            for (int i = 1; i <= agents; ++i) {
                project.sessions.emplace_back(i, (root / "Runtime/bin/tmux").string(), "/bin/sh",
                                              (root / "claude").string(), VelmarCore::UUID::random(), std::nullopt,
                                              std::string("claude"), std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt);
                // After the first failure the short circuit starts no further agents, though their
                // sessions are still added to the project.
                ready = ready && launcher->start(project, project.sessions.back()).has_value();
            }
            projects.push_back(project);
        }
        const auto file = root / "data/Velmarix/projects.json";
        fs::create_directories(file.parent_path());
        // The list is written before the models are built, because the store below gets no path
        // and no projects are handed to it in memory.
        std::ofstream(file) << VelmarCore::encodeJSON(VelmarCore::encode(projects));

        toasts = std::make_unique<VelmarNotifications::AgentToastCenter>(main, 3, 10);
        Velmarix::ProjectOverviewModel::Dependencies o;
        o.store = std::make_shared<VelmarProjects::ProjectStore>(std::nullopt, launcher);
        o.toasts = toasts.get();
        o.main = &main;
        o.background = inlineWork();
        // Answers at once with no status, which keeps the cost of git commands out of the monitor
        // pass.
        o.gitStatus = [](const std::string&, std::stop_token) { return std::optional<VelmarRuntime::ProjectGitStatus>(); };
        overview = Velmarix::ProjectOverviewModel::make(std::move(o));
        VelmarTerminal::TerminalWorkspaceController::Dependencies t;
        t.main = &main;
        // A null terminal stands for every request, so the model runs without a terminal view.
        t.makeTerminal = [] { return std::shared_ptr<VelmarTerminal::TerminalSessionController>(); };
        Velmarix::WorkspaceModel::Dependencies w;
        w.main = &main;
        w.background = inlineWork();
        w.overview = overview;
        w.organization = Velmarix::ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(),
                                                                  main, inlineWork());
        w.terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(t));
        w.restorationSessions = launcher;
        w.defaults = VelmarPlatform::UserDefaults(root / "config/Velmarix/defaults.json");
        workspace = Velmarix::WorkspaceModel::make(std::move(w));
        workspace->start();
        // Work posted to the manual executor runs only when it is pumped, so this loop pumps until
        // persistence is enabled and gives up after 1000 rounds. The next line turns giving up
        // into not ready.
        for (int i = 0; i < 1000 && !workspace->persistenceEnabled(); ++i) main.waitAndRun(0.01);
        ready = ready && workspace->persistenceEnabled();
    }
    ~Workspace() {
        // The model goes first, so it is no longer there to watch sessions while their servers are
        // being killed.
        workspace.reset();
        // A tmux server detaches from the process that started it and would outlive the benchmark,
        // so the server behind each socket is killed, with five seconds allowed for each.
        for (const auto& entry : fs::directory_iterator(sockets))
            (void)VelmarRuntime::CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", entry.path().string(), "kill-server"},
                                                     {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        std::error_code ignored;
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the process.
        fs::remove_all(root, ignored);
    }
};

// Built on the first call and reused, because the library can call a benchmark function several
// times to settle its iteration count. Both callers fetch it before their timing loop, so the
// setup is not measured.
Workspace& shared() {
    static Workspace instance(30, 8);
    return instance;
}

void MonitorPassThirtyProjectsEightAgents(benchmark::State& state) {
    auto& w = shared();
    if (!w.ready) return state.SkipWithError("the agents did not start");
    // Moving the manual clock by one interval makes the next pass due without waiting for it in
    // real time.
    for (auto _ : state) w.main.advance(Velmarix::WorkspaceModel::monitorInterval);
    std::size_t live = 0;
    // Counted after the timing: 240 means that all 30 x 8 agents were seen alive, and a lower
    // number that the passes had less to do.
    for (const auto& [id, names] : w.overview->active()) live += names.size();
    state.counters["live"] = static_cast<double>(live);
}
// Wall time is used because tmux works in processes of its own, whose CPU time would not show in
// this thread's figure.
BENCHMARK(MonitorPassThirtyProjectsEightAgents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline for the monitor pass: two commands for each of 30 projects, so one iteration
// launches tmux 60 times, one after the other.
void BareTmuxStatusCommandsThirtyProjects(benchmark::State& state) {
    auto& w = shared();
    if (!w.ready) return state.SkipWithError("the agents did not start");
    VelmarRuntime::CommandRunner runner;
    const VelmarRuntime::Environment env = {{"PATH", "/usr/bin:/bin"}};
    for (auto _ : state)
        for (const auto& project : w.projects) {
            // Each project has a server of its own, whose socket is named by the lower-case
            // project id.
            const auto socket = (w.sockets / project.id().lowercaseString()).string();
            benchmark::DoNotOptimize(runner.run("/usr/bin/tmux", {"-u", "-N", "-S", socket, "list-sessions", "-F", "#{session_name}"},
                                                env, std::chrono::seconds(5), 65536));
            // With -a one command lists the panes of every session on the server, so the cost is
            // one launch per project and not one per agent.
            benchmark::DoNotOptimize(runner.run(
                "/usr/bin/tmux", {"-u", "-N", "-S", socket, "list-panes", "-a", "-F", "#{session_name}\t#{@velmarix_status}\t#{pane_pid}"},
                env, std::chrono::seconds(5), 65536));
        }
}
BENCHMARK(BareTmuxStatusCommandsThirtyProjects)->Unit(benchmark::kMillisecond)->UseRealTime();

void ProjectFilterTwoHundredProjectsPerKeystroke(benchmark::State& state) {
    // Static, so the folder is made once, while the models below are rebuilt on each call. It has
    // no projects and starts no agents.
    static Workspace w(0, 0);
    // 200 projects in the overview, with accented names and folders.
    std::vector<VelmarCore::VelmarProject> projects;
    for (int i = 0; i < 200; ++i)
        projects.emplace_back("Projekt Über " + std::to_string(i), "P" + std::to_string(i), "336699",
                              "/home/me/src/café-" + std::to_string(i), "claude");
    const auto file = w.root / "data/Velmarix/projects.json";
    // Overwrites the empty list that the Workspace constructor wrote, and must come before the
    // store below reads the file.
    std::ofstream(file) << VelmarCore::encodeJSON(VelmarCore::encode(projects));
    VelmarNotifications::AgentToastCenter toasts(w.main, 3, 10);
    Velmarix::ProjectOverviewModel::Dependencies o;
    o.store = std::make_shared<VelmarProjects::ProjectStore>(file, w.launcher);
    o.toasts = &toasts;
    o.main = &w.main;
    o.background = inlineWork();
    auto overview = Velmarix::ProjectOverviewModel::make(std::move(o));
    bool loaded = false;
    overview->controlProjects([&](auto) { loaded = true; });
    // Runs what loading posted to the executor, so that the callback can set the flag before the
    // timing starts.
    w.main.runPending();
    VelmarTerminal::TerminalWorkspaceController::Dependencies t;
    t.main = &w.main;
    t.makeTerminal = [] { return std::shared_ptr<VelmarTerminal::TerminalSessionController>(); };
    Velmarix::WorkspaceModel::Dependencies d;
    d.main = &w.main;
    d.background = inlineWork();
    d.overview = overview;
    d.organization = Velmarix::ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(), w.main,
                                                              inlineWork());
    d.terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(t));
    d.defaults = VelmarPlatform::UserDefaults(w.root / "config/Velmarix/defaults.json");
    auto model = Velmarix::WorkspaceModel::make(std::move(d));
    // Plain lower-case ASCII against accented, capitalised names, so a match needs folding, and
    // cutting at any byte leaves whole characters. The text "café-19" occurs in 11 folders: 19 and
    // 190 to 199.
    const std::string query = "uber cafe-19";
    std::size_t shown = 0;
    for (auto _ : state)
        for (std::size_t n = 1; n <= query.size(); ++n) {
            model->setProjectQuery(query.substr(0, n));
            shown = model->filteredProjects().size();
            benchmark::DoNotOptimize(shown);
        }
    state.counters["keystrokes"] = static_cast<double>(query.size());
    state.counters["shown"] = static_cast<double>(shown);
    // Zero here means that the project list had not arrived before the timing, so the figures do
    // not describe 200 projects.
    state.counters["loaded"] = loaded ? 1 : 0;
}
BENCHMARK(ProjectFilterTwoHundredProjectsPerKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
