// The notification sidebar with 100 unresolved toasts (20 of them questions
// with four options, the rest completed agents), offscreen:
// - updating the shown sidebar after one toast changes (a completed agent
//   acknowledged; it completes again untimed between keys);
// - the first show of that sidebar, from construction to its first paint;
// next to building and showing one row of the same kind in the same run.
// Compare them as ratios within one run.
// And a language switch (English to German, then back) with 1,000 rows, all
// built, measured turn by turn of the event loop until every row reads in
// the new language, beside the budget of one turn.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"

#include "ScratchFolder.h"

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
        folder = makeScratchFolder("bench-notification-sidebar");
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

// The shipped string tables, found from the benchmarks' fixtures.
fs::path textResources() { return fs::path(VELMAR_BENCH_FIXTURES).parent_path().parent_path() / "src/VelmarOnboarding/resources"; }

// The toast centre holding the toasts (100 by default), and what a sidebar needs beside it.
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

    // With `tables` the shipped texts, else every key shows itself.
    explicit World(int toasts = toastCount, int questions = questionCount, bool tables = false) {
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(scratch() / "defaults.json"),
            VelmarLocalAI::LocalHardware{64, false, 0, std::nullopt, 16, std::nullopt, 24, "Radeon"}, std::nullopt, nullptr,
            setupExecutor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(tables ? std::optional<fs::path>(textResources())
                                                                  : std::nullopt));
        setup->setLanguage(VelmarOnboarding::AppLanguage::english);
        keyboard.main = &main;
        for (int i = 1; i <= toasts; ++i)
            project.sessions.emplace_back(i, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                                          std::string("claude"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        for (const auto& s : project.sessions) statuses[s.tmuxName()] = AgentStatus::working;
        center.observe(project, statuses);
        std::vector<VelmarNotifications::QuestionRequest> requests;
        for (int i = 0; i < toasts; ++i) {
            const auto& session = project.sessions[static_cast<std::size_t>(i)];
            if (i < questions) {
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

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Whether every row shows the status and footer texts of the current language.
bool allInLanguage(const World& w, const Velmarix::NotificationSidebar& sidebar) {
    const QString awaiting = QString::fromStdString(w.setup->text("notifications.awaiting"));
    const QString review = QString::fromStdString(w.setup->text("notifications.review"));
    for (const auto& toast : w.center.unresolved()) {
        const auto* row = sidebar.row(toast.id);
        if (!row) continue;  // a placeholder is built in the language of its time
        if (row->statusLabel()->text() != QString::fromStdString(w.setup->text(toast.messageKey()))) return false;
        if (row->footerLabel()->text() != (toast.status == AgentStatus::question ? awaiting : review)) return false;
    }
    return true;
}

// 1,000 rows (100 questions of four options, the rest completed agents),
// every one built by scrolling the list through once; each iteration
// switches the language, English to German or back, and turns the loop
// until every row reads in the new language.
void LanguageSwitchWith1000Rows(benchmark::State& state) {
    constexpr int rows = 1000;
    World w(rows, 100, true);
    auto* sidebar = w.makeSidebar();
    settle(w.main);
    auto* bar = sidebar->list()->verticalScrollBar();
    for (int turn = 0; turn < 10000 && bar->value() < bar->maximum(); ++turn) {
        bar->setValue(bar->value() + std::max(bar->pageStep(), 100));
        QApplication::processEvents();
    }
    bar->setValue(0);
    settle(w.main);
    std::size_t built = 0;
    for (const auto& toast : w.center.unresolved()) built += sidebar->rowBuilt(toast.id);
    if (w.center.unresolved().size() != static_cast<std::size_t>(rows) || built != static_cast<std::size_t>(rows))
        return state.SkipWithError("not every row was built");
    std::vector<double> longest, later, first, typical, whole, turnCounts;
    bool german = false;
    for (auto _ : state) {
        german = !german;
        std::vector<double> turns;
        const auto begin = Clock::now();
        // The pick in the language menu: one turn, storing the choice included.
        w.setup->setLanguage(german ? VelmarOnboarding::AppLanguage::german : VelmarOnboarding::AppLanguage::english);
        turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        bool done = false;
        Clock::duration checking{};
        for (int turn = 0; turn < 100000; ++turn) {
            const auto check = Clock::now();
            done = allInLanguage(w, *sidebar);
            checking += Clock::now() - check;
            if (done) break;
            const auto start = Clock::now();
            QApplication::processEvents();
            turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (!done) {
            state.SkipWithError("a row kept the former language");
            break;
        }
        // Without the checks between turns.
        const double all = std::chrono::duration<double, std::milli>(Clock::now() - begin - checking).count();
        state.SetIterationTime(all / 1000);
        longest.push_back(*std::max_element(turns.begin(), turns.end()));
        first.push_back(turns.front());
        later.push_back(turns.size() > 1 ? *std::max_element(turns.begin() + 1, turns.end()) : 0);
        typical.push_back(percentile(turns, 0.5));
        whole.push_back(all);
        turnCounts.push_back(static_cast<double>(turns.size()));
        // The paint and whatever else the switch left for the loop, untimed.
        settle(w.main);
    }
    if (longest.empty()) return;
    state.counters["longest_turn_ms"] = *std::max_element(longest.begin(), longest.end());
    state.counters["p50_longest_turn_ms"] = percentile(longest, 0.5);
    state.counters["switch_turn_ms"] = percentile(first, 0.5);
    state.counters["longest_later_turn_ms"] = *std::max_element(later.begin(), later.end());
    state.counters["p50_turn_ms"] = percentile(typical, 0.5);
    state.counters["all_rows_ms"] = percentile(whole, 0.5);
    state.counters["turns"] = percentile(turnCounts, 0.5);
    state.counters["budget_ms"] = 50;
    state.SetLabel("1,000 rows, English and German in turn");
}
BENCHMARK(LanguageSwitchWith1000Rows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
