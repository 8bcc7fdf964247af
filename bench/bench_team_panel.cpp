// The team panel with 50, 200 and 800 workers, each with a task, shown in a
// scroll area 360 by 800 as the assistant view holds it: its first build,
// one worker's status changing, a reload with nothing changed, and "task 1"
// typed into its search one key at a time; each with the process's peak
// memory over the work and the number of worker cards made. The cost should
// follow the cards in view, not the workers.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Assistant/views/AssistantTeamPanel.h"

#include "PeakMemory.h"
#include "ScratchFolder.h"

namespace {

using Velmarix::AssistantTeamPanel;
using Velmarix::AssistantWorker;
using VelmarCore::AgentStatus;
using VelmarCore::UUID;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_team_panel";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

const std::filesystem::path& scratch() {
    static const ScratchFolder folder("bench-team-panel");
    return folder.path();
}

VelmarOnboarding::OnboardingModel& setup() {
    static VelmarPlatform::ManualExecutor executor;
    static auto model = std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(scratch() / "defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
    return *model;
}

// A persona's team of `count` workers, worker i holding "task i", in
// projects of 50 sessions each; like the model's, each worker carries its
// whole project.
AssistantTeamPanel::Inputs team(int count) {
    AssistantTeamPanel::Inputs in;
    in.persona = VelmarCore::Persona{"Ada", VelmarCore::PersonaTheme::planner, "claude", std::nullopt};
    in.live = true;
    for (int first = 1; first <= count; first += 50) {
        VelmarCore::VelmarProject project{UUID::random(), "Web " + std::to_string(first), "W" + std::to_string(first),
                                          "3366FF", "/tmp/web", "claude", 1, {}, {}};
        const int last = std::min(count, first + 49);
        for (int i = first; i <= last; ++i)
            project.sessions.emplace_back(i, "/bin/sh", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                                          std::string("claude"), std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt);
        project.nextAgentNumber = last + 1;
        if (!in.project) in.project = project;
        for (const auto& session : project.sessions) {
            VelmarControl::ControlTask task;
            task.id = UUID::random();
            task.projectID = project.id();
            task.title = "task " + std::to_string(session.number());
            task.instructions = "Work on part " + std::to_string(session.number()) + " of the plan and report back.";
            task.assignedSessionID = session.id();
            task.status = VelmarControl::ControlTaskStatus::running;
            task.updatedAt = VelmarCore::Date{double(session.number())};
            in.tasks.push_back(task);
            in.workers.push_back(AssistantWorker{project, session, AgentStatus::idle, task, true});
        }
    }
    return in;
}

// The panel in a scroll area, as the assistant view holds it, shown.
struct Shown {
    QScrollArea scroll;
    AssistantTeamPanel* panel = nullptr;
    Shown() {
        scroll.setWidgetResizable(true);
        scroll.setFrameShape(QFrame::NoFrame);
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll.resize(360, 800);
        auto* backdrop = new QWidget;
        auto* box = new QVBoxLayout(backdrop);
        box->setContentsMargins(0, 0, 0, 0);
        panel = new AssistantTeamPanel(setup(), nullptr);
        box->addWidget(panel);
        scroll.setWidget(backdrop);
        scroll.show();
        settle();
    }
    // What the event loop does next: deletions, layouts (a level of the
    // area's content a turn) and painting.
    static void settle() {
        for (int turn = 0; turn < 4; ++turn) {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
};

// The inputs are copied before the clock runs: the view hands the panel its own.
void FirstBuild(benchmark::State& state) {
    app();
    const auto in = team(int(state.range(0)));
    std::unique_ptr<Shown> shown;
    AssistantTeamPanel::Inputs handed;
    timedWithPeak(
        state,
        [&] {
            shown.reset();
            shown = std::make_unique<Shown>();
            handed = in;
        },
        [&] {
            shown->panel->update(std::move(handed));
            Shown::settle();
        });
    state.counters["cards"] = double(shown->panel->cards().size());
}
BENCHMARK(FirstBuild)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first worker, in view and in the graph, turns from idle to working or back.
void StatusChange(benchmark::State& state) {
    app();
    auto in = team(int(state.range(0)));
    Shown shown;
    shown.panel->update(in);
    Shown::settle();
    AssistantTeamPanel::Inputs handed;
    timedWithPeak(
        state,
        [&] {
            auto& status = in.workers.front().status;
            status = status == AgentStatus::idle ? AgentStatus::working : AgentStatus::idle;
            handed = in;
        },
        [&] {
            shown.panel->update(std::move(handed));
            Shown::settle();
        });
    state.counters["cards"] = double(shown.panel->cards().size());
}
BENCHMARK(StatusChange)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(10);

// The model's reload every 2 s when nothing changed: the panel finds it the same.
void UnchangedReload(benchmark::State& state) {
    app();
    const auto in = team(int(state.range(0)));
    Shown shown;
    shown.panel->update(in);
    Shown::settle();
    AssistantTeamPanel::Inputs handed;
    timedWithPeak(
        state, [&] { handed = in; },
        [&] {
            shown.panel->update(std::move(handed));
            Shown::settle();
        });
    state.counters["cards"] = double(shown.panel->cards().size());
}
BENCHMARK(UnchangedReload)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(10);

// "task 1" typed one key at a time: six searches, timed together.
void SearchSixKeys(benchmark::State& state) {
    app();
    const auto in = team(int(state.range(0)));
    Shown shown;
    shown.panel->update(in);
    Shown::settle();
    const QString typed = QStringLiteral("task 1");
    timedWithPeak(
        state,
        [&] {
            shown.panel->setQuery(QString());
            Shown::settle();
        },
        [&] {
            for (qsizetype n = 1; n <= typed.size(); ++n) {
                shown.panel->setQuery(typed.left(n));
                Shown::settle();
            }
        });
    state.counters["cards"] = double(shown.panel->cards().size());
    state.counters["shown"] = double(shown.panel->visibleWorkers().size());
}
BENCHMARK(SearchSixKeys)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
