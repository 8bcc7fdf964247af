/*
 * Sets up a temporary home and the application's models over it, then feeds them projects through
 * the same file the store reads. BenchHome redirects the process's environment,
 * WorkspaceModels::build wires the models together, and WorkspaceModels::load writes the list and
 * pumps `main` until the models have read it. Background work runs inline on the calling thread,
 * while what is posted to `main` waits until someone runs it. Call build before load, because load
 * uses the store, overview and organization that build creates.
 */
#pragma once
// The application's models for the view benchmarks, over a private home:
// the project store's file, the overview, organization, terminal and
// workspace models on one manual executor.
#include <QApplication>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarProjects/OrganizationStore.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

#include "ScratchFolder.h"

namespace VelmarixBench {

namespace fs = std::filesystem;

inline QApplication& application(const char* program) {
    // QApplication keeps references to argc and argv for its whole life, so they are static along
    // with the string behind them. The name comes from the first call; a later call with another
    // program gets the same application.
    static int argc = 1;
    static std::string name = program;
    static char* argv[] = {name.data(), nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Held by pointer and not deleted, so no QApplication destructor runs among the static
    // destructors at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A temporary home with a private tmux socket folder; the tmux servers a
// benchmark started there end with it.
struct BenchHome {
    fs::path root;
    BenchHome() {
        // The folder must exist before the variables point at it, and the variables must be set
        // before a model looks up its paths. They change the whole process, so two homes alive at
        // once would share the later one's settings.
        root = makeScratchFolder("velmarix-bench");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        fs::create_directories(root / "sockets");
        // Replace sets the mode to exactly 0700, whatever the umask left on the new folder.
        fs::permissions(root / "sockets", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~BenchHome() {
        // Each entry is taken as the socket of one server. The servers are stopped before the
        // folder goes, since without its socket a server could no longer be reached and would
        // outlive the run. With -N tmux does not start a server just to kill it.
        for (const auto& entry : fs::directory_iterator(root / "sockets"))
            (void)VelmarRuntime::CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", entry.path().string(), "kill-server"},
                                                     {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path control() const { return root / "data/Velmarix/Control"; }
    fs::path adapters() const { return root / "adapters"; }
};

// Members are destroyed in reverse order: the workspace goes first, then the models it uses, then
// `main`, whose address they hold, and last the home with its tmux servers. Keep `home` and `main`
// ahead of the models, and keep the struct in place once built.
struct WorkspaceModels {
    BenchHome home;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions;
    std::shared_ptr<VelmarProjects::ProjectStore> store;
    std::unique_ptr<VelmarNotifications::AgentToastCenter> toasts;
    std::shared_ptr<Velmarix::ProjectOverviewModel> overview;
    std::shared_ptr<Velmarix::ProjectOrganizationModel> organization;
    std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
    std::shared_ptr<Velmarix::WorkspaceModel> workspace;

    // `terminal` and `work` add what a benchmark needs to the controller's
    // and the workspace's dependencies.
    void build(const std::function<void(VelmarTerminal::TerminalWorkspaceController::Dependencies&)>& terminal = {},
               const std::function<void(Velmarix::WorkspaceModel::Dependencies&)>& work = {}) {
        // Static, so it outlives the setup model of any instance. Nothing here pumps it; load runs
        // `main` alone.
        static VelmarPlatform::ManualExecutor setupExecutor;
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(home.root / "config/Velmarix/defaults.json"), VelmarLocalAI::LocalHardware::current(),
            std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
        // One sessions object serves both the store and the workspace's restoration below, so the
        // two look at the same sockets and control folder.
        sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(home.root / "sockets", home.control(), home.adapters());
        store = std::make_shared<VelmarProjects::ProjectStore>(std::nullopt, sessions);
        toasts = std::make_unique<VelmarNotifications::AgentToastCenter>(main, 3, 10);
        Velmarix::ProjectOverviewModel::Dependencies o;
        o.store = store;
        o.toasts = toasts.get();
        o.main = &main;
        // Runs the job before returning, which keeps the refresh on this thread and its order
        // repeatable.
        o.background = [](std::function<void()> work) { work(); };
        overview = Velmarix::ProjectOverviewModel::make(std::move(o));
        organization = Velmarix::ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(), main,
                                                                [](std::function<void()> work) { work(); });
        VelmarTerminal::TerminalWorkspaceController::Dependencies t;
        t.main = &main;
        // The hook runs after the defaults are set and before they are moved into the controller,
        // so it can add to them or replace them.
        if (terminal) terminal(t);
        terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(t));
        Velmarix::WorkspaceModel::Dependencies w;
        w.main = &main;
        w.background = [](std::function<void()> work) { work(); };
        w.overview = overview;
        w.organization = organization;
        w.terminals = terminals;
        w.restorationSessions = sessions;
        w.questions = std::make_shared<VelmarQuestions::QuestionMailbox>();
        w.defaults = VelmarPlatform::UserDefaults(home.root / "config/Velmarix/defaults.json");
        w.sheetPresented = [] { return false; };
        if (work) work(w);
        workspace = Velmarix::WorkspaceModel::make(std::move(w));
    }

    // Writes the list as the store's file and lets the models read it; with
    // `allLive` every session counts as running (no tmux is asked).
    void load(const std::vector<VelmarCore::VelmarProject>& projects, bool allLive) {
        VelmarCore::JSON list = VelmarCore::JSON::array();
        for (const auto& p : projects) list.push_back(p.toJSON());
        // A new home has no data folder yet, so the parent must be made before the file is
        // written.
        fs::create_directories(store->file().parent_path());
        (void)VelmarPlatform::writeFileAtomically(store->file(), list.dump());
        bool done = false;
        // The callback writes to the local `done`, so load must not return before it has run. The
        // loop has no time limit.
        overview->refresh([&] { done = true; });
        while (!done) main.runPending();
        done = false;
        // Takes the projects the refresh has just read, so it has to come after the first wait.
        organization->load(overview->projects(), [&] { done = true; });
        while (!done) main.runPending();
        if (!allLive) return;
        // A project without sessions gets no entry in the map.
        std::map<VelmarCore::UUID, std::set<std::string>> live;
        for (const auto& p : overview->projects())
            for (const auto& s : p.sessions) live[p.id()].insert(s.tmuxName());
        overview->replaceActive(live);
        main.runPending();
    }
};

}  // namespace VelmarixBench
