// The load-issues banner of the notes pane (the real model and view,
// offscreen) given a folder's most skipped files (257) and four times as
// many: a new list while the banner is collapsed, a new list while it is
// expanded, and expanding it over a list already given; and one change of
// the pane (a keystroke's draft) while expanded. Each iteration runs the
// event loop until the pane is laid out. Reported beside the time: the
// entries made ("made") and the process's peak resident size above what
// was resident before the work ("peak_MB"). The list's cost should follow
// the entries in view, not the issues: 1,024 at most twice 257, and a new
// expanded list of 8 (more than the box shows) the peer of both.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VelmarNotes/NoteRecords.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/NotesLoadIssuesList.h"
#include "Velmarix/Notes/views/ProjectNotesView.h"

#include "PeakMemory.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;
using Issue = VelmarNotes::ProjectDocumentIssue;

namespace {

// An empty project: the issues are handed to the model as a scan gives them.
struct Project {
    fs::path root = makeScratchFolder("velmar-bench-notes-load-issues");
    ~Project() { fs::remove_all(root); }
};
Project& project() {
    static Project p;
    return p;
}

// `count` issues as one folder's scan gives them, the last for the files
// beyond the limit; each round names other files, so every list is new.
std::vector<Issue> issues(int count, int round) {
    std::vector<Issue> out;
    out.reserve(static_cast<std::size_t>(count));
    const std::string folder = "docs/archive-" + std::to_string(round) + "/";
    for (int i = 0; i + 1 < count; ++i) {
        const std::string path = folder + "meeting-notes-of-the-platform-team-" + std::to_string(i) + ".md";
        switch (i % 4) {
            case 0: out.push_back({path, Issue::Reason::fileTooLarge, 2097152}); break;
            case 1: out.push_back({path, Issue::Reason::unavailable, std::nullopt}); break;
            case 2: out.push_back({path, Issue::Reason::multipleLinks, std::nullopt}); break;
            default: out.push_back({path, Issue::Reason::invalidText, std::nullopt}); break;
        }
    }
    out.push_back({"", Issue::Reason::scanLimit, std::nullopt});
    return out;
}

struct Pane {
    VelmarPlatform::ManualExecutor main;
    VelmarOnboarding::OnboardingModel setup{{},
                                            nullptr,
                                            VelmarPlatform::UserDefaults(project().root / "setup-defaults.json"),
                                            VelmarLocalAI::LocalHardware{},
                                            std::nullopt,
                                            nullptr,
                                            main,
                                            {"en"},
                                            std::make_shared<VelmarOnboarding::TextTables>(
                                                fs::path(VELMAR_BENCH_FIXTURES "/../../src/VelmarOnboarding/resources"))};
    std::unique_ptr<Velmarix::ProjectNotesModel> model;
    std::unique_ptr<Velmarix::ProjectNotesView> view;
    int round = 0;

    Pane() {
        Velmarix::ProjectNotesModel::Environment env;
        env.hookRecoveryDirectory = project().root / "hook-drafts";
        model = std::make_unique<Velmarix::ProjectNotesModel>(env);
        model->open({"Bench", "BEN", "112233", project().root.string(), "claude"}, false);
        view = std::make_unique<Velmarix::ProjectNotesView>(
            *model, setup, [] {}, [](const std::string&) {}, [](VelmarWebView::WebViewConfiguration configuration) {
                auto web = std::make_unique<VelmarWebView::FakeWebView>(std::move(configuration));
                return std::pair<std::unique_ptr<VelmarWebView::WebView>, QWidget*>(std::move(web), new QWidget());
            });
        view->resize(1000, 700);
        view->show();
        settle();
    }
    ~Pane() {
        view.reset();
        settle();
    }
    // The pane laid out and shown, as the next turn of the event loop has it.
    static void settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    void give(int count) { model->loadIssues.set(issues(count, ++round)); }
    std::size_t made() const {
        return static_cast<std::size_t>(view->loadIssuesList()
                                            ->content()
                                            ->findChildren<QWidget*>(QStringLiteral("load-issue"), Qt::FindDirectChildrenOnly)
                                            .size());
    }
};

// Runs `work` timed, with `prepare` untimed before it, and reports the peak.
template <typename Prepare, typename Work>
void measure(benchmark::State& state, Pane& pane, Prepare prepare, Work work) {
    timedWithPeak(state, prepare, [&] {
        work();
        Pane::settle();
    });
    state.counters["made"] = static_cast<double>(pane.made());
}

void NewListCollapsed(benchmark::State& state) {
    Pane pane;
    const int count = static_cast<int>(state.range(0));
    measure(state, pane, [] {}, [&] { pane.give(count); });
}
BENCHMARK(NewListCollapsed)->Arg(257)->Arg(1024)->Unit(benchmark::kMillisecond);

void NewListExpanded(benchmark::State& state) {
    Pane pane;
    const int count = static_cast<int>(state.range(0));
    pane.model->loadIssuesExpanded.set(true);
    pane.give(count);
    Pane::settle();
    measure(state, pane, [] {}, [&] { pane.give(count); });
}
BENCHMARK(NewListExpanded)->Arg(8)->Arg(257)->Arg(1024)->Unit(benchmark::kMillisecond);

void Expanding(benchmark::State& state) {
    Pane pane;
    const int count = static_cast<int>(state.range(0));
    pane.give(count);
    measure(
        state, pane,
        [&] {
            pane.model->loadIssuesExpanded.set(false);
            Pane::settle();
        },
        [&] { pane.model->loadIssuesExpanded.set(true); });
}
BENCHMARK(Expanding)->Arg(257)->Arg(1024)->Unit(benchmark::kMillisecond);

// Any change the pane shows while the list is expanded, here a draft's keystroke.
void PaneChangeExpanded(benchmark::State& state) {
    Pane pane;
    const int count = static_cast<int>(state.range(0));
    pane.model->loadIssuesExpanded.set(true);
    pane.give(count);
    Pane::settle();
    int key = 0;
    measure(state, pane, [] {}, [&] { pane.model->draftText.set("draft " + std::to_string(++key)); });
}
BENCHMARK(PaneChangeExpanded)->Arg(257)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A private home, so that nothing of the run reaches the user's folders.
    const fs::path home = makeScratchFolder("velmar-bench-notes-load-issues-home");
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::setenv(name, (home / name).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char name[] = "bench_notes_load_issues";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
