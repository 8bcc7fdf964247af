/*
 * Puts one store, overview, terminal controller and workspace model around a single virtual-clock
 * executor, r.main. The constructor builds the workspace last because it takes the overview and
 * the terminals as dependencies. Tests then wait with until, which moves real time, the virtual
 * clock and Qt's event loop together, and the destructor turns the same loop while the terminal
 * clients close.
 */
#pragma once
// The application's models over real tmux with the Qt pane host, for tests
// that show real panes: a project store, the overview, the terminal
// controller and the workspace model, closed and drained at the end.
#include <QApplication>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WorkspaceFixture.h"
#include "VelmarRuntime/CommandRunner.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

namespace VelmarixTesting {

using namespace std::chrono_literals;

struct QtWorld {
    // Declared first and so destroyed last: the members below use its executor and folders, and
    // its own destructor ends the tmux servers of the created projects.
    RealProjects r;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(r.f.home);
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(
        r.f.socketRoot, r.f.controlRoot, r.f.adapterRoot, std::nullopt, r.f.preparation);
    std::shared_ptr<VelmarProjects::ProjectStore> store =
        std::make_shared<VelmarProjects::ProjectStore>(std::nullopt, sessions, nullptr, r.f.preparation);
    VelmarNotifications::AgentToastCenter toasts{r.main, 3, 10};
    std::shared_ptr<Velmarix::ProjectOverviewModel> overview;
    std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
    std::shared_ptr<Velmarix::WorkspaceModel> workspace;
    QtWorld() {
        r.fullSetup(*setup);
        Velmarix::ProjectOverviewModel::Dependencies o;
        o.store = store;
        o.toasts = &toasts;
        o.main = &r.main;
        o.background = inlineWork();
        overview = Velmarix::ProjectOverviewModel::make(std::move(o));
        VelmarTerminal::TerminalWorkspaceController::Dependencies t;
        t.main = &r.main;
        // Each terminal gets a session object of its own over the same three folders as the shared
        // one. The lambda holds this, so the world must outlive it.
        t.makeTerminal = [this] {
            VelmarTerminal::TerminalSessionController::Dependencies p;
            p.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(
                std::make_shared<VelmarRuntime::TmuxProjectSessions>(r.f.socketRoot, r.f.controlRoot, r.f.adapterRoot));
            p.main = &r.main;
            p.background = [](std::function<void()> work) { work(); };
            return Velmarix::makeQtTerminal(std::move(p));
        };
        terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(t));
        Velmarix::WorkspaceModel::Dependencies w;
        w.main = &r.main;
        w.background = inlineWork();
        w.overview = overview;
        w.organization = Velmarix::ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(), r.main,
                                                                  inlineWork());
        w.terminals = terminals;
        w.restorationSessions = sessions;
        w.questions = std::make_shared<VelmarQuestions::QuestionMailbox>();
        w.defaults = VelmarPlatform::UserDefaults(r.f.home.configHome() / "Velmarix/defaults.json");
        w.sheetPresented = [] { return false; };
        workspace = Velmarix::WorkspaceModel::make(std::move(w));
    }
    // closeAll alone does not wait for the clients to go. Up to 300 steps of 20 ms, some six
    // seconds, let them end while r still lives; after that destruction goes on regardless.
    ~QtWorld() {
        terminals->closeAll();
        for (int i = 0; i < 300 && !terminals->clients().empty(); ++i) advance(0.02);
    }
    // Passes the same span on both clocks: 0.02 sleeps 20 ms, then moves the executor by 0.02.
    // Sleeping first lets the tasks and Qt events run afterwards pick up what tmux did meanwhile.
    void advance(double step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(step * 1000)));
        r.main.advance(step);
        QApplication::processEvents();
    }
    template <typename Ready>
    bool until(Ready ready, std::chrono::milliseconds limit = 20s) {
        // The limit counts real time and is checked between steps, so a slow step can overrun it.
        // A condition met by the last step still counts, as ready is asked once more.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        r.main.runPending();
        while (!ready() && std::chrono::steady_clock::now() < deadline) advance(0.02);
        return ready();
    }
    // Asks the project's own server through its socket, the lowercase id under socketRoot; -N
    // keeps tmux from starting a server there. An empty string means no output or no result from
    // the run.
    std::string tmux(const VelmarProject& project, std::vector<std::string> arguments) {
        std::vector<std::string> all = {"-u", "-N", "-S", (r.f.socketRoot / project.id().lowercaseString()).string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto out = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5),
                                                      65536);
        return out ? *out : std::string();
    }
};

}  // namespace VelmarixTesting
