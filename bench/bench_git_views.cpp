// The git tab's drawing, each next to a peer drawn in the same run: one
// screen of the history list filled with 10,000 rows against the frame of
// an empty list of the same size, a 2 MB commit shown styled against the
// same text unstyled in the same widget, and what the main thread spends on
// one piece of that commit as it fills in, beside the budget of one frame;
// and a commit of one 2 MB line, of ASCII and of CJK text, shown and then
// scrolled along, beside a frame of the same view, with the most of the
// line shaped at once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <cstdlib>
#include <filesystem>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Git/GitHistoryModel.h"
#include "Velmarix/Git/views/GitHistoryView.h"

using namespace Velmarix;
namespace fs = std::filesystem;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_git_views";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class Rows final : public GitHistoryReading {
public:
    std::expected<std::vector<VelmarRuntime::GitHistoryRow>, VelmarRuntime::CommandFailure> history(
        const std::string&, std::int64_t, std::stop_token) override {
        std::vector<VelmarRuntime::GitHistoryRow> rows;
        for (int i = 0; i < 10'000; ++i) {
            const auto hash = std::string(32, 'a') + std::to_string(10'000'000 + i);
            rows.push_back({static_cast<std::int64_t>(rows.size()), i % 7 ? "| * " : "* | ", hash,
                            "Commit number " + std::to_string(i), "Author", "2024-05-06", i % 50 ? "" : "(tag: v1)"});
            if (i % 5 == 0) rows.push_back({static_cast<std::int64_t>(rows.size()), "|\\ \\", std::nullopt, "", "", "", ""});
        }
        return rows;
    }
    std::expected<std::string, VelmarRuntime::CommandFailure> details(const std::string&, const std::string& hash,
                                                                     std::stop_token) override {
        return "commit " + hash + "\n";
    }
};

struct World {
    VelmarPlatform::ManualExecutor main, setupExecutor;
    fs::path home = fs::temp_directory_path() / "velmarix-bench-git-views";
    VelmarOnboarding::OnboardingModel setup{
        {}, nullptr, VelmarPlatform::UserDefaults(home / "defaults.json"), VelmarLocalAI::LocalHardware::current(),
        std::nullopt, nullptr, setupExecutor, {"en"}, std::make_shared<VelmarOnboarding::TextTables>(std::nullopt)};
    GitHistoryModel model{{&main, [](std::function<void()> work) { work(); }, std::make_shared<Rows>()}};
    GitHistoryView view{model, setup, [] {}};
    World() {
        view.resize(1400, 900);
        view.show();
        model.open(VelmarCore::VelmarProject("Bench", "BEN", "3DD6C9", "/nonexistent", "claude"));
        while (main.runPending()) {
        }
        QApplication::processEvents();
    }
};

World& world() {
    application();
    static World* w = new World;
    return *w;
}

void HistoryListScreen(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        auto image = w.view.list()->grab();
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(HistoryListScreen)->Unit(benchmark::kMillisecond);

void EmptyListScreen(benchmark::State& state) {
    auto& w = world();
    QListView empty;
    QStringListModel none;
    empty.setModel(&none);
    empty.resize(w.view.list()->size());
    empty.show();
    QApplication::processEvents();
    for (auto _ : state) {
        auto image = empty.grab();
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(EmptyListScreen)->Unit(benchmark::kMillisecond);

std::string bigCommit() {
    std::string text = "commit " + std::string(40, 'a') + "\nAuthor:     A <a@x>\nAuthorDate: Mon\n\n    Subject\n\n"
                       " big.txt | 40000 +\n 1 file changed, 40000 insertions(+)\n\ndiff --git a/big.txt b/big.txt\n"
                       "new file mode 100644\n--- /dev/null\n+++ b/big.txt\n@@ -0,0 +1,40000 @@\n";
    for (int i = 0; text.size() < 2'000'000; ++i) text += "+line " + std::to_string(i) + " of a large generated file\n";
    return text;
}

constexpr double frameBudgetMilliseconds = 1000.0 / 60;

// Alternates two texts so that every show replaces the document; the whole
// text, every piece of it, filled in.
void ShowCommit(benchmark::State& state, bool styled) {
    auto& w = world();
    const std::string a = bigCommit(), b = a + " ";
    const GitDiffDocument docs[2] = {styled ? GitDiffDocument::format(a) : GitDiffDocument{a, {}, {}},
                                     styled ? GitDiffDocument::format(b) : GitDiffDocument{b, {}, {}}};
    GitDiffText text;
    text.resize(900, 800);
    text.show();
    int i = 0;
    for (auto _ : state) {
        text.display(docs[i++ % 2]);
        text.fillAll();
        QApplication::processEvents();
    }
    (void)w;
}
void StyledCommit(benchmark::State& state) { ShowCommit(state, true); }
void UnstyledCommit(benchmark::State& state) { ShowCommit(state, false); }
BENCHMARK(StyledCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(UnstyledCommit)->Unit(benchmark::kMillisecond);

// What the main thread spends at once on a 2 MB commit: the first piece of
// a new text (display), and one later piece as the event loop adds it, each
// beside the budget of one frame at 60 Hz.
void CommitPieceOnMainThread(benchmark::State& state, bool first) {
    auto& w = world();
    const std::string a = bigCommit(), b = a + " ";
    const GitDiffDocument docs[2] = {GitDiffDocument::format(a), GitDiffDocument::format(b)};
    GitDiffText text;
    text.resize(900, 800);
    text.show();
    int i = 0;
    for (auto _ : state) {
        if (first || !text.filling()) {
            if (!first) state.PauseTiming();
            text.display(docs[i++ % 2]);
            if (!first) state.ResumeTiming();
        }
        if (!first) text.appendPiece();
    }
    state.counters["frame_budget_ms"] = frameBudgetMilliseconds;
    state.counters["piece_utf16"] = static_cast<double>(GitDiffText::pieceLength);
    (void)w;
}
void StyledCommitFirstPiece(benchmark::State& state) { CommitPieceOnMainThread(state, true); }
void StyledCommitNextPiece(benchmark::State& state) { CommitPieceOnMainThread(state, false); }
BENCHMARK(StyledCommitFirstPiece)->Unit(benchmark::kMillisecond);
BENCHMARK(StyledCommitNextPiece)->Unit(benchmark::kMillisecond);

// A minified file: one line of 2.1 MB in the patch, of ASCII or of CJK
// text (two cells a character, three bytes in UTF-8).
std::string longLineCommit(bool cjk) {
    std::string text = "commit " + std::string(40, 'b') + "\nAuthor:     A <a@x>\n\n    Minified\n\n"
                       "diff --git a/m.js b/m.js\n--- a/m.js\n+++ b/m.js\n@@ -0,0 +1 @@\n+";
    for (int i = 0; text.size() < 2'100'000; ++i)
        text += cjk ? "var \u5909\u6570" + std::to_string(i) + "=\u300C\u6F22\u5B57\u300D;" : "var a" + std::to_string(i) + "=1;";
    return text + "\n";
}

// Showing the long-line commit (a new text each time) up to its first
// frame; and one frame of the same view scrolled a page along the line,
// once the worker has placed every piece of it.
void LongLine(benchmark::State& state, bool show, bool cjk) {
    auto& w = world();
    const std::string a = longLineCommit(cjk), b = a + " ";
    const GitDiffDocument docs[2] = {GitDiffDocument::format(a), GitDiffDocument::format(b)};
    GitDiffText text;
    text.resize(900, 800);
    text.show();
    text.display(docs[1]);
    text.fillAll();
    text.finishMeasuring();
    int i = 0;
    for (auto _ : state) {
        if (show) {
            text.display(docs[i++ % 2]);
            text.fillAll();
        } else {
            auto* bar = text.horizontalScrollBar();
            bar->setValue((bar->value() + bar->pageStep()) % std::max(1, bar->maximum()));
        }
        auto image = text.viewport()->grab();
        benchmark::DoNotOptimize(image);
    }
    state.counters["frame_budget_ms"] = frameBudgetMilliseconds;
    state.counters["most_shaped_utf16"] = static_cast<double>(text.mostShapedAtOnce());
    (void)w;
}
void LongLineCommitShown(benchmark::State& state) { LongLine(state, true, false); }
void LongLineCommitFrame(benchmark::State& state) { LongLine(state, false, false); }
void CJKLongLineCommitShown(benchmark::State& state) { LongLine(state, true, true); }
void CJKLongLineCommitFrame(benchmark::State& state) { LongLine(state, false, true); }
BENCHMARK(LongLineCommitShown)->Unit(benchmark::kMillisecond);
BENCHMARK(LongLineCommitFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(CJKLongLineCommitShown)->Unit(benchmark::kMillisecond);
BENCHMARK(CJKLongLineCommitFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
