/*
 * Writes an assistant's launch folder by hand and drives an AssistantWorkspaceView from it. A test
 * builds a ViewFixture, calls makeView for the screen and start for the launch, then appends
 * events to the journal and calls reread, which lets the model take them in and the view follow.
 * Events appended without a reread do not reach the screen. What the view sends back is found as
 * files in the launch's commands folder. The event writers need start first, since they use the
 * launch's id and directory.
 */
#pragma once
// The conversation screen over the real workspace models on real tmux, with
// its own assistant model reading a launch folder the test writes the way
// the bridge writes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "AssistantViewsSupport.h"
#include "VelmarCore/AssistantFiles.h"
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"
#include "Velmarix/Assistant/views/AssistantWorkspaceView.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "WorkspaceFixture.h"

namespace AssistantViewTesting {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using namespace VelmarixTesting;
using VelmarCore::AgentSession;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantLaunchInfo;
using VelmarCore::AssistantMessage;
using VelmarCore::AssistantPhase;
using VelmarCore::AssistantRole;
using VelmarCore::Persona;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using Velmarix::AssistantWorkspaceModel;
using Velmarix::AssistantWorkspaceView;

inline AgentSession assistantSession(const UUID& persona, const std::string& harness, std::int64_t number = 1) {
    // The harness name is used twice, as the last part of the executable path ("/usr/bin/claude")
    // and as the harness id that start later puts into the launch.
    return AgentSession(number, "/bin/sh", "/bin/sh", "/usr/bin/" + harness, UUID::random(), persona, harness,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, true);
}

// The setup model on the shipped string tables.
inline std::unique_ptr<VelmarOnboarding::OnboardingModel> tableSetup(const VelmarTesting::TemporaryHome& home) {
    // Static, so the executor outlives every model returned from here. All of these models share
    // it.
    static VelmarPlatform::ManualExecutor setupExecutor;
    return std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"));
}

// The order of members is the order of building: the projects come before the models made from
// them, and persona and session before the project that contains both. The view is last, so it is
// destroyed before anything it was built on.
struct ViewFixture {
    RealProjects r;
    Models m{r.f, r.main};
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = tableSetup(r.f.home);
    fs::path adapterRoot = r.f.home.root() / "view-adapters";
    Persona persona;
    AgentSession session;
    VelmarProject project;
    std::shared_ptr<AssistantWorkspaceModel> model = AssistantWorkspaceModel::make(r.main, adapterRoot);
    std::shared_ptr<Velmarix::FixedMotionSetting> motion = std::make_shared<Velmarix::FixedMotionSetting>(false);
    // Addresses the view asked to open, in order. makeView connects openURL to this list, so no
    // browser is started.
    std::vector<std::string> opened;
    AssistantLaunchInfo launch;
    std::unique_ptr<AssistantWorkspaceView> view;

    explicit ViewFixture(const std::string& harness = "claude", const std::string& personaName = "Ada")
        : persona(personaName, VelmarCore::PersonaTheme::coder, harness, std::nullopt),
          session(assistantSession(persona.id(), harness)),
          project(UUID::random(), "Web", "WEB", "3366FF", r.f.projectRoot.string(), harness, 1, {session}, {persona}) {
        // Widgets are first built in makeView, so the application made here comes early enough.
        VelmarixAssistantTesting::app();
    }

    VelmarPlatform::UserDefaults defaults() const {
        // Opens the same defaults file that makeView gives to the view, so tests can store
        // settings before a view is built and read back what it stored.
        return VelmarPlatform::UserDefaults(r.f.home.configHome() / "Velmarix/defaults.json");
    }
    AssistantWorkspaceView& makeView() {
        Velmarix::AssistantViewServices services;
        services.defaults = defaults();
        services.openURL = [this](const std::string& url) { opened.push_back(url); };
        services.motion = motion;
        // A second call builds the new view and then destroys the old one, so references from an
        // earlier makeView are dead afterwards.
        view = std::make_unique<AssistantWorkspaceView>(*m.workspace, *setup, *model, std::move(services));
        view->resize(1200, 900);
        return *view;
    }

    fs::path assistantRoot() const { return adapterRoot / session.id().lowercaseString() / "assistant"; }
    // A live launch of the session, opened in the model.
    void start(bool active = true) {
        // The directory is left empty at first because its path contains the random launch id,
        // which has to exist before the path can be formed.
        launch = AssistantLaunchInfo{project.id(), session.id(), UUID::random(), *session.harnessID(), "", std::nullopt};
        const fs::path dir = assistantRoot() / launch.launchID.lowercaseString();
        launch.directory = dir.string();
        // A failed ASSERT leaves start() but not the test that called it, so the test goes on with
        // a launch that is not ready.
        ASSERT_TRUE(files::prepareDirectory(dir));
        if (active) setActive(true);
        // Written last, so current.json names a launch whose folder, and marker if wanted, already
        // exist.
        ASSERT_TRUE(files::write(launch, assistantRoot() / "current.json", true));
        reread();
    }
    void setActive(bool active) {
        // The presence of the marker file is what counts; its content is empty. The model notices
        // a change at the next reread.
        const fs::path marker = fs::path(launch.directory) / "active";
        if (active) {
            EXPECT_TRUE(files::writeData("", marker, true));
        } else {
            fs::remove(marker);
        }
    }
    void append(const AssistantEvent& event) { EXPECT_TRUE(files::append(event, fs::path(launch.directory) / "events.jsonl")); }
    void message(const std::string& id, const std::string& text, AssistantRole role = AssistantRole::assistant,
                 std::optional<std::vector<std::string>> fileList = std::nullopt) {
        // An activity has an event kind of its own. Every other role, notice and error included,
        // is written as a "message" and told apart by the role field.
        append(AssistantEvent::make(launch.launchID, role == AssistantRole::activity ? "activity" : "message", id, role,
                                    text, std::move(fileList)));
    }
    void phase(AssistantPhase p) {
        append(AssistantEvent::make(launch.launchID, "phase", std::nullopt, std::nullopt, std::nullopt, std::nullopt, p));
    }
    void voice(const std::string& state) {
        // The voice state travels in the event's text field.
        append(AssistantEvent::make(launch.launchID, "voice", std::nullopt, std::nullopt, state));
    }
    void error(const std::string& text) {
        append(AssistantEvent::make(launch.launchID, "error", std::nullopt, std::nullopt, text));
    }
    void approval(const VelmarCore::AssistantApproval& a) {
        append(AssistantEvent::make(launch.launchID, "approval", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, a));
    }
    void resolved(const std::string& id) {
        append(AssistantEvent::make(launch.launchID, "resolved", id));
    }
    // Re-reads the journal as a refresh pass does.
    void reread() {
        model->open(project, persona, session);
        // Runs what open() queued on the main executor, so the view is up to date when this
        // returns.
        r.main.runPending();
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception, which
        // is the case before the first command. The order of the names is unspecified.
        for (const auto& e : fs::directory_iterator(fs::path(launch.directory) / "commands", ec))
            names.push_back(e.path().filename().string());
        return names;
    }
};

template <typename T>
T* named(QWidget* root, const char* name) {
    // Finds a descendant at any depth, or returns null when no T has this object name.
    return root->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace AssistantViewTesting
