/*
 * Builds the application's models in dependency order and gives tests the loops that make them
 * progress. Models borrows a launcher fixture and an executor, fills in the dependencies and lets
 * a caller adjust the workspace's before it is made; RealProjects owns such a fixture and executor
 * and tracks the projects it creates. Since tmux runs in real time and the models on a virtual
 * clock, waiting means calling pump or one of the advance methods, and both destructors clean up
 * what still runs.
 */
#pragma once
// The models on the real stores and real tmux: a temporary home, the
// launcher's private socket folder with fake harnesses, headless pane views
// and the virtual clock of the main executor. Waiting work runs inline, so a
// model's result is one turn of the main executor away; the toast archive's
// own worker and the pane attach clients are waited for in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "../../VelmarTerminal/tests/HeadlessPane.h"
#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarProjects/OrganizationStore.h"
#include "VelmarProjects/ProjectStore.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace VelmarixTesting {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

// The work ends before the submitting call returns, so anything it throws surfaces in that call
// and no thread has to be joined.
inline Velmarix::BackgroundRunner inlineWork() {
    return [](std::function<void()> work) { work(); };
}

// The id serves for all three leading descriptor texts, and the category is harness for every tool
// made here, tmux included. Without a path the detection carries no location.
inline VelmarCore::ToolDetection detection(const std::string& id, std::optional<std::string> path) {
    VelmarCore::ToolDescriptor tool(id, id, id, VelmarCore::ToolCategory::harness, "", VelmarCore::ToolProvisioning::external);
    std::optional<fs::path> url;
    if (path) url = fs::path(*path);
    return VelmarCore::ToolDetection(tool, url, std::nullopt, std::nullopt);
}

// The setup model as the workspace reads it: tests set its detections and
// local-model members directly, so it scans and installs nothing.
inline std::unique_ptr<VelmarOnboarding::OnboardingModel> makeSetup(const VelmarTesting::TemporaryHome& home) {
    // Static because the returned model may go on using the executor after this function ends. All
    // setup models of the process share it, and nothing here runs what is posted to it.
    static VelmarPlatform::ManualExecutor setupExecutor;
    return std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
}

// One application's models on the launcher fixture's home.
struct Models {
    // The fixture and the executor are borrowed, so both must outlive this object; its destructor
    // still advances the executor.
    VelmarRuntimeTesting::LauncherFixture& f;
    VelmarPlatform::ManualExecutor& main;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions;
    std::shared_ptr<VelmarProjects::ProjectStore> store;
    std::unique_ptr<VelmarNotifications::AgentToastCenter> toasts;
    std::shared_ptr<Velmarix::ProjectOverviewModel> overview;
    std::shared_ptr<Velmarix::ProjectOrganizationModel> organization;
    std::shared_ptr<VelmarTerminalTesting::HeadlessPaneHost> host;
    std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
    // Started, over a transport that records what reaches the desktop.
    std::shared_ptr<VelmarNotificationsTesting::RecordingDesktopNotificationTransport> notificationTransport =
        std::make_shared<VelmarNotificationsTesting::RecordingDesktopNotificationTransport>();
    std::shared_ptr<VelmarNotifications::DesktopAgentNotifications> notifications;
    std::shared_ptr<Velmarix::WorkspaceModel> workspace;
    // Read through sheetPresented at the time of each call, so a test can flip it after the models
    // are built.
    bool sheet = false;

    // Of extra, the store, toasts, main and background fields are overwritten below; whatever else
    // a caller sets is kept. customize sees the filled workspace dependencies last, so its changes
    // win over the values set here.
    Models(VelmarRuntimeTesting::LauncherFixture& fixture, VelmarPlatform::ManualExecutor& executor,
           Velmarix::ProjectOverviewModel::Dependencies extra = {},
           std::function<void(Velmarix::WorkspaceModel::Dependencies&)> customize = {})
        : f(fixture), main(executor) {
        notifications = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
            main, notificationTransport, std::make_shared<VelmarNotificationsTesting::MemoryDesktopNotificationPreferences>());
        notifications->start();
        sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot,
                                                                         std::nullopt, f.preparation);
        store = std::make_shared<VelmarProjects::ProjectStore>(std::nullopt, sessions, nullptr, f.preparation);
        toasts = std::make_unique<VelmarNotifications::AgentToastCenter>(main, 3, 10);
        extra.store = store;
        // A bare pointer: toasts is declared before overview so that it is destroyed after this
        // struct's reference to the model.
        extra.toasts = toasts.get();
        extra.main = &main;
        extra.background = inlineWork();
        overview = Velmarix::ProjectOverviewModel::make(std::move(extra));
        organization = Velmarix::ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(), main,
                                                                inlineWork());
        host = std::make_shared<VelmarTerminalTesting::HeadlessPaneHost>(main);
        VelmarTerminal::TerminalWorkspaceController::Dependencies t;
        t.main = &main;
        t.windows = host;
        // Runs whenever the controller wants a terminal, later than this constructor, so it
        // captures this rather than locals. All terminals share one headless host, but each has
        // its own session object over the same folders.
        t.makeTerminal = [this] {
            VelmarTerminal::TerminalSessionController::Dependencies p;
            p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(
                std::make_shared<VelmarRuntime::TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot));
            p.host = host;
            p.main = &main;
            p.background = [](std::function<void()> work) { work(); };
            return VelmarTerminal::TerminalSessionController::make(std::move(p));
        };
        terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(t));
        Velmarix::WorkspaceModel::Dependencies w;
        w.main = &main;
        w.background = inlineWork();
        w.overview = overview;
        w.organization = organization;
        w.terminals = terminals;
        w.restorationSessions = sessions;
        w.questions = std::make_shared<VelmarQuestions::QuestionMailbox>();
        w.systemNotifications = notifications;
        w.defaults = VelmarPlatform::UserDefaults(f.home.configHome() / "Velmarix/defaults.json");
        w.sheetPresented = [this] { return sheet; };
        if (customize) customize(w);
        workspace = Velmarix::WorkspaceModel::make(std::move(w));
    }
    // Clients need real time to end, so each round sleeps 10 ms and moves the clock by 20 ms. With
    // 200 rounds that is at least two real seconds and four virtual ones before giving up.
    ~Models() {
        terminals->closeAll();
        for (int i = 0; i < 200 && !terminals->clients().empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            main.advance(0.02);
        }
    }

    // Runs what is due now, and what other threads hand back, until `ready`.
    template <typename Ready>
    bool pump(Ready ready, std::chrono::milliseconds limit = 10s) {
        // The limit is real time. This loop has no call to advance, so a condition that depends on
        // a later virtual time belongs in one of the two methods below.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        main.runPending();
        while (!ready() && std::chrono::steady_clock::now() < deadline) main.waitAndRun(0.01);
        return ready();
    }
    // Moves the virtual clock by `seconds` at most, in small steps with a
    // little real time beside each, as the attach clients need.
    template <typename Ready>
    bool advanceVirtual(double seconds, Ready ready, double step = 0.05) {
        // The bound is virtual time, and the last step is cut to fit: 0.12 seconds at a step of
        // 0.05 moves the clock by 0.05, 0.05 and 0.02. The 1e-9 absorbs rounding in the summed
        // steps, which could otherwise cause one more, vanishing step.
        const double end = main.now() + seconds;
        main.runPending();
        while (!ready() && main.now() + 1e-9 < end) {
            std::this_thread::sleep_for(5ms);
            main.advance(std::min(step, end - main.now()));
        }
        return ready();
    }
    // Moves the virtual clock in small steps with real time beside it, as
    // the attach clients need.
    template <typename Ready>
    bool advanceUntil(Ready ready, double step = 0.02, std::chrono::milliseconds limit = 15s) {
        // Here real time is the bound: at a step of 0.02 the 15 seconds allow at most about 750
        // rounds, so the virtual clock moves by some 15 seconds at the most.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        main.runPending();
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(step * 1000)));
            main.advance(step);
        }
        return ready();
    }
};

// Projects made through the store, and their tmux servers ended afterwards.
struct RealProjects {
    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::ManualExecutor main;
    std::vector<UUID> created;

    // The body runs before f is destroyed, so the socket paths are still valid. Results are
    // dropped, since a test may have ended a server already.
    ~RealProjects() {
        for (const auto& id : created) (void)VelmarRuntimeTesting::endTmuxServer(f.socketRoot / id.lowercaseString());
    }

    VelmarProject create(VelmarProjects::ProjectStore& store, const std::string& name = "Web",
                         const std::string& harness = "claude") {
        // The second argument is the first three bytes of the name: Web stays Web, Website also
        // gives Web.
        EXPECT_TRUE(store.create(name, name.substr(0, 3), "3366FF", f.projectRoot.string(), harness));
        auto list = store.load();
        EXPECT_TRUE(list);
        // The new project is taken to be the last of the reloaded list. Its id is noted here so
        // that its tmux server ends with the fixture; a project made by other means is not
        // covered.
        created.push_back(list->back().id());
        return list->back();
    }
    std::string tool(const std::string& harness) const { return (f.home.root() / harness).string(); }
    // Gives the setup model a path for tmux and for three harnesses, the latter looked up by name
    // in the home's root, and picks the fixture's shell.
    void fullSetup(VelmarOnboarding::OnboardingModel& setup) const {
        setup.detections.set({detection("tmux", f.runtimePath), detection("claude", tool("claude")),
                              detection("codex", tool("codex")), detection("opencode", tool("opencode"))});
        setup.shellSelection.set(VelmarCore::TerminalShellSelection("sh", f.shellPath));
    }
    // Asks tmux through a fresh session object, apart from the one the store holds. An empty set
    // comes back both when no session is active and when the query yields no value.
    std::set<std::string> live(const VelmarProject& project) {
        VelmarRuntime::TmuxProjectSessions sessions(f.socketRoot, f.controlRoot, f.adapterRoot);
        return sessions.active(project).value_or(std::set<std::string>{});
    }
    // Ends the session through tmux itself, without telling the models, so a test can watch how
    // they notice. The outcome is ignored.
    void killSession(const VelmarProject& project, const AgentSession& session) {
        (void)VelmarRuntime::CommandRunner().run(
            "/usr/bin/tmux",
            {"-u", "-N", "-S", (f.socketRoot / project.id().lowercaseString()).string(), "kill-session", "-t", session.tmuxName()},
            {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
    }
};

}  // namespace VelmarixTesting
