// The branch section over the launcher's real tmux sessions: a live agent of
// the project, started with a fake harness, brings the confirmation with
// its display name; without it the switch happens at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "../../../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Git/views/ProjectBranchSettingsView.h"

using namespace Velmarix;
namespace fs = std::filesystem;

namespace {

// Runs git inside the repo and hands back its output. A failed run records a non-fatal failure
// with the error text and returns an empty string, so the test carries on. The callers compare the
// result with bare branch names, so it has to arrive without a trailing newline.
std::string git(const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo.string()});
    auto env = VelmarRuntime::gitEnvironment();
    // The identity comes from the environment, so the commit works without a configured git user.
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
    auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(60), 1 << 20);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or("");
}

}  // namespace

TEST(ProjectBranchOnRealTmux, ALiveAgentBringsTheConfirmationWithItsName) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    // Must exist before any widget is built. It keeps references to argc and argv, so those are
    // declared first and outlive it.
    QApplication app(argc, argv);
    VelmarRuntimeTesting::LauncherFixture f;
    const fs::path repo = f.project.rootPath();
    fs::create_directories(repo);
    // The branch is named here because git's default is configurable and the test later picks
    // refs/heads/main.
    git(repo, {"init", "-q", "-b", "main"});
    std::ofstream(repo / "a.txt") << "a\n";
    git(repo, {"add", "a.txt"});
    git(repo, {"commit", "-q", "-m", "first"});
    // Creates the branch without checking it out: HEAD stays on main, so the first switch really
    // changes something.
    git(repo, {"branch", "feature"});

    VelmarPlatform::ManualExecutor main, setupExecutor;
    VelmarOnboarding::OnboardingModel setup(
        {}, nullptr, VelmarPlatform::UserDefaults(f.home.configHome() / "d.json"), VelmarLocalAI::LocalHardware::current(),
        std::nullopt, nullptr, setupExecutor, {"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"));
    // The launcher's own backend, as the application passes it.
    std::shared_ptr<VelmarRuntime::ProjectSessionManaging> sessions(f.sessions.get(), [](auto*) {});
    // Work handed to the second argument runs in place, while tasks queued on main wait for
    // settle(). The sessions pointer has an empty deleter because the fixture keeps ownership; the
    // fixture is declared earlier and so outlives the model.
    ProjectBranchModel model({&main, [](std::function<void()> work) { work(); }, nullptr, sessions});
    std::vector<std::string> switched;
    auto section = std::make_unique<ProjectBranchSettingsView>(
        setup, model, f.project, false, [&](const VelmarCore::VelmarProject& p) { switched.push_back(p.name()); });
    section->show();
    // Drains the queue until it is empty, since one task may queue another, and then lets Qt
    // deliver its events once.
    auto settle = [&] {
        while (main.runPending()) {
        }
        QApplication::processEvents();
    };
    // Emits the picker's signal directly, as if the user had chosen the entry. An unknown id emits
    // nothing, so the branches must be loaded and settled first.
    auto choose = [&](const std::string& id) {
        const auto& options = section->picker()->options();
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].id == id) Q_EMIT section->picker()->activated(static_cast<int>(i));
    };
    model.load(repo.string());
    settle();

    // No live session: at once.
    choose("refs/heads/feature");
    section->requestSwitch();
    settle();
    EXPECT_EQ(switched.size(), 1u);
    EXPECT_EQ(git(repo, {"branch", "--show-current"}), "feature");

    // A live agent of the project.
    const auto agent = f.addSession("claude");
    // Fatal on failure, since without a running agent no confirmation is due and the checks below
    // would mean nothing.
    ASSERT_TRUE(f.sessions->start(f.project, agent));
    section->setProject(f.project, false);
    choose("refs/heads/main");
    section->requestSwitch();
    settle();
    ASSERT_TRUE(model.pending());
    ASSERT_TRUE(section->confirmation()->isVisible());
    EXPECT_TRUE(section->confirmation()->informativeText().contains(QString::fromStdString(f.project.agentName(agent))));
    // Asks git itself, so this checks the repository on disk and not the model's view of it.
    EXPECT_EQ(git(repo, {"branch", "--show-current"}), "feature") << "nothing switched before the answer";
    section->confirmation()->findChild<QPushButton*>("branchConfirm")->click();
    settle();
    EXPECT_EQ(git(repo, {"branch", "--show-current"}), "main");
    // One call from the immediate switch and one from the confirmed one; asking for confirmation
    // added none.
    EXPECT_EQ(switched.size(), 2u);
}
