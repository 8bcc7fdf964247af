// A key press to its painted echo in a real tmux pane inside the full agent
// pane chrome (header, badges, find-bar slot, the Qt pane host's container),
// next to the bare terminal view attached to a twin session of the same tmux
// server in the same run. Both sessions run a raw `cat` that echoes each key.
// The chrome should add nothing measurable: chrome_over_bare near 1.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TessalyView/LocalProcessTerminalView.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarTerminal/TerminalPaneView.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "Velmarix/AgentPanes/views/AgentTerminalPaneView.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

// POSIX leaves it to the program to declare this variable. It passes the bench's own environment
// on to the spawned tmux commands.
extern char** environ;

using Clock = std::chrono::steady_clock;

namespace {

// Built once, on the first call. The arguments are static because QApplication refers to them for
// its whole life, and a platform already set in the environment is kept.
QApplication& app() {
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_agent_pane_echo";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Runs one command to its end. The first argument must be a full path, since posix_spawn does not
// search PATH. The result is -1 if the spawn failed, otherwise the raw wait status, in which an
// exit code of 1 reads as 256.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers lead into the caller's strings, which live through the call. The cast only
    // meets the signature of posix_spawn, which does not write to them.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Takes the sample at index p times the count, cut to a whole number: of 300 samples, 0.5 gives
// index 150 and 0.99 gives index 297, the third largest. No samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Both tmux clients get this same small environment, so they draw for the same terminal type and a
// difference between them does not come from the caller's shell.
std::vector<std::string> environment() {
    return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8",
            "HOME=" + std::filesystem::temp_directory_path().string()};
}

// Attaches every pane to one named session of the bench's own tmux server.
class AttachToSession final : public VelmarTerminal::TerminalSessionRuntime {
public:
    explicit AttachToSession(std::string socket) : socket_(std::move(socket)) {}
    VelmarRuntime::SessionResult<VelmarRuntime::TerminalAttachment> attachment(const VelmarCore::VelmarProject&,
                                                                              const VelmarCore::AgentSession& session) override {
        // The target follows from the session alone and the project is ignored. The session must
        // already exist on this socket, because attach-session does not create one.
        return VelmarRuntime::TerminalAttachment{"/usr/bin/tmux", {"-S", socket_, "attach-session", "-t", session.tmuxName()},
                                                 environment()};
    }
    VelmarRuntime::SessionResult<std::optional<std::string>> workingDirectory(const VelmarCore::VelmarProject&,
                                                                              const VelmarCore::AgentSession&) override {
        // A success that holds no directory, which is different from an error.
        return std::optional<std::string>();
    }

private:
    std::string socket_;
};

struct Echo {
    // Comes first so that the QApplication exists before `window` is constructed; Qt allows no
    // widget without it.
    bool ready = (app(), true);
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("bench-echo-" + std::to_string(getpid()));
    std::string socket = (root / "tmux").string();
    VelmarPlatform::ManualExecutor main;
    VelmarPlatform::ManualExecutor setupExecutor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    VelmarCore::VelmarProject project{VelmarCore::UUID::random(), "Shop", "SHO", "4C8DFF", "/tmp", "claude", 3, {}, {}};
    // The two differ in number and UUID. Their tmux names must differ as well, because new-session
    // refuses a name that is taken.
    VelmarCore::AgentSession chromed = session(1), bare = session(2);
    std::shared_ptr<VelmarTerminal::TerminalSessionController> controller;
    QWidget window;
    Velmarix::AgentTerminalPaneView* chrome = nullptr;
    // Borrowed from the widgets under `chrome`, and null until the constructor's wait has found
    // it. The benchmark checks it before pressing a key.
    TessalyView::TerminalView* chromeView = nullptr;
    std::unique_ptr<TessalyView::LocalProcessTerminalView> bareView;

    static VelmarCore::AgentSession session(int number) {
        return VelmarCore::AgentSession(number, "", "", "", VelmarCore::UUID::random(), std::nullopt, std::string("claude"),
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt);
    }

    Echo() {
        std::filesystem::create_directories(root);
        main.advance(10);  // off zero, so output right after a key is shown at once
        // Raw mode without echo leaves `cat` as the one source of the echo, byte by byte instead
        // of line by line. GO is printed after stty has run, so seeing it on the screen means the
        // session is ready for keys. Raw mode also stops turning a newline into a carriage return
        // and newline, hence the explicit \r.
        const std::string cat = "stty raw -echo; printf 'GO\\r\\n'; exec cat";
        // The first command starts the server and the second joins it through the same socket. The
        // empty configuration and equal size of 80 by 24 keep the twins alike, whatever the user's
        // own tmux settings are.
        for (const auto& s : {chromed, bare})
            run({"/usr/bin/tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", "-s",
                 s.tmuxName(), "/bin/sh", "-c", cat});
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(root / "defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));

        VelmarTerminal::TerminalSessionController::Dependencies d;
        d.runtime = std::make_shared<AttachToSession>(socket);
        d.main = &main;
        d.background = [](std::function<void()> work) { work(); };
        d.attachmentRoot = root / "attachments";
        controller = Velmarix::makeQtTerminal(std::move(d));
        Velmarix::AgentTerminalPaneView::Actions actions;
        actions.openSolo = [] {};
        actions.endSession = [] {};
        chrome = new Velmarix::AgentTerminalPaneView(project, {chromed, controller}, VelmarCore::AgentStatus::working, true,
                                                     actions, *setup, nullptr, &window);
        // 700 by 474 pixels: 640 by 384 for 80 columns and 24 rows at 8 by 16 each, and the rest
        // for what surrounds the terminal.
        window.resize(8 * 80 + 60, 16 * 24 + 90);
        chrome->setGeometry(0, 0, window.width(), window.height());
        window.show();
        controller->select(project, chromed);
        controller->setVisible(true);
        // The view is looked up again in each round, since it may join the widget tree only while
        // events are handled. The wait ends when the controller is attached, the view exists and
        // the session's GO has reached its screen.
        waitFor([&] {
            const auto views = Velmarix::descendants<TessalyView::TerminalView>(chrome);
            chromeView = views.empty() ? nullptr : views.front();
            return controller->attached() && chromeView && screen(*chromeView).find("GO") != std::string::npos;
        });
        if (!chromeView) std::fprintf(stderr, "the chrome's pane did not attach\n");

        bareView = std::make_unique<TessalyView::LocalProcessTerminalView>(main);
        bareView->resize(8 * 80 + 15, 16 * 24);
        bareView->show();
        (void)bareView->startProcess("/usr/bin/tmux", {"-S", socket, "attach-session", "-t", bare.tmuxName()}, environment());
        // The same sign of readiness as for the chrome, so neither side is timed while its session
        // is still starting.
        if (!waitFor([&] { return screen(*bareView).find("GO") != std::string::npos; }))
            std::fprintf(stderr, "the bare view did not attach: %s\n", screen(*bareView).c_str());
    }
    ~Echo() {
        // The server goes first, which ends both sessions, and the clients are shut down after it.
        // The folder is removed last because the socket that kill-server needs lies in it.
        run({"/usr/bin/tmux", "-S", socket, "kill-server"});
        bareView->terminate();
        controller->shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    static std::string screen(TessalyView::TerminalView& view) { return view.terminal().getText({0, 0}, {80, 23}); }
    // Drives both event sources by turns: the executor's work and timers, then Qt's events. The
    // executor's clock moves by 0.0005 in each round, while the limit of 20 seconds is real time.
    // The condition is tested before any pumping, so one that already holds returns at once.
    bool waitFor(const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (Clock::now() > end) return false;
            main.waitAndRun(0.0005);
            main.advance(0.0005);
            QCoreApplication::processEvents();
        }
        return true;
    }
    // One key into `view`; the time until the display pass after it showed the echo.
    double pressAndWait(TessalyView::TerminalView& view, int i) {
        const char c = static_cast<char>('a' + i % 26);
        auto& terminal = view.terminal();
        // The cursor's cell is noted before the key, because the echo moves the cursor on. The row
        // counts from the start of the buffer; taking away yDisp in the wait turns it into a row
        // of the visible part.
        const auto row = terminal.buffer().yBase() + terminal.buffer().y();
        const auto col = terminal.buffer().x();
        const uint64_t passes = view.displayPassCount;
        const auto start = Clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(&view, &press);
        // The letter can be in the buffer before it has been displayed, so a display pass newer
        // than the key is required too.
        waitFor([&] {
            auto ch = terminal.getCharacter(col, row - terminal.buffer().yDisp());
            return view.displayPassCount > passes && ch && !ch->empty() && (*ch)[0] == static_cast<char32_t>(c);
        });
        QCoreApplication::processEvents();  // the paint itself
        // Taken before the row is restarted, so the Return below is not part of the sample.
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        // After the key at column 71 a Return brings the cursor back to column 0. The raw `cat`
        // echoes a bare carriage return, so later keys overwrite the same row. A row takes 72 keys
        // and 72 % 26 is 20, so the old letter in a cell differs from the new one and cannot pass
        // for its echo.
        if (col > 70) {
            QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
            QCoreApplication::sendEvent(&view, &ret);
            waitFor([&] { return terminal.buffer().x() == 0; });
        }
        return us;
    }
};

void BM_KeyToPaintedEchoInTheChrome(benchmark::State& state) {
    Echo echo;
    if (!echo.chromeView) {
        state.SkipWithError("no attached pane");
        return;
    }
    std::vector<double> chrome, bare;
    int i = 0;
    for (auto _ : state) {
        // Alternating, so both see the same moments of a busy machine.
        chrome.push_back(echo.pressAndWait(*echo.chromeView, i));
        // The same `i` gives both views the same letter at the same column.
        bare.push_back(echo.pressAndWait(*echo.bareView, i));
        ++i;
    }
    state.counters["chrome_median_us"] = percentile(chrome, 0.5);
    state.counters["chrome_p99_us"] = percentile(chrome, 0.99);
    state.counters["bare_median_us"] = percentile(bare, 0.5);
    state.counters["bare_p99_us"] = percentile(bare, 0.99);
    state.counters["chrome_over_bare"] = percentile(chrome, 0.5) / std::max(percentile(bare, 0.5), 1e-9);
}

// 300 rounds are 300 keys to each view, all on one Echo, as a fixed count needs no trial runs.
BENCHMARK(BM_KeyToPaintedEchoInTheChrome)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
