// The notes model's recurring work on a project of 1,024 documents (the
// notes folder and three docs/ folders of 256, 32 MiB):
// - one poll (ten per repetition) of the unchanged project, and of the project with one
//   document changed: the main-thread part alone (comparing or applying
//   the snapshot, the selection, starting the filter; see its p50 and p99
//   over the repetitions, beside a one-frame budget) and the whole reload,
//   next to the bare snapshot;
// - filtering for a two-word query, next to a plain byte search for the
//   same words in the unfolded texts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>

#include "VelmarNotes/ProjectDocumentsStore.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Notes/ProjectNotesModel.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

struct Project {
    fs::path root;
    Project() {
        root = makeScratchFolder("velmar-bench-model");
        int n = 0;
        for (const std::string folder : {".velmarix/notes", "docs/a", "docs/b", "docs/c"}) {
            fs::create_directories(root / folder);
            for (int i = 0; i < 256; ++i, ++n) {
                std::string body = "# Note " + std::to_string(n) + "\n";
                while (body.size() < 32 * 1024 - 64) body += "some words of text about the deploy and more ";
                if (n % 7 == 0) body += "the café plan\n";
                (void)VelmarPlatform::writeFileAtomically(root / folder / ("n" + std::to_string(i) + ".md"), body,
                                                          {.mode = 0644, .synchronize = false});
            }
        }
    }
    ~Project() { fs::remove_all(root); }
    VelmarCore::VelmarProject project() const { return {"Bench", "BEN", "112233", root.string(), "claude"}; }
};

Project& project() {
    static Project p;
    return p;
}

// Store calls queue here until the benchmark runs them, so the main-thread
// part can be timed apart.
struct Queued {
    std::deque<std::function<void()>> jobs;
    void runAll() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

// Argument 1: one document changes before each poll (its revision is
// recorded and the list applied); 0: nothing changed on disk.
void BM_PollMainThread(benchmark::State& state) {
    const bool oneChanged = state.range(0) != 0;
    VelmarPlatform::ManualExecutor main;
    Queued queued;
    Velmarix::ProjectNotesModel::Environment env;
    env.main = &main;
    env.makeRunner = [&] { return [&](std::function<void()> job) { queued.jobs.push_back(std::move(job)); }; };
    env.background = [&](std::function<void()> job) { queued.jobs.push_back(std::move(job)); };
    Velmarix::ProjectNotesModel model(env);
    model.open(project().project(), false);
    for (int i = 0; i < 4; ++i) {
        queued.runAll();
        main.runPending();
    }
    const auto changing = project().root / "docs/b/n7.md";
    std::string body;
    if (oneChanged) body = *VelmarPlatform::readFile(changing, 1 << 20, false);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (oneChanged) {
            body.back() = "ab"[round++ % 2];
            (void)VelmarPlatform::writeFileAtomically(changing, body, {.mode = 0644, .synchronize = false});
        }
        model.reload(false);
        queued.runAll();  // the snapshot, off the main thread
        state.ResumeTiming();
        main.runPending();  // applying it (or recording a revision first), the selection, starting the filter
        while (!queued.jobs.empty()) {
            state.PauseTiming();
            queued.runAll();  // the history and the filter, off the main thread
            state.ResumeTiming();
            main.runPending();
        }
    }
    state.counters["budget_us"] = 1e6 / 60;
    state.SetLabel(oneChanged ? "main-thread part of one poll, 1,024 documents, one changed"
                              : "main-thread part of one poll, 1,024 documents, none changed");
}

void BM_PollWhole(benchmark::State& state) {
    VelmarPlatform::ManualExecutor main;
    Velmarix::ProjectNotesModel::Environment env;
    env.main = &main;
    Velmarix::ProjectNotesModel model(env);
    model.open(project().project(), false);
    main.runPending();
    for (auto _ : state) {
        model.reload(false);
        main.runPending();
    }
    state.SetLabel("whole reload, 1,024 documents");
}

void BM_SnapshotPeer(benchmark::State& state) {
    VelmarNotes::ProjectDocumentsStore store(project().root);
    for (auto _ : state) benchmark::DoNotOptimize(store.snapshot());
    state.SetLabel("bare snapshot, 1,024 documents");
}

void BM_Filter(benchmark::State& state) {
    VelmarPlatform::ManualExecutor main;
    Velmarix::ProjectNotesModel::Environment env;
    env.main = &main;
    Velmarix::ProjectNotesModel model(env);
    model.open(project().project(), false);
    main.runPending();
    for (auto _ : state) {
        model.setQuery("plan CAFE");
        main.runPending();
    }
    state.SetLabel("two words, case and accents ignored, 32 MiB");
}

void BM_ByteSearchPeer(benchmark::State& state) {
    VelmarNotes::ProjectDocumentsStore store(project().root);
    const auto notes = *store.list();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& n : notes)
            if (n.body.find("plan") != std::string::npos && n.body.find("café") != std::string::npos) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel("plain byte search for the same words");
}

BENCHMARK(BM_PollMainThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(10)->Repetitions(12)->ComputeStatistics(
    "p99", [](const std::vector<double>& v) {
        auto s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<std::size_t>(s.size() * 0.99))];
    })->ComputeStatistics("p50", [](const std::vector<double>& v) {
        auto s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    })->ReportAggregatesOnly(true);
BENCHMARK(BM_PollWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteSearchPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
