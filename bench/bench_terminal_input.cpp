// Key press to the painted echo: a key event into the view, through a raw
// `cat` that echoes it, back into the view until the repainted cell shows
// it; directly and through real tmux. Beside it, in the same run, tmux's
// own send-keys to capture-pane of the same echo. Median and p99 in µs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TessalyView/LocalProcessTerminalView.h"
#include "VelmarPlatform/ManualExecutor.h"

#include "ScratchFolder.h"

// Times a key from its press to its repainted echo. Each benchmark builds one Echo, which puts an
// offscreen view in front of a child running raw cat, started directly or in a tmux session on a
// socket of its own. pressAndWait sends one key and, through waitFor, turns the manual executor
// and the Qt event loop until the echo shows; keyToEcho reduces the samples to percentiles. The
// tmux variant then times tmux commands against the same server, so the Echo must still be alive
// there.
extern char** environ;

using namespace TessalyView;
using Clock = std::chrono::steady_clock;

namespace {

// Built on the first call and never deleted. argc, name and argv are static because QApplication
// refers to them for its whole life.
QApplication& app() {
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_terminal_input";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Runs argv[0] by its path, without a PATH search, and returns its standard output. A failed pipe
// or spawn gives an empty string, the same as a command that prints nothing.
std::string run(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the read loop: while it is open, read never reports
    // end of file.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    return text;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is p times the size, cut to
// a whole number and capped at the last: 50 samples at 0.99 give 49.5, so index 49, the largest.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Echo {
    // Declared first, so that the QApplication exists before the view, a widget, is constructed.
    bool ready = (app(), true);
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view{executor};
    std::optional<ScratchFolder> folder;  // the tmux socket's
    std::string socket;
    explicit Echo(bool tmux) {
        // Virtual time off zero, so output right after a key is shown at once.
        executor.advance(10);
        view.resize(8 * 80 + 15, 16 * 24);
        view.show();
        // GO is printed after stty, so seeing it means raw mode is on. With the tty's own echo
        // off, a key comes back only from cat.
        const std::vector<std::string> cat = {"/bin/sh", "-c", "stty raw -echo; printf 'GO\\r\\n'; exec cat"};
        if (tmux) {
            folder.emplace("bench-input");
            socket = (folder->path() / "tmux").string();
            // An empty configuration and a private socket keep the user's tmux settings and
            // sessions out of the run.
            std::vector<std::string> args = {"-S", socket, "-f", "/dev/null", "new-session"};
            args.insert(args.end(), cat.begin(), cat.end());
            (void)view.startProcess("/usr/bin/tmux", args, env());
        } else {
            (void)view.startProcess(cat[0], {cat.begin() + 1, cat.end()}, env());
        }
        if (!waitFor([&] { return screen().find("GO") != std::string::npos; }))
            std::fprintf(stderr, "no echo child: %s\n", screen().c_str());
    }
    ~Echo() {
        if (!socket.empty()) {
            // kill-server returns before the server has gone; wait for it,
            // so that no tmux outlives the run.
            const std::string server = run({"/usr/bin/tmux", "-S", socket, "display-message", "-p", "#{pid}"});
            run({"/usr/bin/tmux", "-S", socket, "kill-server"});
            const pid_t pid = static_cast<pid_t>(std::atoi(server.c_str()));
            // Signal 0 only tests whether the process exists. An empty answer gives pid 0, which
            // skips the loop; otherwise it polls for about ten seconds at most.
            for (int i = 0; pid > 0 && i < 1000 && ::kill(pid, 0) == 0; ++i) ::usleep(10'000);
        }
        view.terminate();
    }
    static std::vector<std::string> env() {
        return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8",
                "HOME=" + std::filesystem::temp_directory_path().string()};
    }
    std::string screen() { return view.terminal().getText({0, 0}, {80, 23}); }
    // The limit is wall-clock time, while the executor's virtual time moves 0.5 ms a turn.
    bool waitFor(const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > end) return false;
            executor.waitAndRun(0.0005);
            executor.advance(0.0005);
            QCoreApplication::processEvents();
        }
        return true;
    }
    // One key; the time until the display pass after it showed the echo.
    double pressAndWait(int i) {
        const char c = static_cast<char>('a' + i % 26);
        // Cursor row and column are read before the key, since the echo moves the cursor. The row
        // is absolute, and yDisp is subtracted anew at each poll.
        const auto row = view.terminal().buffer().yBase() + view.terminal().buffer().y();
        const auto col = view.terminal().buffer().x();
        const uint64_t passes = view.displayPassCount;
        const auto start = Clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(&view, &press);
        waitFor([&] {
            auto ch = view.terminal().getCharacter(col, row - view.terminal().buffer().yDisp());
            // The character alone would only prove that the echo was parsed; the higher count
            // shows that a display pass ran since the press.
            return view.displayPassCount > passes && ch && !ch->empty() && (*ch)[0] == static_cast<char32_t>(c);
        });
        QCoreApplication::processEvents();  // the paint itself
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        // Untimed, as us is already taken. Raw cat returns the bare carriage return, so the same
        // row is overwritten. From column 0 a row takes 72 keys, and key 72 is 'u' over the old
        // 'a', so a stale cell cannot pass for the echo.
        if (col > 70) {
            QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
            QCoreApplication::sendEvent(&view, &ret);
            waitFor([&] { return view.terminal().buffer().x() == 0; });
        }
        return us;
    }
};

void keyToEcho(benchmark::State& state, bool tmux) {
    Echo echo(tmux);
    std::vector<double> samples;
    for (auto _ : state) samples.push_back(echo.pressAndWait(static_cast<int>(samples.size())));
    state.counters["median_us"] = percentile(samples, 0.5);
    state.counters["p99_us"] = percentile(samples, 0.99);
    if (tmux) {
        // tmux alone: send-keys to capture-pane showing the echo.
        std::vector<double> peer;
        for (int i = 0; i < 50; ++i) {
            // The closing q keeps z1q from matching inside z12q.
            const std::string mark = "z" + std::to_string(i) + "q";
            const auto start = Clock::now();
            run({"/usr/bin/tmux", "-S", echo.socket, "send-keys", "-l", mark});
            for (int t = 0; t < 500; ++t)
                if (run({"/usr/bin/tmux", "-S", echo.socket, "capture-pane", "-p"}).find(mark) != std::string::npos) break;
            peer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            // Outside the timed span: the view catches up with the mark before Enter is sent.
            echo.waitFor([&] { return echo.screen().find(mark) != std::string::npos; });
            // Back to the line's start, so no mark is ever split by a wrap.
            run({"/usr/bin/tmux", "-S", echo.socket, "send-keys", "Enter"});
        }
        state.counters["tmux_sendkeys_capture_median_us"] = percentile(peer, 0.5);
        state.counters["tmux_sendkeys_capture_p99_us"] = percentile(peer, 0.99);
    }
}

void BM_KeyToPaintedEcho(benchmark::State& state) { keyToEcho(state, false); }
void BM_KeyToPaintedEchoThroughTmux(benchmark::State& state) { keyToEcho(state, true); }

// A fixed count runs all 300 keys through one Echo; the p99 is then index 297, with two samples
// above it.
BENCHMARK(BM_KeyToPaintedEcho)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyToPaintedEchoThroughTmux)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
