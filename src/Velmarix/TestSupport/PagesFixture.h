#pragma once
// The overview and terminal pages on the real models: projects written to
// the store's file, read by the overview model, marked live where a test
// says so, and the pages built offscreen around them.
#include <QApplication>
#include <QMenu>

#include "VelmarPlatform/FileSystem.h"
#include "Velmarix/Workspace/views/MainWindowPageContext.h"
#include "Velmarix/Overview/views/OverviewControls.h"
#include "TestApplication.h"
#include "WorkspaceFixture.h"

namespace VelmarixTesting {

inline void processEvents(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

// The projects of a test, with sessions made from the launcher fixture.
struct PagesWorld {
    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::unique_ptr<Models> models;
    std::unique_ptr<Velmarix::MainWindowPageContext> context;
    // Set before `load`: what the workspace model is made with instead of its defaults.
    std::function<void(Velmarix::WorkspaceModel::Dependencies&)> customize;

    PagesWorld() {
        application();
        setup = makeSetup(f.home);
    }

    // Writes the list as the store's file and lets the models read it.
    void load(const std::vector<VelmarProject>& projects) {
        models = std::make_unique<Models>(f, main, Velmarix::ProjectOverviewModel::Dependencies{}, customize);
        VelmarCore::JSON list = VelmarCore::JSON::array();
        for (const auto& p : projects) list.push_back(p.toJSON());
        fs::create_directories(models->store->file().parent_path());
        EXPECT_TRUE(VelmarPlatform::writeFileAtomically(models->store->file(), list.dump()));
        bool done = false;
        models->overview->refresh([&] { done = true; });
        models->pump([&] { return done; });
        done = false;
        models->organization->load(models->overview->projects(), [&] { done = true; });
        models->pump([&] { return done; });
        context.reset(new Velmarix::MainWindowPageContext{*models->workspace, *setup, {}, {}, {}, {}});
    }
    Velmarix::WorkspaceModel& workspace() { return *models->workspace; }
    void live(const VelmarProject& project, const std::vector<AgentSession>& sessions) {
        std::set<std::string> names;
        for (const auto& s : sessions) names.insert(s.tmuxName());
        models->overview->replaceActive({{project.id(), names}});
    }
};

// Records what a menu would show instead of showing it.
struct MenuRecorder {
    std::vector<QString> titles;
    std::function<void(QMenu&)> choose;
    MenuRecorder() {
        Velmarix::OverviewMenuButton::presenter() = [this](QMenu& menu, const QPoint&) {
            titles.clear();
            for (auto* a : menu.actions()) titles.push_back(a->text());
            if (choose) choose(menu);
        };
    }
    ~MenuRecorder() {
        Velmarix::OverviewMenuButton::presenter() = [](QMenu& menu, const QPoint& at) { menu.exec(at); };
    }
};

}  // namespace VelmarixTesting
