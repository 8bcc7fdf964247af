// A status change shown in six agent panes at once: each pane's chrome
// updates its badge in place and the six are painted. Beside it, in the same
// run, the peer: the same six pane widgets only repainted, no change. The
// ratio of the two medians is what the in-place update costs over a paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

#include "../src/VelmarTerminal/tests/HeadlessPane.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/TerminalPaneView.h"
#include "Velmarix/AgentPanes/views/AgentTerminalPaneView.h"

using Clock = std::chrono::steady_clock;

namespace {

// The argument count, name and array are static because QApplication refers to them for as long as
// it lives. The last argument of setenv is 0, so a platform chosen by the caller stays in force.
QApplication& app() {
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_agent_pane_chrome";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Sorts its own copy, so the caller's samples keep their order. The index is p times the count,
// cut to a whole number: 200 samples at 0.5 give index 100, the 101st smallest. The min keeps p =
// 1 inside the vector, and no samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct SixPanes {
    // Must stay the first member: it creates the QApplication before `window` below is
    // constructed, and Qt aborts when a QWidget is made without one.
    bool ready = (app(), true);
    // The process id keeps two runs at the same time out of each other's folder.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("bench-chrome-" + std::to_string(getpid()));
    VelmarPlatform::ManualExecutor main;
    VelmarPlatform::ManualExecutor setupExecutor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::shared_ptr<VelmarTerminalTesting::HeadlessPaneHost> host = std::make_shared<VelmarTerminalTesting::HeadlessPaneHost>(main);
    VelmarCore::VelmarProject project{VelmarCore::UUID::random(), "Shop", "SHO", "4C8DFF", "/tmp", "claude", 3, {}, {}};
    QWidget window;
    // Borrowed pointers: the panes are children of `window`, which deletes them. As `window` is
    // declared after the host, the setup model and the executors, the panes are gone before the
    // things they refer to.
    std::vector<Velmarix::AgentTerminalPaneView*> panes;

    SixPanes() {
        std::filesystem::create_directories(root);
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(root / "defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
        window.resize(1800, 900);
        Velmarix::AgentTerminalPaneView::Actions actions;
        actions.openSolo = [] {};
        actions.endSession = [] {};
        for (int i = 0; i < 6; ++i) {
            VelmarTerminal::TerminalSessionController::Dependencies p;
            p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(
                std::make_shared<VelmarRuntime::TmuxProjectSessions>(root / "sockets", root / "control", root / "adapters"));
            p.host = host;
            p.main = &main;
            // Runs the work at once on this thread, so no other thread disturbs the timing.
            p.background = [](std::function<void()> work) { work(); };
            const VelmarCore::AgentSession session(i + 1, "", "", "", VelmarCore::UUID::random(), std::nullopt,
                                                   std::string("claude"), std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt);
            auto* pane = new Velmarix::AgentTerminalPaneView(project, {session, VelmarTerminal::TerminalSessionController::make(std::move(p))},
                                                             VelmarCore::AgentStatus::idle, i == 0, actions, *setup, nullptr,
                                                             &window);
            // Three columns and two rows of 600 by 450 fill the 1800 by 900 window exactly. Pane
            // 4, for example, lands at x = 600, y = 450.
            pane->setGeometry((i % 3) * 600, (i / 3) * 450, 600, 450);
            panes.push_back(pane);
        }
        // Showing the window and handling its events here keeps the first layout and paint out of
        // the timed rounds.
        window.show();
        QCoreApplication::processEvents();
    }
    ~SixPanes() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Paints the six now, as the event loop would after the change.
    void paint() {
        // repaint() paints before it returns. update() would only queue a paint, which would then
        // fall outside the measured time.
        for (auto* pane : panes) pane->repaint();
    }
};

void BM_StatusInSixPanes(benchmark::State& state) {
    SixPanes six;
    // The panes start idle and the first round sets working, so the alternation makes each round a
    // real change and not a repeat of the current status.
    const VelmarCore::AgentStatus statuses[] = {VelmarCore::AgentStatus::working, VelmarCore::AgentStatus::idle};
    std::vector<double> changed, repainted;
    int n = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (auto* pane : six.panes) pane->setStatus(statuses[n % 2]);
        six.paint();
        changed.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // The peer in the same run: the same six painted with nothing changed.
        start = Clock::now();
        six.paint();
        repainted.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++n;
    }
    state.counters["status_median_us"] = percentile(changed, 0.5);
    state.counters["repaint_median_us"] = percentile(repainted, 0.5);
    // The floor of 1e-9 avoids a division by zero. Medians of 300 and 200 microseconds give 1.5.
    state.counters["status_over_repaint"] = percentile(changed, 0.5) / std::max(percentile(repainted, 0.5), 1e-9);
}

// A fixed count lets the library run the function without trial runs to find one, so the six panes
// are built once per run. The library's own time covers both paints of a round; the counters keep
// them apart.
BENCHMARK(BM_StatusInSixPanes)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
