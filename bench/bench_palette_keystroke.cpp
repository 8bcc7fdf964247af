// One typed key in the command palette, from the key event at its search
// field to the repaint of its list, the palette shown offscreen over the
// real workspace model: with 2,000 projects of 3 live sessions and 2 dormant
// personas each (12,000 rows) beside the same key in a palette without
// projects, and with the extended recording running (every event takes a
// fresh snapshot) beside it off; and the same key with the overview page of
// those projects (2,000 cards) behind the palette, as in the main window.
// The field holds "kueche-" (every project's folder, so all 12,000 rows)
// and the key alternates between typing "1" and erasing it, so the list
// changes between its 12,000 rows and the rows of the 1,111 projects whose
// folder is kueche-1… (rows that stay as they were keep their lines and are
// not drawn again; the list still repaints what changed). A lone "1" would
// not do: the temporary home's random name may hold one, and then every
// row matches and the list does not change. p50 and p99 are per key, beside a one-frame budget of
// 16.7 ms; compare the pairs as ratios within one run. The palette's entries
// over the same workspace, made afresh and kept, are measured beside them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "WorkspaceBenchModels.h"
#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarProjects/OrganizationStore.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "Velmarix/CommandPalette/CommandPaletteModel.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Shell/MainWindowPages.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// The application's models over the store's file, every session marked
// running (no tmux is started), the palette with its recording.
struct World : VelmarixBench::WorkspaceModels {
    Velmarix::SerialWorker writer;
    std::shared_ptr<Velmarix::DiagnosticRecording> recording;
    std::shared_ptr<Velmarix::WorkspacePaletteBridge> bridge;
    std::unique_ptr<QWidget> window;
    Velmarix::CommandPaletteView* view = nullptr;

    std::unique_ptr<Velmarix::MainWindowPageContext> context;

    explicit World(int projectCount, bool overviewBehind = false) {
        VelmarixBench::application("bench_palette_keystroke");
        Velmarix::DiagnosticRecording::Options options;
        options.directory = home.root / "diagnostics";
        options.writerQueue = writer.queue();
        recording = Velmarix::DiagnosticRecording::make(main, std::move(options));
        build({}, [this](Velmarix::WorkspaceModel::Dependencies& w) {
            w.palette = std::make_shared<Velmarix::CommandPaletteModel>(recording);
        });
        bridge = std::make_shared<Velmarix::WorkspacePaletteBridge>(workspace);
        load(projectCount);
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        if (overviewBehind) {
            context.reset(new Velmarix::MainWindowPageContext{*workspace, *setup, {}, {}, {}, {}});
            Velmarix::makeOverviewPage(*context, window.get())->resize(window->size());
        }
        view = static_cast<Velmarix::CommandPaletteView*>(Velmarix::makeCommandPaletteView(*workspace, *setup, window.get()));
        window->show();
        QApplication::processEvents();
        palette().toggle(*bridge, setup.get());
        settle();
    }

    ~World() {
        recording->clear();
        main.runPending();
        window.reset();
        context.reset();
        // The models go before the recording's writer does.
        bridge.reset();
        workspace.reset();
    }

    Velmarix::CommandPaletteModel& palette() { return workspace->palette(); }

    void load(int count) {
        std::vector<VelmarProject> projects;
        for (int p = 0; p < count; ++p) {
            const std::string n = std::to_string(p);
            std::vector<AgentSession> running;
            for (int s = 1; s <= 3; ++s)
                running.emplace_back(s, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                                     "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            std::vector<VelmarCore::Persona> personas{
                VelmarCore::Persona("Reviewer " + n, VelmarCore::PersonaTheme::tester, "claude", std::nullopt),
                VelmarCore::Persona("Writer " + n, VelmarCore::PersonaTheme::coder, "claude", std::nullopt)};
            projects.push_back(VelmarProject(UUID::random(), "Küche Projekt " + n, "K" + n, "3366FF",
                                         (home.root / ("kueche-" + n)).string(), "claude", 4, std::move(running),
                                         std::move(personas)));
        }
        WorkspaceModels::load(projects, true);
    }

    void settle() {
        for (int i = 0; i < 50; ++i) QApplication::processEvents();
    }
};

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// One key at the field, then the event loop until the field and, when the
// palette has rows, the list have painted.
void Keystroke(benchmark::State& state) {
    const int projects = static_cast<int>(state.range(0));
    const bool recording = state.range(1) != 0;
    World world(projects, state.range(2) != 0);
    auto* field = world.view->searchField();
    if (!field || !world.palette().presented()) {
        state.SkipWithError("the palette is not shown");
        return;
    }
    if (recording) world.palette().startExtendedRecording(world.bridge, world.setup.get());
    for (const QChar c : QStringLiteral("kueche-")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
    world.settle();
    world.main.runPending();
    const bool rows = projects > 0;
    PaintCounter fieldPaints(field);
    PaintCounter listPaints(world.view->list()->viewport());
    std::vector<double> times;
    std::size_t shown = 0;
    int key = 0;
    for (auto _ : state) {
        const bool typing = key++ % 2 == 0;
        const int fieldBefore = fieldPaints.paints, listBefore = listPaints.paints;
        const auto begin = Clock::now();
        QKeyEvent press(QEvent::KeyPress, typing ? Qt::Key_1 : Qt::Key_Backspace, Qt::NoModifier,
                        typing ? QStringLiteral("1") : QString());
        QApplication::sendEvent(field, &press);
        bool painted = false;
        for (int turn = 0; turn < 10000 && !painted; ++turn) {
            QApplication::processEvents();
            painted = fieldPaints.paints > fieldBefore && (!rows || listPaints.paints > listBefore);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (!painted) {
            state.SkipWithError("the palette did not repaint");
            break;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        // The recording's hand-over of its writes belongs to the key.
        world.main.runPending();
        shown = world.view->rowButtons().size();
    }
    state.counters["rows"] = static_cast<double>(shown);
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["budget_ms"] = 1000.0 / 60;
    state.counters["events"] = world.recording->eventCount();
}
BENCHMARK(Keystroke)
    ->ArgNames({"projects", "recording", "overview"})
    ->Args({2000, 0, 0})
    ->Args({0, 0, 0})
    ->Args({2000, 0, 1})
    ->Args({0, 0, 1})
    ->Args({2000, 1, 0})
    ->Args({0, 1, 0})
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The palette's rows over the same real workspace, empty and one-token
// queries: made afresh, as after a change of the workspace (a new palette
// each time), and kept, as for a second look within one key.
void EntriesOverTheWorkspace(benchmark::State& state) {
    World world(2000);
    const std::string query = state.range(0) ? "kuche" : "";
    const bool kept = state.range(1) != 0;
    world.palette().setQuery(query);
    std::size_t rows = 0;
    for (auto _ : state) {
        if (kept) {
            const auto entries = world.palette().sharedEntries(*world.bridge, world.setup.get());
            rows = entries->size();
            benchmark::DoNotOptimize(entries.get());
        } else {
            Velmarix::CommandPaletteModel fresh;
            fresh.setQuery(query);
            const auto entries = fresh.sharedEntries(*world.bridge, world.setup.get());
            rows = entries->size();
            benchmark::DoNotOptimize(entries.get());
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(EntriesOverTheWorkspace)
    ->ArgNames({"query", "kept"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
