// Session launcher cost against the bare tmux commands it wraps: a start
// (with a harness that starts at once) against `tmux new-session -d` of the
// same command, also with the store's liveness check (`active`) after each
// against a bare `list-sessions`, with the control plane off and on (a
// credential, the MCP registration and the launch script); and one status
// pass over 10 projects of 10 live sessions against their list-sessions and
// list-panes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarRuntime/TmuxProjectSessions.h"

#include "ScratchFolder.h"

using namespace VelmarRuntime;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times launcher calls and plain tmux commands alternately within one iteration, using its own
// clock readings, and reports their sums as averages and ratios. Only the launcher's share is
// handed to the benchmark as iteration time; the plain commands appear in the counters. Workspace
// supplies a private home, a socket folder and small scripts in place of the real programs, and
// stops the tmux servers before deleting it all. The launch benchmark adds and removes one session
// per iteration on servers that stay up, while the status benchmark builds its sessions once and
// then only reads them.
struct Workspace {
    fs::path root, sockets, runtime, harness;

    Workspace() {
        root = makeScratchFolder("velmarix-bench");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        // A Unix socket path may hold only about 108 bytes, and a 36-character id still follows
        // this folder.
        sockets = root / "s";
        fs::create_directories(sockets);
        fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root / "Runtime/bin");
        runtime = root / "Runtime/bin/tmux";
        // A link to the system's tmux, so the launcher's sessions and the bare commands run the
        // same binary.
        fs::create_symlink("/usr/bin/tmux", runtime);
        writeExecutable(root / "Runtime/bin/velmar-question-bridge", "#!/bin/sh\nexit 0\n");
        writeExecutable(root / "Runtime/bin/velmar-mcp", "#!/bin/sh\nexit 0\n");
        harness = root / "claude";
        // The exec replaces the shell, so a pane holds a single sleeping process and its session
        // lasts until it is killed or the 600 seconds run out.
        writeExecutable(harness, "#!/bin/sh\nexec sleep 600\n");
        fs::create_directories(root / "project");
    }
    ~Workspace() {
        // Each entry of the folder is taken for a server's socket. The servers must be stopped
        // before the folder goes, as they could not be reached through a deleted socket. With -N
        // tmux does not start a server where none is running.
        for (const auto& entry : fs::directory_iterator(sockets))
            (void)CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", entry.path().string(), "kill-server"},
                                      {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    static void writeExecutable(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
    }

    VelmarProject project() const { return VelmarProject("Bench", "BE", "336699", (root / "project").string(), "claude"); }
    // Each call differs only in its random id; the number is 1 every time. Sessions of one project
    // are therefore told apart by that id alone.
    AgentSession session() const {
        return AgentSession(1, runtime.string(), "/bin/sh", harness.string(), VelmarCore::UUID::random(), std::nullopt,
                            std::string("claude"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    fs::path controlRoot() const { return root / "data/Velmarix/Control"; }
    // Control on, background delivery off: what every agent of a coordinated project pays.
    bool enableControl() const {
        // The folder is created and narrowed to its owner before anything is written into it. The
        // result is true only when both files were saved; if the permissions fail, the settings
        // are not attempted.
        fs::create_directories(controlRoot());
        fs::permissions(controlRoot(), fs::perms::owner_all, fs::perm_options::replace);
        auto permissions = VelmarControl::ControlPermissions::initial();
        permissions.enabled = true;
        return VelmarControl::ControlPermissionStore(controlRoot()).save(permissions) &&
               VelmarPlatform::writeFileAtomically(controlRoot() / "background-settings.json", R"({"mode":"off"})",
                                                   {.mode = 0600});
    }
    Environment environment() const { return {{"PATH", "/usr/bin:/bin"}, {"HOME", root.string()}, {"TERM", "xterm-256color"}}; }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Opens the folder itself, since fsync on a directory descriptor covers its entries rather than
// the contents of its files. A folder that cannot be opened is skipped without an error.
void flushFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void SessionLaunchAgainstBareNewSession(benchmark::State& state) {
    Workspace w;
    const bool control = state.range(0) != 0;
    if (control && !w.enableControl()) state.SkipWithError("control could not be enabled");
    // The launcher gets the same control folder in both variants. What differs is whether
    // enableControl() has filled it, which must happen before the first start.
    TmuxProjectSessions launcher(w.sockets, w.controlRoot(), w.root / "adapters");
    VelmarProject project = w.project();
    // The server stays up between iterations, as it does for a project's later agents.
    project.sessions.push_back(w.session());
    if (!launcher.start(project, project.sessions.back())) state.SkipWithError("first start failed");
    // A second server, for the bare commands only. Its session "keep" holds it up: tmux by default
    // exits with its last session, and without it the kill-session ending each iteration would
    // make the next new-session pay for a server start.
    const std::string bareSocket = (w.sockets / VelmarCore::UUID::random().lowercaseString()).string();
    (void)CommandRunner().run("/usr/bin/tmux", {"-u", "-S", bareSocket, "-f", "/dev/null", "new-session", "-d", "-s", "keep",
                                                "/bin/sh", "-c", "exec sleep 600"},
                              w.environment(), std::chrono::seconds(5), 65536);
    // Sums in seconds over all iterations; they become averages only after the loop.
    double launched = 0, checked = 0, bare = 0, bareChecked = 0;
    for (auto _ : state) {
        project.sessions.push_back(w.session());
        // Refers into the vector, so nothing may be added or removed there until terminate() has
        // used it at the end of the iteration.
        const AgentSession& s = project.sessions.back();
        auto begin = Clock::now();
        auto started = launcher.start(project, s);
        const double launch = seconds(Clock::now() - begin);
        begin = Clock::now();
        auto live = launcher.active(project);
        const double check = seconds(Clock::now() - begin);
        // The new session must also be listed by name, so a start that reports success without a
        // live session ends the benchmark. Nothing is added to the sums in that case.
        if (!started || !live || !live->contains(s.tmuxName())) {
            state.SkipWithError("launch failed");
            break;
        }
        // The launch leaves its pane starting and the control folder's flush
        // running: both end here, untimed, so that they never slow the bare
        // commands measured next (as the store's liveness wait does in use).
        if (control) flushFolder(w.controlRoot());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string name = "bare-" + std::to_string(state.iterations());
        begin = Clock::now();
        // Ends in the harness as the launcher's session does. After -c and its script, sh takes
        // the next word as $0, so "velmarix-agent" is only a name, "$@" holds just the harness
        // path, and exec puts it in the shell's place.
        auto ran = CommandRunner().run("/usr/bin/tmux", {"-u", "-S", bareSocket, "-f", "/dev/null", "new-session", "-d",
                                                         "-s", name, "-c", project.rootPath(), "-x", "120", "-y", "36",
                                                         "/bin/sh", "-c", "exec \"$@\"", "velmarix-agent", w.harness.string()},
                                       w.environment(), std::chrono::seconds(5), 65536);
        const double plain = seconds(Clock::now() - begin);
        begin = Clock::now();
        auto listed = CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", bareSocket, "list-sessions", "-F", "#{session_name}"},
                                          w.environment(), std::chrono::seconds(5), 65536);
        const double plainCheck = seconds(Clock::now() - begin);
        if (!ran || !listed) {
            state.SkipWithError("bare tmux failed");
            break;
        }
        // Added only once both sides have succeeded, so the four sums cover the same iterations
        // and can be divided by each other.
        launched += launch;
        checked += check;
        bare += plain;
        bareChecked += plainCheck;
        state.SetIterationTime(launch + check);
        (void)launcher.terminate(project, s);
        // Follows terminate(), which still needs the session. The project is back to its one
        // standing session, so each iteration starts a second one beside it.
        project.sessions.pop_back();
        (void)CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", bareSocket, "kill-session", "-t", "=" + name},
                                  w.environment(), std::chrono::seconds(5), 65536);
    }
    const double n = static_cast<double>(state.iterations());
    // The sum stays 0 when no iteration got as far as adding to it, for instance after a failed
    // first start, and the ratios below would divide by it.
    if (n > 0 && bare > 0) {
        state.counters["bare_ms"] = bare / n * 1000;
        state.counters["start_ms"] = launched / n * 1000;
        state.counters["check_ms"] = checked / n * 1000;
        state.counters["bare_check_ms"] = bareChecked / n * 1000;
        // The start alone against new-session; start and check against
        // new-session and list-sessions; start and check against new-session alone.
        state.counters["ratio_start"] = launched / bare;
        // With sums of 3 s for starts, 1 s for checks, 2 s for new-session and 1 s for
        // list-sessions, ratio_start is 1.5, this ratio is 4 / 3 = 1.33, and the last one is 4 / 2
        // = 2.
        state.counters["ratio"] = (launched + checked) / (bare + bareChecked);
        state.counters["ratio_checked_vs_bare"] = (launched + checked) / bare;
    }
}
BENCHMARK(SessionLaunchAgainstBareNewSession)
    ->ArgName("control")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

void StatusPassOverTenProjects(benchmark::State& state) {
    Workspace w;
    // Control stays off here: the folder is named, but enableControl() is not called.
    TmuxProjectSessions launcher(w.sockets, w.root / "data/Velmarix/Control", w.root / "adapters");
    std::vector<VelmarProject> projects;
    for (int p = 0; p < 10; ++p) {
        VelmarProject project = w.project();
        for (int s = 0; s < 10; ++s) {
            project.sessions.push_back(w.session());
            if (!launcher.start(project, project.sessions.back())) state.SkipWithError("start failed");
            // Both this option and the bare commands below address the project's server by its id
            // in lower case under the socket folder, so they reach the sessions started by the
            // launcher.
            const std::string socket = (w.sockets / project.id().lowercaseString()).string();
            // a reported status, so no pane text is captured
            (void)CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", socket, "set-option", "-p", "-t",
                                                        "=" + project.sessions.back().tmuxName() + ":", "@velmarix_status", "idle"},
                                      w.environment(), std::chrono::seconds(5), 65536);
        }
        // Copied only after all ten sessions are in it, because statuses() is later asked about
        // this copy.
        projects.push_back(project);
    }
    double pass = 0, bare = 0;
    for (auto _ : state) {
        auto begin = Clock::now();
        for (const auto& project : projects) {
            auto statuses = launcher.statuses(project);
            // Fewer or more than ten entries count as a failure, so a pass that missed sessions
            // cannot look fast.
            if (!statuses || statuses->size() != 10) state.SkipWithError("status pass failed");
        }
        const double measured = seconds(Clock::now() - begin);
        begin = Clock::now();
        for (const auto& project : projects) {
            // The bare commands read the very servers the launcher has just read, two commands for
            // each project, so both sides face the same 100 sessions.
            const std::string socket = (w.sockets / project.id().lowercaseString()).string();
            (void)CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", socket, "list-sessions", "-F", "#{session_name}"},
                                      w.environment(), std::chrono::seconds(5), 65536);
            (void)CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", socket, "list-panes", "-a", "-F",
                                                        "#{session_name}\t#{@velmarix_status}\t#{pane_pid}"},
                                      w.environment(), std::chrono::seconds(5), 65536);
        }
        bare += seconds(Clock::now() - begin);
        pass += measured;
        // One iteration is a pass over all ten projects, so the reported time is for the ten
        // together, not for one.
        state.SetIterationTime(measured);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && bare > 0) {
        state.counters["bare_ms"] = bare / n * 1000;
        // Both sums cover the same iterations, so the count cancels out: 0.6 s against 0.4 s gives
        // 1.5 however many passes were made.
        state.counters["ratio"] = pass / bare;
    }
}
BENCHMARK(StatusPassOverTenProjects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
