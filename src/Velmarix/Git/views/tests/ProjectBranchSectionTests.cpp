// The branch section offscreen over the branch model, a real repository and
// a session backend whose live set the test sets: the picker's entries, the
// confirmation and its text, a refused switch, and the picker's shortcut.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/GitCommand.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Git/views/GitText.h"
#include "Velmarix/Git/views/ProjectBranchSettingsView.h"

using namespace Velmarix;
using VelmarCore::AgentSession;
using VelmarCore::VelmarProject;
using VelmarRuntime::GitBranchChoice;
using VelmarRuntime::GitBranchSnapshot;
namespace fs = std::filesystem;

namespace {

// QApplication keeps references to argc and argv, so both are members declared before app: they
// exist when it is built and outlive it. name has six characters, five for the word and one for
// the terminating null.
struct Application {
    int argc = 1;
    char name[6] = "tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// Runs git on the given repository and waits for it. A failed command is recorded as a test
// failure and gives an empty string, so the test goes on. Callers compare the output with bare
// branch names, so it has to come without a trailing newline.
std::string git(const fs::path& repo, std::vector<std::string> args) {
    // -C goes in front of the subcommand, which makes the result independent of the directory the
    // tests are started in.
    args.insert(args.begin(), {"-C", repo.string()});
    auto env = VelmarRuntime::gitEnvironment();
    // A commit needs both an author and a committer. Giving them through the environment lets it
    // succeed with no user configured in git.
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
    auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(60), 1 << 20);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or("");
}

// A session backend without processes: start succeeds, no statuses are reported, and active
// answers with whatever the test has put into live.
class Sessions final : public VelmarRuntime::ProjectSessionManaging {
public:
    // Read anew at each call of active, so a test can make a session appear between two switches
    // of the same fixture.
    std::set<std::string> live;
    VelmarRuntime::SessionResult<void> start(const VelmarProject&, const AgentSession&) override { return {}; }
    VelmarRuntime::SessionResult<std::map<std::string, VelmarCore::AgentStatus>> statuses(const VelmarProject&) override {
        return {};
    }
    VelmarRuntime::SessionResult<std::set<std::string>> active(const VelmarProject&) override { return live; }
};

// Members are built in the order of their declaration and destroyed in reverse. The application
// therefore comes before the widgets, home and repo before the project that is created on disk
// from them, and the view last, so that it goes before the model, setup and project it was built
// with.
struct Fixture {
    Application application;
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    // Separate from main: settle drains only main, so work queued here by the setup model does not
    // run in these tests.
    VelmarPlatform::ManualExecutor setupExecutor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"));
    std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
    // Background work runs at once on the calling thread, which leaves the main executor as the
    // only queue a test has to drain.
    ProjectBranchModel model{{&main, [](std::function<void()> work) { work(); }, nullptr, sessions}};
    fs::path repo = home.root() / "repo";
    VelmarProject project;
    // One entry for each call of the view's switched callback, so its size counts the switches
    // that were reported.
    std::vector<std::string> switched;
    std::unique_ptr<ProjectBranchSettingsView> view;

    // The view is shown although the platform may be offscreen, because isVisible stays false for
    // the children of a hidden window. Loading and settling here means a test starts with the
    // branch list already filled.
    Fixture() : project(makeProject()) {
        view = std::make_unique<ProjectBranchSettingsView>(
            *setup, model, project, false, [this](const VelmarProject& p) { switched.push_back(p.name()); });
        view->resize(520, 300);
        view->show();
        model.load(repo.string());
        settle();
    }
    VelmarProject makeProject() {
        fs::create_directories(repo);
        // Naming the first branch keeps the tests independent of the default branch name
        // configured for git.
        git(repo, {"init", "-q", "-b", "main"});
        std::ofstream(repo / "a.txt") << "a\n";
        git(repo, {"add", "a.txt"});
        git(repo, {"commit", "-q", "-m", "first"});
        // A branch needs a commit to point to, so this follows the first one. feature starts at
        // the same commit as main, so switching between them changes no file.
        git(repo, {"branch", "feature"});
        // U+202E reverses the direction of the text after it. Git accepts it in a branch name, and
        // the tests check that it is displayed as a visible mark.
        git(repo, {"branch", "b\u202Eranch"});
        AgentSession agent(1, "", "", "", VelmarCore::UUID::random(), std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::string("Reviewer & Co"), std::nullopt);
        return VelmarProject(VelmarCore::UUID::random(), "Demo", "DM", "3DD6C9", repo.string(), "claude", 2, {agent}, {});
    }
    // A task may queue another one, so the executor is run until it has nothing left. Only then
    // are the Qt events handled that those tasks caused in the widgets.
    void settle() {
        while (main.runPending()) {
        }
        QApplication::processEvents();
    }
    // Picks an entry as a user would, found by its id and not its position. An id that is not
    // listed changes nothing.
    void choose(const std::string& id) {
        const auto& options = view->picker()->options();
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].id == id) {
                view->picker()->setCurrentIndex(static_cast<int>(i));
                // Setting the index from code does not emit activated in a Qt combo box, so the
                // signal a user's choice would give is sent by hand.
                Q_EMIT view->picker()->activated(static_cast<int>(i));
            }
    }
};

}  // namespace

// Checks the two static helpers on hand-made data, without a repository. Expected texts come from
// the same setup.text calls, so the test does not depend on their wording.
TEST(ProjectBranchSection, BuildsEntriesAndTheConfirmationText) {
    Application application;
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarOnboarding::OnboardingModel setup({}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "d.json"),
                                            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor,
                                            {"en"}, std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
    // The three entries cover the cases: a local branch, a remote one whose local name main is
    // already taken by refs/heads/main, and a remote one whose local name new is still free.
    GitBranchSnapshot snap{"main", "0123456789abcdef", {{"refs/heads/main", "main", "main", false},
                                                          {"refs/remotes/origin/main", "origin/main", "main", true},
                                                          {"refs/remotes/origin/new", "origin/new", "new", true}}};
    auto options = ProjectBranchSettingsView::choices(snap, "refs/heads/main", setup);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_TRUE(options[0].enabled);
    EXPECT_FALSE(options[1].enabled) << "its local name is a local branch";
    EXPECT_TRUE(options[2].enabled);
    // Detached, with a selection that is not listed: a disabled first entry.
    GitBranchSnapshot detached{std::nullopt, "0123456789abcdef", snap.branches};
    options = ProjectBranchSettingsView::choices(detached, "", setup);
    // The empty selection matches none of the three branches, so the prompt is put before them and
    // makes four.
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0], (ProjectBranchPicker::Option{"", setup.text("project.branch.choose"), false}));

    std::vector<std::string> ten;
    // Ten names, A0 to A9, exceed what the message lists: it names the first eight and ends with
    // an ellipsis, while the count still says 10.
    for (int i = 0; i < 10; ++i) ten.push_back("A" + std::to_string(i));
    const auto message = ProjectBranchSettingsView::confirmationMessage(ten, false, "feature", "Demo", setup);
    EXPECT_NE(message.find(setup.text("project.branch.active_warning", std::int64_t(10),
                                      std::string("A0, A1, A2, A3, A4, A5, A6, A7 \u2026"))),
              std::string::npos)
        << message;
    // With the second argument true the message says that the activity is unknown, even though a
    // name was passed.
    const auto unknown = ProjectBranchSettingsView::confirmationMessage({"x"}, true, "feature", "Demo", setup);
    EXPECT_NE(unknown.find(setup.text("project.branch.active_unknown")), std::string::npos);
    EXPECT_EQ(unknown.find("x,"), std::string::npos);
}

// Compares literal sentences, so it loads the real text tables from the source tree. One name must
// give the singular and two the plural, in verb and noun alike.
TEST(ProjectBranchSection, TheConfirmationCountsItsSessionsInBothLanguages) {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarOnboarding::OnboardingModel setup(
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "d.json"), VelmarLocalAI::LocalHardware::current(),
        std::nullopt, nullptr, executor, {"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"));
    struct Case {
        VelmarOnboarding::AppLanguage language;
        std::vector<std::string> names;
        std::string warning;
    };
    using enum VelmarOnboarding::AppLanguage;
    const std::vector<Case> cases{
        {english, {"Reviewer"}, "1 session of this project is running: Reviewer"},
        {english, {"Reviewer", "Writer"}, "2 sessions of this project are running: Reviewer, Writer"},
        {german, {"Reviewer"}, "1 Sitzung dieses Projekts l\u00E4uft: Reviewer"},
        {german, {"Reviewer", "Writer"}, "2 Sitzungen dieses Projekts laufen: Reviewer, Writer"},
    };
    for (const auto& c : cases) {
        // The same model is switched between the cases, so the message has to follow the language
        // set at the time of the call.
        setup.setLanguage(c.language);
        const auto message = ProjectBranchSettingsView::confirmationMessage(c.names, false, "feature", "Demo", setup);
        // The blank lines on both sides are part of the search: the warning must be a whole
        // paragraph, with nothing before or after it.
        EXPECT_NE(message.find("\n\n" + c.warning + "\n\n"), std::string::npos) << message;
    }
}

// First a switch with no live session, which happens on the click, then one with a live session,
// which waits for the confirmation.
TEST(ProjectBranchSection, SwitchesAtOnceOrAfterTheConfirmation) {
    Fixture f;
    EXPECT_EQ(f.view->currentLabel()->fullText(), "main");
    EXPECT_FALSE(f.view->switchButton()->isEnabled()) << "the current branch is chosen";
    // The hostile branch name shows its mark.
    bool marked = false;
    // The option titles hold the raw name, and gitDisplayText turns the control character into its
    // mark. One marked entry is enough.
    for (const auto& o : f.view->picker()->options()) marked |= gitDisplayText(o.title).contains(QString::fromUtf8("\u27E8U+202E\u27E9"));
    EXPECT_TRUE(marked);
    const int rebuilds = f.view->picker()->rebuilds();
    f.settle();
    EXPECT_EQ(f.view->picker()->rebuilds(), rebuilds) << "the same options keep the list";

    f.choose("refs/heads/feature");
    EXPECT_TRUE(f.view->switchButton()->isEnabled());
    QTest::mouseClick(f.view->switchButton(), Qt::LeftButton);
    f.settle();
    EXPECT_EQ(f.switched, std::vector<std::string>{"Demo"});
    // Asks git itself, so a view that merely shows the new name would not pass.
    EXPECT_EQ(git(f.repo, {"branch", "--show-current"}), "feature");
    EXPECT_TRUE(f.view->successLabel()->isVisible());

    // A live agent of the project: the confirmation names it.
    f.sessions->live = {f.project.sessions[0].tmuxName()};
    f.choose("refs/heads/main");
    QTest::mouseClick(f.view->switchButton(), Qt::LeftButton);
    f.settle();
    ASSERT_TRUE(f.view->confirmation()->isVisible());
    // As plain text, markup in a project, branch or agent name is not interpreted, and the
    // ampersand below arrives unchanged.
    EXPECT_EQ(f.view->confirmation()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(f.view->confirmation()->informativeText().contains("Reviewer & Co"));
    // While the question is open the picker is locked, so the branch being confirmed cannot change
    // under it.
    EXPECT_FALSE(f.view->picker()->isEnabled());
    // The button is found by its object name, so the view must keep branchConfirm. With another
    // name findChild returns null.
    f.view->confirmation()->findChild<QPushButton*>("branchConfirm")->click();
    f.settle();
    EXPECT_EQ(git(f.repo, {"branch", "--show-current"}), "main");
    EXPECT_EQ(f.switched.size(), 2u);
    EXPECT_FALSE(f.view->confirmation()->isVisible());
}

// Builds a switch that git itself refuses: feature has another a.txt than main, and main has an
// uncommitted edit of the same file that the switch would lose.
TEST(ProjectBranchSection, ShowsARefusalWithItsDetail) {
    Fixture f;
    git(f.repo, {"switch", "-q", "feature"});
    std::ofstream(f.repo / "a.txt") << "on feature\n";
    git(f.repo, {"commit", "-q", "-am", "change"});
    git(f.repo, {"switch", "-q", "main"});
    std::ofstream(f.repo / "a.txt") << "local edit\n";
    // The repository was changed behind the model's back, so it is read again before a branch is
    // chosen.
    f.model.load(f.repo.string());
    f.settle();
    f.choose("refs/heads/feature");
    f.view->requestSwitch();
    f.settle();
    EXPECT_TRUE(f.view->errorLabel()->isVisible());
    EXPECT_EQ(f.view->errorLabel()->text().toStdString(), f.setup->text("git.branch.error.switch_failed"));
    EXPECT_TRUE(f.view->detailText()->isVisible());
    // The detail is git's own output, so this check relies on git answering in English.
    EXPECT_TRUE(f.view->detailText()->toPlainText().contains("would be overwritten"));
    EXPECT_EQ(f.view->currentLabel()->fullText(), "main");
    // A refused switch must not reach the callback.
    EXPECT_TRUE(f.switched.empty());
}

// Shortcuts are delivered only in an active window, so the test stops here if activation fails.
TEST(ProjectBranchSection, HoldingTheShortcutOpensThePickerOnce) {
    Fixture f;
    f.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    auto* target = f.view->switchButton();
    // Control and Meta, the Super key, must both open the picker.
    for (auto modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
        const int before = f.view->picker()->opened();
        QTest::keyPress(target, Qt::Key_B, modifier);
        for (int i = 0; i < 5; ++i) {
            // The last argument marks the event as auto-repeat, as a held key sends it. One real
            // press and five repeats must raise the counter by one.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, modifier, "b", true);
            QApplication::sendEvent(target, &repeat);
        }
        QTest::keyRelease(target, Qt::Key_B, modifier);
        EXPECT_EQ(f.view->picker()->opened(), before + 1);
        // The open popup takes the focus, so it is closed and the window activated again before
        // the next modifier is tried.
        f.view->picker()->hidePopup();
        f.view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    }
    f.view->picker()->setEnabled(false);
    const int before = f.view->picker()->opened();
    QTest::keyClick(target, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(f.view->picker()->opened(), before) << "a disabled picker lets the key pass";
}
