// The notification sidebar with 100 unresolved toasts (20 of them questions
// with four options, the rest completed agents), offscreen:
// - updating the shown sidebar after one toast changes (a completed agent
//   acknowledged; it completes again untimed between keys);
// - the first show of that sidebar, from construction to its first paint;
// next to building and showing one row of the same kind in the same run.
// Compare them as ratios within one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"

namespace {

namespace fs = std::filesystem;
using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarNotifications::AgentToast;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_notification_sidebar";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// The setup model's defaults file, removed at exit.
struct Scratch {
    fs::path folder;
    Scratch() {
        char pattern[] = "/tmp/bench-notification-sidebar-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(folder); }
};

fs::path scratch() {
    static const Scratch s;
    return s.folder;
}

void settle(VelmarPlatform::ManualExecutor& main) {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        main.runPending();
    }
    QApplication::processEvents();
}

constexpr int toastCount = 100;
constexpr int questionCount = 20;

// The toast centre holding the 100 toasts, and what a sidebar needs beside it.
struct World {
    QApplication& application = app();  // before any widget
    VelmarPlatform::ManualExecutor main;
    VelmarPlatform::ManualExecutor setupExecutor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    VelmarNotifications::AgentToastCenter center{main, 3, 10};
    Velmarix::NotificationKeyboardNavigation keyboard;
    VelmarProject project{"Shop", "SH", "3366FF", "/work/Shop", "claude"};
    VelmarNotifications::AgentStatuses statuses;
    QWidget window;

    World() {
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(scratch() / "defaults.json"),
            VelmarLocalAI::LocalHardware{64, false, 0, std::nullopt, 16, std::nullopt, 24, "Radeon"}, std::nullopt, nullptr,
            setupExecutor, std::vector<std::string>{"en"}, std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
        keyboard.main = &main;
        for (int i = 1; i <= toastCount; ++i)
            project.sessions.emplace_back(i, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                                          std::string("claude"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        for (const auto& s : project.sessions) statuses[s.tmuxName()] = AgentStatus::working;
        center.observe(project, statuses);
        std::vector<VelmarNotifications::QuestionRequest> requests;
        for (int i = 0; i < toastCount; ++i) {
            const auto& session = project.sessions[static_cast<std::size_t>(i)];
            if (i < questionCount) {
                VelmarNotifications::QuestionRequest r;
                r.id = UUID::random();
                r.producerPID = static_cast<std::int32_t>(::getpid());
                r.agentID = session.id();
                r.toolUseID = "toolu_" + std::to_string(i);
                std::vector<VelmarQuestions::QuestionOption> options;
                for (int o = 0; o < 4; ++o) options.push_back({"Option " + std::to_string(o), std::nullopt});
                r.questions = {VelmarQuestions::AgentQuestion("Which way on step " + std::to_string(i) + "?", std::nullopt,
                                                              options, false, std::nullopt, std::nullopt)};
                r.expiresAt = VelmarCore::Date::now().addingSeconds(24 * 3600);
                requests.push_back(r);
                statuses[session.tmuxName()] = AgentStatus::question;
            } else {
                statuses[session.tmuxName()] = AgentStatus::completed;
            }
        }
        center.observe(project, statuses);
        center.synchronize(requests, {project});
        main.runPending();
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        window.resize(1000, 700);
        window.show();
        settle(main);
    }

    Velmarix::NotificationSidebar* makeSidebar() {
        auto* sidebar = new Velmarix::NotificationSidebar(
            center, *setup, [](const AgentToast&) {},
            [](const AgentToast&, const VelmarQuestions::Answers&, std::function<void(bool)> done) { done(false); },
            keyboard, &window);
        window.layout()->addWidget(sidebar);
        return sidebar;
    }

    // Completes the agent of session `index` again after it was acknowledged.
    void complete(std::size_t index) {
        const auto name = project.sessions[index].tmuxName();
        statuses[name] = AgentStatus::working;
        center.observe(project, statuses);
        statuses[name] = AgentStatus::completed;
        center.observe(project, statuses);
    }
    std::optional<UUID> toastOf(std::size_t index) const {
        for (const auto& t : center.unresolved())
            if (t.session.id() == project.sessions[index].id()) return t.id;
        return std::nullopt;
    }
};

void BM_SidebarUpdateOneToast(benchmark::State& state) {
    World w;
    auto* sidebar = w.makeSidebar();
    settle(w.main);
    const std::size_t index = toastCount - 1;  // a completed agent
    for (auto _ : state) {
        const auto id = w.toastOf(index);
        if (!id) {
            state.SkipWithError("the toast is missing");
            break;
        }
        w.center.acknowledge(*id);
        settle(w.main);
        state.PauseTiming();
        w.complete(index);
        settle(w.main);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(sidebar->rowCount());
    state.SetLabel("100 toasts, one acknowledged");
}
BENCHMARK(BM_SidebarUpdateOneToast)->Unit(benchmark::kMicrosecond);

void BM_SidebarFirstShow(benchmark::State& state) {
    World w;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto* sidebar = w.makeSidebar();
        settle(w.main);
        rows = sidebar->rowCount();
        state.PauseTiming();
        delete sidebar;
        settle(w.main);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetLabel("100 toasts, 20 questions of four options");
}
BENCHMARK(BM_SidebarFirstShow)->Unit(benchmark::kMicrosecond);

// The peer: one question row of the same toasts, built and shown.
void BM_BuildOneRow(benchmark::State& state) {
    World w;
    const AgentToast toast = w.center.unresolved().front();
    for (auto _ : state) {
        auto* row = new Velmarix::NotificationSidebarRow(
            toast, *w.setup, w.keyboard, [] {},
            [](const AgentToast&, const VelmarQuestions::Answers&, std::function<void(bool)> done) { done(false); },
            [] {}, &w.window);
        w.window.layout()->addWidget(row);
        row->show();
        settle(w.main);
        state.PauseTiming();
        delete row;
        settle(w.main);
        state.ResumeTiming();
    }
    state.SetLabel(toast.question ? "one question row" : "one row");
}
BENCHMARK(BM_BuildOneRow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
