// The application shell offscreen, on a temporary home with the launcher
// fixture's folders: the composition root, the start-up gate and the windows
// it chooses, the menus, the root view with its tabs, sheets and alert, the
// About window, the quit paths and one running instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QAbstractSlider>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>
#include <QTest>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <optional>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "OutsideTextChecks.h"
#include "ScreenReaderBridge.h"
#include "VelmarQtPlatform/KeyTurns.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarWebView/FakeWebView.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "Velmarix/Shell/AboutWindow.h"
#include "Velmarix/Shell/ApplicationMenus.h"
#include "Velmarix/Shell/ApplicationStyle.h"
#include "Velmarix/Shell/AppWindowCoordinator.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Onboarding/views/LicenseAgreementView.h"
#include "Velmarix/Onboarding/views/LicenseInformationView.h"
#include "Velmarix/Onboarding/views/OnboardingView.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Shell/SingleInstance.h"
#include "Velmarix/CommandPalette/CommandPaletteModel.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include <QScreen>
#include "Velmarix/Shell/TerminalPage.h"
#include "Velmarix/TextHooks/views/TextHookErrorBanner.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"
#include "Velmarix/Shell/VelmarixAppDelegate.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "Velmarix/Workspace/SavedWorkspace.h"
#include "Velmarix/Workspace/WorkspaceModel.h"
#include "Velmarix/Workspace/WorkspacePersistence.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "Velmarix/Workspace/WorkspaceShortcut.h"
#include "ClickRun.h"
#include "Velmarix/Overview/views/OverviewControls.h"
#include "HeldKeys.h"
#include "VelmarOnboarding/LicenseConsent.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "VelmarPlatform/FocusSteps.h"
#include "VelmarPlatform/Paths.h"
#include "Velmarix/Shell/WorkspaceWelcome.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Sheets/views/ProjectCreationSheet.h"
#include "Velmarix/Kit/views/Palette.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"
#include "VelmarTerminal/widgets/VelmarProcessTerminalView.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "TessalyView/TerminalTextHookState.h"
#include "Velmarix/TextHooks/views/TextHookChooserView.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"
#include "../../TextHooks/tests/TextHookFixture.h"
#include <QCheckBox>

using namespace Velmarix;
using namespace std::chrono_literals;
using Item = ApplicationMenus::Item;
using Tab = VelmarTerminal::TerminalWorkspaceTab;
namespace fs = std::filesystem;

// Qt WebEngine frees some of its objects through a base without a virtual
// destructor; the applets' tests here run real web views, as the web-view
// test programs do with the same setting.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

QApplication& application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    // The applets' web views need their schemes before the application
    // exists; Chromium refuses its sandbox to root, as CI runs.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    VelmarWebView::prepareApplication();
    static QApplication* app = new QApplication(argc, argv);
    // The program's own style, with what it changes of Fusion's ways.
    QApplication::setStyle(new ApplicationStyle);
    // The program's rules for input come with its delegate, as in the program.
    return *app;
}

void writeFileText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

template <typename Ready>
bool pump(Ready ready, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    QApplication::processEvents();
    return ready();
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
}

// One application on the fixture's home: the delegate with its coordinator.
struct Shell {
    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::UserDefaults defaults{f.home.configHome() / "Velmarix/defaults.json"};
    ProjectCreationTasks creations;
    std::unique_ptr<VelmarixAppDelegate> delegate;
    int terminations = 0;
    std::vector<VelmarCore::UUID> projects;
    // The desktop's notification service as the tests see it.
    std::shared_ptr<VelmarNotificationsTesting::RecordingDesktopNotificationTransport> notifications =
        std::make_shared<VelmarNotificationsTesting::RecordingDesktopNotificationTransport>();

    explicit Shell(bool acceptedAndComplete = false, std::shared_ptr<ProjectNotesModel> notes = nullptr,
                   std::shared_ptr<ProjectEditorModel> editor = nullptr,
                   std::shared_ptr<AppletWorkspaceModel> applets = nullptr,
                   std::optional<VelmarUpdates::FeedUpdaterConfiguration> updateFeed = std::nullopt,
                   const std::function<void(Shell&)>& beforeStart = {}) {
        application();
        if (beforeStart) beforeStart(*this);
        if (acceptedAndComplete) (void)defaults.set("onboarding.completedVersion", 1);
        AppEnvironment environment;
        environment.main = &VelmarQtPlatform::QtExecutor::main();
        environment.applicationFolder = VELMAR_APPLICATION_DIR;
        environment.privateSocketRoot = f.socketRoot;
        environment.controlRoot = f.controlRoot;
        environment.adapterRoot = f.adapterRoot;
        environment.preparation = f.preparation;
        environment.preferredLanguages = {"en"};
        environment.defaults = defaults;
        environment.notes = std::move(notes);
        environment.editor = std::move(editor);
        environment.applets = std::move(applets);
        environment.notificationTransport = notifications;
        environment.updateFeed = std::move(updateFeed);
        delegate = std::make_unique<VelmarixAppDelegate>(std::move(environment), &creations);
        delegate->terminate = [this] { ++terminations; };
        if (acceptedAndComplete) {
            EXPECT_TRUE(delegate->license().accept());
        }
    }
    ~Shell() {
        if (auto* root = windows().rootView()) root->applicationWillTerminate();
        windows().workspace().terminals().closeAll();
        pump([&] { return windows().workspace().terminals().clients().empty(); }, 10s);
        delegate.reset();
        settle();
        for (const auto& id : projects) (void)VelmarRuntimeTesting::endTmuxServer(f.socketRoot / id.lowercaseString());
    }
    AppWindowCoordinator& windows() const { return delegate->windows(); }
    // Launched on a fresh home: the setup window, active, and its view.
    std::pair<QWidget*, OnboardingView*> launchIntoSetup() {
        delegate->didFinishLaunching();
        QWidget* window = windows().assistantWindow();
        if (window == nullptr) return {nullptr, nullptr};
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return {window, windows().setupView()};
    }
    bool menuEnabled(Item item) const { return windows().menus().action(item)->isEnabled(); }

    // The setup as a finished wizard leaves it, once the start-up scan ended.
    void finishSetup() {
        auto& model = windows().model();
        ASSERT_TRUE(pump([&] { return model.didScan.get() && !model.isScanning.get(); }, 60s));
        model.detections.set({VelmarCore::ToolDetection(VelmarCore::ToolDescriptor("tmux", "tmux", "tmux",
                                                                                   VelmarCore::ToolCategory::infrastructure,
                                                                                   "", VelmarCore::ToolProvisioning::bundled),
                                                        fs::path(f.runtimePath), std::nullopt, std::nullopt),
                              VelmarCore::ToolDetection(VelmarCore::ToolDescriptor("claude", "claude", "claude",
                                                                                   VelmarCore::ToolCategory::harness, "",
                                                                                   VelmarCore::ToolProvisioning::external),
                                                        f.home.root() / "claude", std::nullopt, std::nullopt)});
        model.shellSelection.set(VelmarCore::TerminalShellSelection("sh", f.shellPath));
        model.step.set(VelmarOnboarding::OnboardingModel::readyStep);
        model.finish();
        ASSERT_TRUE(model.completed.get());
    }
};

TEST(AppShell, TheCompositionRootBuildsEveryModelInOrderAndWiresThem) {
    Shell shell;
    auto& windows = shell.windows();
    const std::vector<std::string> expected = {
        "tools", "tmuxRuntime", "toolDiscovery", "harnessDiscovery", "harnessInstaller", "hardware",
        "onboarding", "workspacePersistence", "toasts", "storeSessions", "projectStore", "overview",
        "organizationStore", "organization", "restorationSessions", "editor", "notes", "applets", "textHooks",
        "palette", "assistant", "terminals", "questions", "systemNotifications", "hotkeys", "mcpSettings",
        "workspace"};
    EXPECT_EQ(windows.constructionOrder(), expected);

    // The tool list ends with one model server per local engine.
    const auto& tools = windows.model().tools();
    const auto& engines = VelmarLocalAI::LocalAICatalog::engines();
    std::vector<std::string> servers;
    for (const auto& tool : tools)
        if (tool.category == VelmarCore::ToolCategory::modelServer) servers.push_back(tool.id);
    ASSERT_EQ(servers.size(), engines.size());
    for (std::size_t i = 0; i < engines.size(); ++i) EXPECT_EQ(servers[i], engines[i].id);

    // One hotkey store serves the workspace, notes, editor and menus.
    auto& workspace = windows.workspace();
    EXPECT_EQ(workspace.notes().hotkeys, &windows.hotkeys());
    EXPECT_EQ(workspace.editor().hotkeys, &windows.hotkeys());
    EXPECT_EQ(workspace.textHookRouter().workspace.lock(), windows.workspacePointer());
    EXPECT_TRUE(workspace.notificationsPresented());
    // Nothing runs and no window exists before start.
    EXPECT_FALSE(workspace.started());
    EXPECT_FALSE(windows.started());
    EXPECT_EQ(windows.mainWindow(), nullptr);
    EXPECT_EQ(windows.assistantWindow(), nullptr);
    EXPECT_FALSE(windows.notificationsConfigured());
}

TEST(AppShell, AFreshHomeShowsOnlyTheSetupWindowUntilTheTermsAreAccepted) {
    Shell shell;
    auto& windows = shell.windows();
    shell.delegate->willFinishLaunching();
    shell.delegate->didFinishLaunching();
    ASSERT_NE(windows.assistantWindow(), nullptr);
    EXPECT_EQ(windows.assistantWindow()->objectName(), "onboarding");
    EXPECT_TRUE(windows.assistantWindow()->isVisible());
    EXPECT_EQ(windows.mainWindow(), nullptr);
    EXPECT_FALSE(windows.started());
    EXPECT_FALSE(windows.workspace().started());
    EXPECT_FALSE(windows.notificationsConfigured());
    EXPECT_TRUE(shell.delegate->shouldTerminateAfterLastWindowClosed());

    EXPECT_TRUE(shell.menuEnabled(Item::about));
    EXPECT_TRUE(shell.menuEnabled(Item::diagnostics));
    EXPECT_TRUE(shell.menuEnabled(Item::quit));
    for (auto item : {Item::checkForUpdates, Item::createProject, Item::shortcuts, Item::licenses, Item::settings,
                      Item::setupAssistant})
        EXPECT_FALSE(shell.menuEnabled(item)) << ApplicationMenus::textKey(item).toStdString();

    // The licence window waits for the terms; the setup window comes forward.
    windows.showLicenseInformation();
    EXPECT_EQ(windows.licenseWindow(), nullptr);
    // Declining asks to end, and the process ends at once.
    windows.requestQuit();
    EXPECT_EQ(shell.terminations, 1);
}

TEST(AppShell, InTheSetupWindowReturnAndEscapeInTheLanguageMenuLeaveTheTermsAlone) {
    Shell shell;
    const auto [window, setup] = shell.launchIntoSetup();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(setup, nullptr);
    // As a person types: to whatever holds the focus in the window.
    auto type = [](Qt::Key key) {
        QWidget* target = QApplication::activePopupWidget();
        if (target != nullptr && target->focusWidget() != nullptr) target = target->focusWidget();
        if (target == nullptr) target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key);
        settle();
    };
    type(Qt::Key_Return);  // the start button: the terms come up
    ASSERT_TRUE(setup->showingLicense());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        setup->languageMenu()->setFocus();
        setup->languageMenu()->showPopup();
        settle();
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        type(key);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        type(key);  // the closed menu keeps it too
        EXPECT_FALSE(shell.delegate->license().accepted().get());
        EXPECT_EQ(shell.terminations, 0);
    }
    setup->agreement()->setFocus();
    type(Qt::Key_Return);
    EXPECT_TRUE(shell.delegate->license().accepted().get());
    EXPECT_EQ(shell.terminations, 0);
}

// The program puts its rules for input on itself: a double-click on "Start
// setup" shows the terms, whose "Accept" the second press would otherwise
// hit, and Return held there as X11 repeats it (release and press pairs of
// one time stamp, mostly unflagged) shows them too; neither accepts them.
TEST(AppShell, TheProgramsRulesForInputHoldInTheSetupWindow) {
    struct Case {
        const char* name;
        std::function<void(QWidget* window, QPointF start)> act;
    };
    const Case cases[] = {
        {"a double-click",
         [](QWidget* window, QPointF at) { VelmarixTesting::clickRun(window, at, 2, 120, [](int) { settle(); }); }},
        {"a double-click between whole points",
         [](QWidget* window, QPointF at) {
             VelmarixTesting::clickRun(window, at + QPointF(0.5, 0.5), 2, 120, [](int) { settle(); });
         }},
        {"Return held",
         [](QWidget* window, QPointF) {
             VelmarixTesting::X11Keyboard keys(window->windowHandle());
             keys.hold(VelmarixTesting::x11Key(Qt::Key_Return), 30, {}, [](int) { settle(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        const auto [window, setup] = shell.launchIntoSetup();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(setup, nullptr);
        ASSERT_FALSE(setup->showingLicense());
        auto* start = setup->footer()->findChild<QAbstractButton*>(QStringLiteral("primary"));
        ASSERT_NE(start, nullptr);
        c.act(window, QPointF(start->mapTo(window, start->rect().center())));
        settle();
        EXPECT_TRUE(setup->showingLicense());
        EXPECT_FALSE(shell.delegate->license().accepted().get());
        EXPECT_FALSE(shell.defaults.dataValue(VelmarOnboarding::LicenseConsent::acceptanceKey));
    }
}

TEST(AppShell, AcceptingTheTermsStartsTheRuntimeAndFinishingSetupBringsTheMainWindow) {
    Shell shell;
    auto& windows = shell.windows();
    auto& model = windows.model();
    shell.delegate->didFinishLaunching();
    windows.acceptLicense();
    EXPECT_TRUE(windows.license().accepted().get());
    EXPECT_TRUE(windows.started());
    EXPECT_TRUE(windows.workspace().started());
    EXPECT_EQ(model.step.get(), VelmarOnboarding::OnboardingModel::toolsStep);
    EXPECT_TRUE(windows.assistantWindow()->isVisible());
    EXPECT_FALSE(shell.delegate->shouldTerminateAfterLastWindowClosed());
    for (auto item : {Item::shortcuts, Item::licenses, Item::setupAssistant}) EXPECT_TRUE(shell.menuEnabled(item));
    for (auto item : {Item::createProject, Item::settings, Item::checkForUpdates}) EXPECT_FALSE(shell.menuEnabled(item));
    // A second start starts nothing again.
    windows.start();
    EXPECT_TRUE(windows.started());

    shell.finishSetup();
    ASSERT_TRUE(pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); }));
    EXPECT_EQ(windows.mainWindow()->objectName(), "main");
    EXPECT_FALSE(windows.assistantWindow()->isVisible());
    EXPECT_TRUE(windows.ready());
    // A build without an update feed says so, offers no check and asks no server.
    EXPECT_FALSE(windows.updates().hasFeed());
    EXPECT_FALSE(windows.updates().started());
    EXPECT_EQ(windows.updates().status.get(), VelmarUpdates::AppUpdates::Status::failed());
    EXPECT_EQ(windows.updates().errorMessage.get(), model.text("updates.error.no_feed"));
    windows.updates().check();
    EXPECT_FALSE(windows.updates().updater().checking());
    EXPECT_TRUE(shell.menuEnabled(Item::createProject));
    EXPECT_TRUE(shell.menuEnabled(Item::settings));
    EXPECT_FALSE(shell.menuEnabled(Item::checkForUpdates));
    windows.showLicenseInformation();
    ASSERT_NE(windows.licenseWindow(), nullptr);
    EXPECT_EQ(windows.licenseWindow()->objectName(), "licenses");

    // The setup assistant item reopens the setup in place of the main window.
    windows.menus().action(Item::setupAssistant)->trigger();
    EXPECT_FALSE(model.completed.get());
    ASSERT_TRUE(pump([&] { return windows.assistantWindow()->isVisible(); }));
    EXPECT_FALSE(windows.mainWindow()->isVisible());
}

TEST(AppShell, ABuildWithAFeedFindsANewerBuildFromTheMenuAndOffersItsNotes) {
    ::signal(SIGPIPE, SIG_IGN);  // the TLS server writes to connections the client dropped
    VelmarTesting::TemporaryDirectory keys;
    auto identity = VelmarHTTPTesting::makeSelfSignedIdentity(keys.path());
    ASSERT_TRUE(identity);
    VelmarHTTPTesting::TestHTTPServer server(1, identity);
    // A test key pair and a feed signed with the release script, as a release is.
    VelmarRuntime::CommandRunner run;
    const VelmarRuntime::Environment env = {{"PATH", "/usr/bin:/bin"}};
    const auto key = keys.path() / "feed-key.pem";
    ASSERT_TRUE(run.run("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", key.string()}, env,
                        std::chrono::seconds(30), 65536));
    auto publicKey = run.run("/bin/sh", {"-c", "openssl pkey -in \"$1\" -pubout -outform DER | tail -c 32 | base64", "sh",
                                         key.string()}, env, std::chrono::seconds(30), 65536);
    ASSERT_TRUE(publicKey);
    const std::string publicText = *publicKey;
    const std::string arch(VelmarUpdates::buildArchitecture());
    const std::string feed = nlohmann::json{
        {"schemaVersion", 1}, {"sequence", 1}, {"generatedAt", "2026-12-17T14:05:09Z"},
        {"releases", {{{"displayVersion", "9.0.0"}, {"version", "900"}, {"architecture", arch},
                       {"fullReleaseNotesURL", server.url("/notes.html")}}}}}.dump();
    const auto feedFile = keys.path() / "feed.json";
    std::ofstream(feedFile, std::ios::binary) << feed;
    ASSERT_TRUE(run.run("/bin/bash", {VELMAR_SOURCE_ROOT "/scripts/sign-update-feed.sh", key.string(), feedFile.string()},
                        env, std::chrono::seconds(30), 65536));
    std::ifstream signatureFile(feedFile.string() + ".sig", std::ios::binary);
    const std::string signature((std::istreambuf_iterator<char>(signatureFile)), {});
    server.route("GET", "/feed.json", VelmarHTTPTesting::Reply::text(feed, 200, "application/json"));
    server.route("GET", "/feed.json.sig", VelmarHTTPTesting::Reply::text(signature));

    VelmarUpdates::FeedUpdaterConfiguration configuration;
    configuration.feedURL = server.url("/feed.json");
    configuration.publicKeys = {publicText};
    configuration.runningVersion = "0.1.0";
    configuration.runningBuild = "1";
    configuration.certificateAuthority = identity->certificate.string();
    Shell shell(true, nullptr, nullptr, nullptr, configuration);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    auto& updates = windows.updates();
    EXPECT_TRUE(updates.hasFeed());
    EXPECT_TRUE(updates.started());
    EXPECT_TRUE(shell.menuEnabled(Item::checkForUpdates));
    windows.menus().action(Item::checkForUpdates)->trigger();
    EXPECT_FALSE(shell.menuEnabled(Item::checkForUpdates));  // while it checks
    ASSERT_TRUE(pump([&] { return !updates.updater().checking(); }, 60s));
    EXPECT_EQ(updates.status.get(), VelmarUpdates::AppUpdates::Status::available("9.0.0"));
    EXPECT_FALSE(updates.errorMessage.get());
    EXPECT_TRUE(shell.menuEnabled(Item::checkForUpdates));
    ASSERT_TRUE(updates.releaseNotes.get());
    EXPECT_EQ(updates.releaseNotes.get()->url(), server.url("/notes.html"));
    ASSERT_TRUE(updates.releaseNotesLanguage);
    EXPECT_EQ(updates.releaseNotesLanguage(), "en");
    EXPECT_TRUE(static_cast<bool>(updates.presentReleaseNotes));
    EXPECT_EQ(server.requestCount("/feed.json"), 1u);
    EXPECT_EQ(server.requestCount("/feed.json.sig"), 1u);
}

TEST(AppShell, MenusFollowTheHotkeysAndTheLanguage) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    auto* create = windows.menus().action(Item::createProject);
    auto* settings = windows.menus().action(Item::settings);
    EXPECT_EQ(create->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_N));
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::META | Qt::Key_Comma));
    // The menu names the keys as Linux does, never Qt's "Meta".
    auto* quit = windows.menus().action(Item::quit);
    EXPECT_TRUE(create->text().endsWith(QStringLiteral("\tSuper+Shift+N"))) << create->text().toStdString();
    EXPECT_TRUE(settings->text().endsWith(QStringLiteral("\tSuper+,"))) << settings->text().toStdString();
    EXPECT_TRUE(quit->text().endsWith(QStringLiteral("\tSuper+Q"))) << quit->text().toStdString();
    windows.model().setLanguage(VelmarOnboarding::AppLanguage::german);
    EXPECT_TRUE(create->text().endsWith(QStringLiteral("\tSuper+Umschalt+N"))) << create->text().toStdString();
    windows.model().setLanguage(VelmarOnboarding::AppLanguage::english);
    windows.hotkeys().isRecording.set(true);
    EXPECT_FALSE(create->isEnabled());
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_TRUE(create->shortcut().isEmpty());
    windows.hotkeys().isRecording.set(false);
    EXPECT_TRUE(create->isEnabled());
    // Rebound to Command-Option-P, then disabled.
    ASSERT_TRUE(windows.hotkeys().setBinding(HotkeyBinding(35, HotkeyBinding::command | HotkeyBinding::option),
                                             HotkeyAction::createProject));
    EXPECT_EQ(create->shortcut(), QKeySequence(Qt::META | Qt::ALT | Qt::Key_P));
    ASSERT_TRUE(windows.hotkeys().setBinding(std::nullopt, HotkeyAction::createProject));
    EXPECT_TRUE(create->shortcut().isEmpty());

    const QString english = create->text();
    windows.model().setLanguage(VelmarOnboarding::AppLanguage::german);
    EXPECT_NE(create->text(), english);
    EXPECT_EQ(create->text().toStdString(), windows.model().text("projects.create"));
}

TEST(AppShell, AnArrivalOfApprovalsOpensTheQueueOnceBelowItsButton) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    auto* root = windows.rootView();
    ASSERT_NE(root, nullptr);
    auto& settings = windows.mcpSettings();
    auto request = [] {
        MCPApprovalPresentation p;
        p.id = VelmarCore::UUID::random();
        p.callerName = "Lead";
        p.callerProjectName = "Atlas";
        p.action = VelmarControl::ControlTool::startAgent;
        p.summary = "Harness: codex";
        p.expiresAt = VelmarCore::Date::now().addingSeconds(300);
        return p;
    };
    auto open = [&] { return root->approvalPopover() && root->approvalPopover()->isVisible(); };

    // Two requests in one arrival: one announcement, one popover with two cards.
    const auto a = request();
    const auto b = request();
    const auto generation = settings.approvalPresentationGeneration().get();
    settings.setPending({a, b});
    ASSERT_TRUE(pump(open));
    EXPECT_EQ(settings.approvalPresentationGeneration().get(), generation + 1);
    EXPECT_TRUE(root->approvalsPresented());
    EXPECT_EQ(root->approvalPopover()->queue()->list()->cards().size(), 2u);
    EXPECT_TRUE(root->approvalPopover()->windowFlags() & Qt::Popup);
    const QPoint below = root->approvalsButton()->mapToGlobal(QPoint(0, root->approvalsButton()->height()));
    EXPECT_GE(root->approvalPopover()->geometry().top(), below.y());

    // Closed by hand: the badge stays and the same requests do not open it again.
    QTest::keyClick(root->approvalPopover(), Qt::Key_Escape);
    ASSERT_TRUE(pump([&] { return root->approvalPopover() == nullptr; }));
    EXPECT_FALSE(root->approvalsPresented());
    EXPECT_EQ(root->approvalsButton()->badge(), "2");
    EXPECT_TRUE(root->approvalsButton()->isVisible());
    settings.setPending({a, b});
    settle();
    EXPECT_EQ(root->approvalPopover(), nullptr);
    // The button toggles it.
    root->approvalsButton()->click();
    ASSERT_TRUE(pump(open));
    root->approvalsButton()->click();
    ASSERT_TRUE(pump([&] { return root->approvalPopover() == nullptr; }));

    // A new request opens it; deciding the last one closes it.
    const auto c = request();
    settings.setPending({a, b, c});
    ASSERT_TRUE(pump(open));
    settings.setPending({c});
    settle();
    EXPECT_TRUE(open());
    settings.respond(c.id, MCPApprovalDecision::reject, VelmarCore::Date::now());
    ASSERT_TRUE(pump([&] { return root->approvalPopover() == nullptr; }));
    EXPECT_FALSE(root->approvalsPresented());
    settle();
    EXPECT_FALSE(root->approvalsButton()->isVisible());

    // While a sheet is open the announcement waits for it to close.
    root->newProjectButton()->click();
    ASSERT_TRUE(pump([&] { return root->sheet() != nullptr; }));
    settings.setPending({request()});
    settle();
    EXPECT_EQ(root->approvalPopover(), nullptr);
    root->sheet()->reject();
    ASSERT_TRUE(pump(open));
}

TEST(AppShell, WorkspaceNameAndDeletionRequestsUseTheRootViewsOneSheet) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    auto* root = windows.rootView();
    ASSERT_NE(root, nullptr);
    auto& context = root->context();
    int saves = 0, confirms = 0;
    context.namingWorkspace.set(WorkspaceNameRequest{VelmarCore::UUID::random(), std::nullopt, [&](const std::string&) {
        ++saves;
        return true;
    }});
    ASSERT_TRUE(pump([&] { return root->sheet() != nullptr; }));
    EXPECT_EQ(root->sheetKind(), std::optional(MainWindowSheet::workspaceNaming));
    EXPECT_EQ(root->sheet()->windowModality(), Qt::WindowModal);
    // A second request waits for the slot.
    context.deletingWorkspace.set(WorkspaceDeletionRequest{VelmarCore::NamedWorkspace(VelmarCore::UUID::random(), "W"),
                                                           [&] { ++confirms; }});
    settle();
    EXPECT_EQ(root->sheetKind(), std::optional(MainWindowSheet::workspaceNaming));
    QTest::keyClick(root->sheet(), Qt::Key_Escape);
    ASSERT_TRUE(pump([&] { return root->sheetKind() == std::optional(MainWindowSheet::workspaceDeletion); }));
    EXPECT_FALSE(context.namingWorkspace.get());
    EXPECT_EQ(saves, 0);
    root->sheet()->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(pump([&] { return root->sheet() == nullptr; }));
    EXPECT_FALSE(context.deletingWorkspace.get());
    EXPECT_EQ(confirms, 0);
}

TEST(AppShell, TheRootViewShowsTheOverviewTabAloneAndEndsRequestsWhoseSheetsAreNotBuilt) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    auto* root = windows.rootView();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->tabButtons().size(), 1u);
    EXPECT_EQ(root->tabButtons()[0]->item().tab, Tab::overview);
    EXPECT_EQ(root->tabButtons()[0]->closeButton(), nullptr);
    EXPECT_FALSE(root->tabButtons()[0]->item().project);
    EXPECT_EQ(root->pageIdentity(), "overview");
    EXPECT_EQ(root->notificationsButton()->symbol(), "bell.fill");
    EXPECT_TRUE(root->notificationsButton()->badge().isEmpty());
    EXPECT_FALSE(root->approvalsButton()->isVisible());

    // The bell hides the sidebar.
    root->notificationsButton()->click();
    EXPECT_FALSE(windows.workspace().notificationsPresented());
    settle();
    EXPECT_EQ(root->notificationsButton()->symbol(), "bell");

    // The new-project button opens its sheet over the window; closing it ends the request.
    root->newProjectButton()->click();
    ASSERT_TRUE(pump([&] { return root->sheet() != nullptr; }));
    EXPECT_EQ(root->sheetKind(), std::optional(MainWindowSheet::projectCreation));
    EXPECT_EQ(root->sheet()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(windows.mainWindowHasSheet());
    // An overview error waits while the new-project sheet is open.
    windows.workspace().overview().setErrorKey("projects.load_error");
    settle();
    EXPECT_EQ(root->alert(), nullptr);
    // Cancelling the sheet clears the key it shows and ends the request.
    root->sheet()->reject();
    ASSERT_TRUE(pump([&] { return !windows.workspace().projectCreationPresented() && root->sheet() == nullptr; }));
    settle();
    EXPECT_EQ(root->alert(), nullptr);
    // Deleting a project asks first, in the one sheet slot.
    VelmarCore::VelmarProject project("Web", "WEB", "112233", shell.f.projectRoot.string(), "claude");
    root->context().deletingProject.set(project);
    ASSERT_TRUE(pump([&] { return root->sheet() != nullptr; }));
    EXPECT_EQ(root->sheet()->objectName(), "projectDeletionView");
    EXPECT_EQ(root->sheet()->windowModality(), Qt::WindowModal);
    root->sheet()->reject();
    ASSERT_TRUE(pump([&] { return !root->context().deletingProject.get() && root->sheet() == nullptr; }));
    // Editing a project shows its branch and text-hook sections.
    root->context().editingProject.set(project);
    ASSERT_TRUE(pump([&] { return root->sheet() != nullptr; }));
    EXPECT_EQ(root->sheet()->objectName(), "projectEditView");
    int textHookPages = 0;
    for (auto* w : root->sheet()->findChildren<QWidget*>())
        if (dynamic_cast<TextHookProjectSettingsView*>(w)) ++textHookPages;
    EXPECT_EQ(textHookPages, 1);
    root->sheet()->reject();
    ASSERT_TRUE(pump([&] { return !root->context().editingProject.get() && root->sheet() == nullptr; }));
    // A project's applet launch actions open the editor; closing it clears the request.
    root->context().appletProject.set(project);
    ASSERT_TRUE(pump([&] { return root->sheet() != nullptr; }));
    EXPECT_EQ(root->sheet()->objectName(), "appletLaunchActions");
    EXPECT_EQ(root->sheetKind(), std::optional(MainWindowSheet::appletLaunchActions));
    QTest::keyClick(root->sheet(), Qt::Key_Escape);
    ASSERT_TRUE(pump([&] { return !root->context().appletProject.get() && root->sheet() == nullptr; }));

    // A text-hook failure shows over the top of the window until dismissed.
    auto* banner = root->textHookBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    windows.workspace().textHooks().setError("Text hook settings could not be read.");
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->parentWidget(), root);
    EXPECT_EQ(banner->message()->text(), "Text hook settings could not be read.");
    banner->dismissButton()->click();
    EXPECT_FALSE(windows.workspace().textHooks().error());
    EXPECT_FALSE(banner->isVisible());
}

TEST(AppShell, NotesAndEditorTabsCarryTheirProjectAndCloseTheirModels) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    auto& workspace = windows.workspace();
    auto* root = windows.rootView();
    VelmarCore::VelmarProject project("Web", "WEB", "-0", shell.f.projectRoot.string(), "claude");
    workspace.openNotes(project, true);
    workspace.openEditor(project, std::nullopt, false);
    settle();
    std::vector<Tab> tabs;
    for (auto* button : root->tabButtons()) tabs.push_back(button->item().tab);
    EXPECT_EQ(tabs, (std::vector<Tab>{Tab::overview, Tab::notes, Tab::editor}));
    auto* notes = root->tabButtons()[1];
    EXPECT_TRUE(notes->item().selected);
    EXPECT_EQ(notes->item().title, windows.model().text("notes.tab", "WEB"));
    EXPECT_EQ(notes->item().icon, "note.text");
    EXPECT_EQ(notes->accent(), QColor(0, 0, 0));  // "-0" is black
    EXPECT_EQ(root->pageIdentity(), "notes");
    // The hint follows the hotkeys; a disabled action shows none.
    EXPECT_EQ(root->tabButtons()[2]->item().shortcut, WorkspaceShortcut::label(windows.hotkeys(), HotkeyAction::editor));
    ASSERT_TRUE(windows.hotkeys().setBinding(std::nullopt, HotkeyAction::editor));
    settle();
    EXPECT_EQ(root->tabButtons()[2]->item().shortcut, "");

    root->tabButtons()[2]->mainButton()->click();
    settle();
    EXPECT_EQ(workspace.terminals().selectedTab(), Tab::editor);
    EXPECT_EQ(root->pageIdentity(), "editor");
    root->tabButtons()[2]->closeButton()->click();
    settle();
    EXPECT_FALSE(workspace.editor().active());
    root->tabButtons()[1]->closeButton()->click();
    settle();
    EXPECT_FALSE(workspace.notes().project());
    ASSERT_EQ(root->tabButtons().size(), 1u);
    EXPECT_EQ(root->pageIdentity(), "overview");
}

// The window's part of `widget`: its rectangle in the window's coordinates,
// cut by every widget it lies in.
QRect shownPart(const QWidget* widget) {
    const QWidget* window = widget->window();
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* p = widget->parentWidget(); p && p != window; p = p->parentWidget())
        shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return shown & window->rect();
}

// A page's two panes side by side in a split that scrolls sideways: their
// names, the minimum width of each and the scroll area's name.
struct SplitPanes {
    const char* scroll;
    const char* left;
    int leftMinimum;
    const char* right;
    int rightMinimum;
};

// Every control of `pane` that is shown, shown whole.
void expectControlsWhole(const QWidget* pane) {
    for (auto* control : pane->findChildren<QWidget*>()) {
        if (!control->isVisible() || !(qobject_cast<QAbstractButton*>(control) ||
                                       qobject_cast<QAbstractSlider*>(control) || qobject_cast<QLineEdit*>(control)))
            continue;
        EXPECT_EQ(shownPart(control).size(), control->size())
            << pane->objectName().toStdString() << ": " << control->metaObject()->className() << " "
            << control->objectName().toStdString() << " "
            << (qobject_cast<QAbstractButton*>(control) ? qobject_cast<QAbstractButton*>(control)->text().toStdString()
                                                        : std::string());
    }
}

// The window's smallest size, the size it opens with and a wider one, the
// notification sidebar open beside the page: once `ready` holds at each, both
// panes keep their minimums, neither is drawn over the other or over the
// sidebar, the left pane is shown whole, and where the page is narrower than
// both the split scrolls sideways to show the right pane whole.
void expectPanesBesideTheSidebar(AppWindowCoordinator& windows, const std::function<bool()>& ready,
                                 const SplitPanes& panes) {
    auto* root = windows.rootView();
    auto* window = windows.mainWindow();
    ASSERT_TRUE(window && root);
    ASSERT_TRUE(windows.workspace().notificationsPresented());
    window->setWindowState(Qt::WindowNoState);
    for (const QSize size : {QSize(900, 660), QSize(1040, 720), QSize(1280, 800)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->resize(size);
        ASSERT_TRUE(pump([&] { return ready() && window->size() == size; }));
        settle();
        auto* page = root->page();
        auto* left = page->findChild<QWidget*>(panes.left);
        auto* right = page->findChild<QWidget*>(panes.right);
        auto* sidebar = root->findChild<QWidget*>("notificationSidebar");
        auto* scroll = page->findChild<QScrollArea*>(panes.scroll);
        ASSERT_TRUE(left && right && sidebar && scroll);
        EXPECT_LE(root->minimumSizeHint().width(), 900) << "nothing squeezed below its minimum";
        EXPECT_EQ(window->minimumSize(), QSize(900, 660));
        EXPECT_GE(left->width(), panes.leftMinimum);
        EXPECT_GE(right->width(), panes.rightMinimum);
        EXPECT_EQ(shownPart(sidebar).width(), 340);
        EXPECT_FALSE(shownPart(page).intersects(shownPart(sidebar)));
        EXPECT_FALSE(shownPart(left).intersects(shownPart(right)))
            << shownPart(left).right() << " over " << shownPart(right).left();
        EXPECT_EQ(shownPart(left).width(), left->width()) << "the left pane whole, scrolled to its start";
        expectControlsWhole(left);
        auto* across = scroll->horizontalScrollBar();
        const int needed = left->width() + right->width();
        if (page->width() < needed) {
            // The rest of the right pane, sideways.
            ASSERT_GT(across->maximum(), 0);
            across->setValue(across->maximum());
            settle();
            EXPECT_EQ(shownPart(right).width(), right->width());
            EXPECT_FALSE(shownPart(left).intersects(shownPart(right)));
            EXPECT_FALSE(shownPart(page).intersects(shownPart(sidebar)));
            expectControlsWhole(right);
            across->setValue(0);
        } else {
            EXPECT_EQ(across->maximum(), 0);
            EXPECT_EQ(shownPart(right).width(), right->width());
            expectControlsWhole(right);
        }
    }
}

// The git tab beside the sidebar: the commit list keeps 440, the details 320.
TEST(AppShell, TheGitPageBesideTheSidebarDrawsNoPaneOverAnother) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); }));
    const auto repo = shell.f.home.root() / "history";
    fs::create_directories(repo);
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", repo.string()});
        auto env = VelmarRuntime::gitEnvironment();
        env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Peggy Gray";
        env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "p@example.invalid";
        ASSERT_TRUE(VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(20), 65536));
    };
    git({"init", "-q", "-b", "main"});
    for (const char* subject : {"first", "second", "a rather long subject that runs under the details pane"}) {
        writeFileText(repo / "a.txt", subject);
        git({"add", "a.txt"});
        git({"commit", "-q", "-m", subject});
    }
    git({"update-ref", "refs/remotes/origin/main", "HEAD"});

    windows.workspace().openGit(VelmarCore::VelmarProject("History", "HIS", "3366FF", repo.string(), "claude"), true);
    auto* root = windows.rootView();
    auto rows = [&] {
        auto* list = root->page() ? root->page()->findChild<QAbstractItemView*>("gitHistoryList") : nullptr;
        return list && list->isVisible() ? list->model()->rowCount() : 0;
    };
    expectPanesBesideTheSidebar(windows, [&] { return root->pageIdentity() == "git" && rows() >= 3; },
                                {"gitSplitScroll", "gitListPane", 440, "gitDetailsPane", 320});
}

// The notes tab beside the sidebar: the note list keeps 280, the document
// pane 350, with a selected note's buttons and the skipped files listed.
TEST(AppShell, TheNotesPageBesideTheSidebarDrawsNoPaneOverAnother) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); }));
    const fs::path notes = shell.f.projectRoot / ".velmarix/notes";
    fs::create_directories(notes);
    // Selected first, its long path in the page's header.
    writeFileText(notes / "a-plan-for-the-architecture-decisions.md", "# A plan\n\nFirst the roof, then the walls.\n");
    // Files with a second link are skipped, and listed with their reason.
    for (const char* name : {"linked", "shared", "twice"}) {
        writeFileText(notes / (std::string(name) + ".md"), "# Linked\n");
        fs::create_hard_link(notes / (std::string(name) + ".md"), notes / (std::string(name) + "-copy.md"));
    }
    auto& workspace = windows.workspace();
    workspace.openNotes(VelmarCore::VelmarProject("Web", "WEB", "112233", shell.f.projectRoot.string(), "claude"), true);
    auto& model = workspace.notes();
    auto* root = windows.rootView();
    ASSERT_TRUE(pump([&] { return model.selected.get() && !model.loadIssues.get().empty(); }));
    model.loadIssuesExpanded.set(true);
    // The box of skipped files, once it lists them.
    auto issues = [&]() -> QScrollArea* {
        auto* pane = root->page() ? root->page()->findChild<QWidget*>("notes-document-pane") : nullptr;
        if (!pane) return nullptr;
        for (auto* box : pane->findChildren<QScrollArea*>())
            if (box->isVisible() && box->widget() && box->widget()->findChild<QWidget*>("load-issue")) return box;
        return nullptr;
    };
    expectPanesBesideTheSidebar(windows, [&] { return root->pageIdentity() == "notes" && issues(); },
                                {"notes-split-scroll", "notes-list-pane", 280, "notes-document-pane", 350});
    // The skipped files needed the box's own scroll bar, shown whole above.
    EXPECT_GT(issues()->verticalScrollBar()->maximum(), 0);
}

// The room the main window's screen leaves its content: the screen's
// available size less the window's frame.
QSize contentRoom(const QWidget* window) {
    return window->screen()->availableSize() - (window->frameGeometry().size() - window->size());
}

// The minimum the main window follows: what its content needs, as far as the
// screen it is on has room, and never below `floor`.
QSize followedOnScreen(const QWidget* window, QSize floor) {
    const QSize room = contentRoom(window);
    const QSize content = window->minimumSizeHint();
    return {std::max(floor.width(), std::min(content.width(), room.width())),
            std::max(floor.height(), std::min(content.height(), room.height()))};
}

// The main window keeps 900 × 660 at least and never less than its content
// needs, as far as its screen has room: the assistant page beside the
// sidebar needs more, and the window's minimum follows it as the sidebar
// opens and closes and the page changes, also while the window is hidden.
// (Offscreen's screen is narrower than that page: there the floor is kept.)
TEST(AppShell, TheMainWindowIsNeverNarrowerThanItsContentNeeds) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); }));
    auto& workspace = windows.workspace();
    auto* root = windows.rootView();
    auto* window = windows.mainWindow();
    ASSERT_TRUE(workspace.notificationsPresented());
    const QSize floor(900, 660);
    window->setWindowState(Qt::WindowNoState);
    window->resize(floor);
    ASSERT_TRUE(pump([&] { return window->size() == floor; }));
    EXPECT_EQ(window->minimumSize(), floor);

    const VelmarCore::Persona persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const VelmarCore::AgentSession session(1, "/bin/sh", "/bin/sh", "/usr/bin/claude", VelmarCore::UUID::random(),
                                           persona.id(), "claude", std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    const VelmarCore::VelmarProject project(VelmarCore::UUID::random(), "Web", "WEB", "3366FF",
                                            shell.f.projectRoot.string(), "claude", 1, {session}, {persona});
    workspace.openAssistant(project, session, true);
    ASSERT_TRUE(pump([&] {
        return root->pageIdentity() == "assistant" && window->minimumSizeHint().width() > floor.width();
    }));
    settle();
    // The conversation's 440 and the team's 280 beside the sidebar's 340.
    const int needed = window->minimumSizeHint().width();
    EXPECT_GE(needed, 440 + 280 + 340);
    const QSize room = contentRoom(window);
    EXPECT_EQ(window->minimumSize(), followedOnScreen(window, floor));
    EXPECT_LE(window->minimumWidth(), std::max(floor.width(), room.width())) << "never wider than the screen";
    EXPECT_EQ(window->width(), window->minimumWidth()) << "widened to its new minimum";
    // As wide as the content needs, no pane is drawn over another.
    window->resize(needed, floor.height());
    ASSERT_TRUE(pump([&] { return window->width() == needed; }));
    settle();
    auto* conversation = root->page()->findChild<QWidget*>("assistant-conversation");
    auto* team = root->page()->findChild<QWidget*>("assistant-team-scroll");
    auto* sidebar = root->findChild<QWidget*>("notificationSidebar");
    ASSERT_TRUE(conversation && team && sidebar);
    EXPECT_GE(conversation->width(), 440);
    EXPECT_GE(team->width(), 280);
    EXPECT_FALSE(shownPart(conversation).intersects(shownPart(team)));
    EXPECT_FALSE(shownPart(root->page()).intersects(shownPart(sidebar)));

    // Without the sidebar the page fits in 900 again: the floor is the
    // minimum, and the window keeps the width it has.
    workspace.setNotificationsPresented(false);
    ASSERT_TRUE(pump([&] {
        return window->minimumSizeHint().width() <= floor.width() && window->minimumSize() == floor;
    }));
    EXPECT_EQ(window->width(), needed);
    window->resize(floor);
    ASSERT_TRUE(pump([&] { return window->size() == floor; }));
    workspace.setNotificationsPresented(true);
    ASSERT_TRUE(pump([&] {
        return window->minimumSizeHint().width() == needed &&
               window->minimumSize() == followedOnScreen(window, floor) && window->width() == window->minimumWidth();
    }));
    workspace.terminals().selectTab(Tab::overview);
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "overview" && window->minimumSize() == floor; }));

    // The assistant page and the sidebar again while the window is hidden:
    // it is measured as it is shown.
    workspace.setNotificationsPresented(false);
    window->hide();
    workspace.openAssistant(project, session, true);
    workspace.setNotificationsPresented(true);
    settle();
    window->show();
    EXPECT_TRUE(pump([&] {
        return root->pageIdentity() == "assistant" && window->minimumSizeHint().width() == needed &&
               window->minimumSize() == followedOnScreen(window, floor);
    }));
}

// A content that asks for more than the screen has is followed only as far
// as the screen's room, and never below the floor: offscreen's screen is
// taller than the floor and narrower than it.
TEST(AppShell, TheMainWindowsMinimumStaysWithinItsScreen) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); }));
    auto* root = windows.rootView();
    auto* window = windows.mainWindow();
    const QSize floor(900, 660);
    const QSize room = contentRoom(window);
    ASSERT_GT(room.height(), floor.height() + 40);
    EXPECT_LE(window->frameGeometry().height(), window->screen()->availableSize().height());
    const int chrome = window->minimumSizeHint().height() - root->minimumSizeHint().height();
    struct Case {
        const char* what;
        QSize content;  // the root view's minimum
        QSize minimum;  // the window's
    };
    const int between = (floor.height() + room.height()) / 2;
    for (const auto& c : {Case{"taller than the floor", QSize(0, between - chrome), QSize(floor.width(), between)},
                          Case{"taller than the screen", QSize(0, 3 * room.height()),
                               QSize(floor.width(), room.height())},
                          Case{"wider than the screen", QSize(3 * room.width(), 0),
                               QSize(std::max(floor.width(), room.width()), floor.height())},
                          Case{"fitting", QSize(0, 0), floor}}) {
        SCOPED_TRACE(c.what);
        root->setMinimumSize(c.content);
        EXPECT_TRUE(pump([&] { return window->minimumSize() == c.minimum; })) << window->minimumWidth() << "x"
                                                                              << window->minimumHeight();
        EXPECT_LE(window->minimumWidth(), std::max(floor.width(), room.width()));
        EXPECT_LE(window->minimumHeight(), std::max(floor.height(), room.height()));
        EXPECT_EQ(window->size().expandedTo(c.minimum), window->size()) << "at its minimum at least";
    }
}

// An applet workspace on a folder of its own: the packages a fixture put
// into `root / "packages"`, the service with each of them enabled, and the
// model over it, its pages in `views`.
struct AppletFolder {
    VelmarTesting::TemporaryDirectory folder;
    fs::path root = folder.path();
    VelmarWebView::FakeWebViewFactory fakeViews;  // outlives the model, for fixtures that take it
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::shared_ptr<AppletWorkspaceModel> model;

    AppletFolder() {
        application();
        fs::create_directories(root / "packages");
    }
    void start(VelmarWebView::WebViewFactory& views) {
        auto& main = VelmarQtPlatform::QtExecutor::main();
        VelmarApplets::AppletServiceOptions serviceOptions;
        serviceOptions.root = root;
        serviceOptions.executor = &main;
        serviceOptions.watchPackages = false;
        service = VelmarApplets::AppletService::make(serviceOptions);
        // The user's yes to declared capabilities.
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
        service->refresh();
        // A copy: each change reloads the list.
        for (const auto& i : std::vector(service->installations())) service->setEnabled(i.id, true);
        AppletWorkspaceOptions options;
        options.service = service;
        options.main = &main;
        options.views = &views;
        options.language = "en";
        model = std::make_shared<AppletWorkspaceModel>(options);
    }
    ~AppletFolder() {
        if (model) model->forceClose();
        settle();
    }
};

// Applets whose packages carry the given names, their pages in the fake web view.
struct NamedApplets : AppletFolder {
    explicit NamedApplets(const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto id = "com.example.named" + std::to_string(i);
            const auto package = root / "packages" / id;
            fs::create_directories(package);
            const nlohmann::json manifest{{"id", id}, {"name", names[i]}, {"version", "1.0"}, {"entry", "index.html"}};
            writeFileText(package / "applet.json", manifest.dump());
            writeFileText(package / "index.html", "<p>page</p>");
        }
        start(fakeViews);
    }
    std::optional<VelmarApplets::AppletInstallation> named(const std::string& name) const {
        for (const auto& i : service->installations())
            if (i.manifest.name == name) return i;
        return std::nullopt;
    }
};

// The label of `parent` that shows `whole`: cut to its width when `cut`, else
// shown whole; either way its text, its tooltip and what assistive tools read
// are the whole of it.
void expectNameShown(const QWidget* parent, const QString& whole, bool cut) {
    auto shown = [](const QString& text) {
        return text.left(24).toStdString() + "… (" + std::to_string(text.size()) + " characters)";
    };
    SCOPED_TRACE(shown(whole));
    const QLabel* found = VelmarixTesting::labelShowing(parent, whole);
    ASSERT_TRUE(found) << "not shown";
    EXPECT_TRUE(found->isVisible());
    if (cut) EXPECT_LT(found->width(), found->sizeHint().width()) << "not cut";
    else EXPECT_GE(found->width(), found->sizeHint().width()) << "cut";
    EXPECT_EQ(shownPart(found).size(), found->size());
    EXPECT_TRUE(found->toolTip() == whole) << "tooltip " << shown(found->toolTip());
    auto* accessible = QAccessible::queryAccessibleInterface(const_cast<QLabel*>(found));
    ASSERT_TRUE(accessible);
    const QString read = accessible->text(QAccessible::Name);
    EXPECT_TRUE(read == whole) << "read as " << shown(read);
}

// Names as long as the program takes, and longer where a stored file holds
// them, need no more room than ordinary ones: the assistant's header beside
// the sidebar and an open applet's toolbar cut them, the bell, "+" and the
// page's buttons stay in the window, and the window's minimum is the one
// ordinary names give.
TEST(AppShell, NoNameOfAnyLengthRaisesTheMainWindowsMinimum) {
    auto letters = [](int count) { return std::string(std::size_t(count), 'W'); };
    // The applet toolbar shortens in the middle: both ends stay in sight.
    auto framed = [&](int count) { return "A" + letters(count - 2) + "Z"; };
    NamedApplets applets({"Ag", framed(200)});
    Shell shell(true, nullptr, nullptr, applets.model);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); }));
    auto& workspace = windows.workspace();
    auto* root = windows.rootView();
    auto* window = windows.mainWindow();
    ASSERT_TRUE(workspace.notificationsPresented());
    window->setWindowState(Qt::WindowNoState);
    auto expectHeaderWhole = [&] {
        for (const char* name : {"notifications", "new-project"}) {
            auto* control = root->findChild<QWidget*>(name);
            ASSERT_TRUE(control) << name;
            EXPECT_EQ(shownPart(control).size(), control->size()) << name;
        }
    };
    // What the content needs across, and the window's minimum. Names may add
    // a little to the first, never beyond what the ordinary minimum holds, so
    // on any screen the minimum is the ordinary one.
    struct Measure {
        int content;
        QSize minimum;
    };
    std::optional<Measure> ordinary;
    auto expectOrdinary = [&] {
        const Measure now{window->minimumSizeHint().width(), window->minimumSize()};
        if (!ordinary) {
            ordinary = now;
            return;
        }
        EXPECT_EQ(now.minimum, ordinary->minimum) << now.minimum.width() << "x" << now.minimum.height();
        EXPECT_LE(now.content, std::max(ordinary->content, ordinary->minimum.width()));
    };
    auto q = [](const std::string& text) { return QString::fromStdString(text); };

    // The assistant: the persona's name as long as `createPersona` takes it
    // and as a projects file holds it, the project's and the harness's as a
    // projects file holds them; a short name beside a long one stays whole.
    struct Names {
        std::string persona, project, harness;
    };
    for (const auto& names : {Names{"Ada", "Web", "claude"}, Names{letters(40), letters(180), "claude"},
                              Names{letters(140), "Web", "claude"}, Names{letters(3000), letters(3000), "claude"},
                              Names{"Ada", "Web", letters(300)}}) {
        SCOPED_TRACE(std::to_string(names.persona.size()) + " / " + std::to_string(names.project.size()) + " / " +
                     std::to_string(names.harness.size()));
        const VelmarCore::Persona persona(names.persona, VelmarCore::PersonaTheme::coder, names.harness, std::nullopt);
        const VelmarCore::AgentSession session(1, "/bin/sh", "/bin/sh", "/usr/bin/claude", VelmarCore::UUID::random(),
                                               persona.id(), names.harness, std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                               true);
        const VelmarCore::VelmarProject project(VelmarCore::UUID::random(), names.project, "WEB", "3366FF",
                                                shell.f.projectRoot.string(), names.harness, 1, {session}, {persona});
        workspace.openAssistant(project, session, true);
        auto header = [&]() -> QWidget* {
            return root->page() ? root->page()->findChild<QWidget*>("assistant-header") : nullptr;
        };
        // The chip capitalises the harness's name.
        const QString chip = q(names.harness).left(1).toUpper() + q(names.harness).mid(1).toLower();
        ASSERT_TRUE(pump([&] {
            auto* name = header() ? header()->findChild<QLabel*>("persona-name") : nullptr;
            auto* harness = header() ? header()->findChild<QLabel*>("harness-chip") : nullptr;
            return root->pageIdentity() == "assistant" && name && name->text() == q(names.persona) && harness &&
                   harness->text() == chip;
        }));
        settle();
        expectOrdinary();
        expectNameShown(header(), q(names.persona), names.persona.size() >= 40);
        expectNameShown(header(), "Project assistant \u00B7 " + q(names.project), names.project.size() >= 180);
        expectNameShown(header(), chip, names.harness.size() >= 300);
        expectControlsWhole(header());
        expectHeaderWhole();
    }

    // An applet: its name as long as a manifest takes it, and the project
    // it was opened for with a name as a projects file holds it.
    workspace.terminals().selectTab(Tab::applets);
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "applets"; }));
    ordinary.reset();
    for (const auto& [name, projectName] : std::vector<std::pair<std::string, std::string>>{
             {"Ag", "Web"}, {framed(200), "Web"}, {"Ag", framed(3000)}, {framed(200), framed(3000)}}) {
        SCOPED_TRACE(std::to_string(name.size()) + " / " + std::to_string(projectName.size()));
        applets.model->forceClose();
        const auto installation = applets.named(name);
        ASSERT_TRUE(installation);
        const VelmarCore::VelmarProject project(projectName, "WEB", "3366FF", shell.f.projectRoot.string(), "claude");
        applets.model->start(*installation, nlohmann::json::object(), project);
        auto running = [&]() -> QWidget* {
            return root->page() ? root->page()->findChild<QWidget*>("applet-running") : nullptr;
        };
        ASSERT_TRUE(pump([&] {
            return applets.model->runtime() && applets.model->runtime()->installation().id == installation->id &&
                   running() && running()->isVisible();
        }));
        settle();
        expectOrdinary();
        expectNameShown(running(), q(name), name.size() >= 200);
        expectNameShown(running(), q(projectName), projectName.size() >= 3000);
        for (const auto& whole : {name, projectName}) {
            if (whole.size() < 200) continue;
            const ElidingLabel* label = nullptr;
            for (auto* candidate : running()->findChildren<QLabel*>())
                if (candidate->text() == q(whole)) label = dynamic_cast<const ElidingLabel*>(candidate);
            ASSERT_TRUE(label);
            const QString drawn = label->shownText();
            EXPECT_TRUE(drawn.startsWith(QLatin1Char('A')) && drawn.endsWith(QLatin1Char('Z')) &&
                        drawn.contains(QChar(0x2026)))
                << drawn.left(40).toStdString();
        }
        expectControlsWhole(running());
        expectHeaderWhole();
        if (name.size() < 200 || projectName.size() < 3000) continue;
        // "Force close" beside both names still fits.
        applets.model->runtime()->setError("It broke.");
        ASSERT_TRUE(pump([&] {
            auto* forceClose = running()->findChild<QPushButton*>();
            return forceClose && forceClose->isVisible();
        }));
        settle();
        expectOrdinary();
        expectControlsWhole(running());
    }
}

TEST(AppShell, OverviewErrorsShowOneAlertThatYieldsToTheNewProjectSheet) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    auto* root = windows.rootView();
    auto& overview = windows.workspace().overview();
    overview.setErrorKey("projects.load_error");
    ASSERT_TRUE(pump([&] { return root->alert() != nullptr; }));
    EXPECT_EQ(root->alert()->findChild<QAbstractButton*>("alert-diagnostic"), nullptr);
    EXPECT_TRUE(windows.mainWindowHasSheet());
    root->alert()->findChild<QAbstractButton*>("alert-ok")->click();
    ASSERT_TRUE(pump([&] { return root->alert() == nullptr; }));
    EXPECT_FALSE(overview.errorKey());
}

TEST(AppShell, AnUnreadableProjectFileIsReportedOnceByNameAndTheSavedTabsSurviveTheQuit) {
    Shell shell(true);
    const fs::path folder = VelmarPlatform::applicationSupportDirectory();
    fs::create_directories(folder);
    const fs::path projects = folder / "projects.json";
    writeFileText(projects, "{ not a list");
    SavedWorkspace saved;
    saved.terminal.projectID = VelmarCore::UUID::random();
    saved.terminal.selectedTab = Tab::project;
    const std::string savedText = saved.toJSON().dump();
    writeFileText(folder / "workspace.json", savedText);

    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    auto* root = windows.rootView();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(pump([&] { return root->alert() != nullptr; }));
    // The detail is shown apart, in the terminal's monospaced font.
    auto* detail = root->alert()->findChild<QLabel*>("projects-error-detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_NE(detail->text().toStdString().find(projects.string()), std::string::npos) << detail->text().toStdString();
    EXPECT_EQ(detail->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(root->alert()->informativeText().toStdString().find(projects.string()), std::string::npos);
    root->alert()->findChild<QAbstractButton*>("alert-ok")->click();
    ASSERT_TRUE(pump([&] { return root->alert() == nullptr; }));

    // The monitor meets the same failure again: no new alert.
    auto& overview = windows.workspace().overview();
    for (int i = 0; i < 2; ++i) {
        bool refreshed = false;
        overview.refresh([&] { refreshed = true; });
        ASSERT_TRUE(pump([&] { return refreshed; }));
    }
    settle();
    EXPECT_EQ(root->alert(), nullptr);
    EXPECT_FALSE(overview.errorKey());

    // Another failure is shown again.
    writeFileText(projects, "[1]");
    bool refreshed = false;
    overview.refresh([&] { refreshed = true; });
    ASSERT_TRUE(pump([&] { return refreshed && root->alert() != nullptr; }));
    root->alert()->findChild<QAbstractButton*>("alert-ok")->click();
    ASSERT_TRUE(pump([&] { return root->alert() == nullptr; }));

    // The user tries the new-project sheet and gives up, then quits: nothing
    // is written over the tabs that could not be restored.
    windows.workspace().setProjectCreationPresented(true);
    settle();
    windows.workspace().setProjectCreationPresented(false);
    settle();
    shell.delegate->requestTerminate();
    ASSERT_TRUE(pump([&] { return shell.terminations == 1; }));
    EXPECT_EQ(VelmarRuntimeTesting::readText(folder / "workspace.json"), savedText);
}

TEST(AppShell, AnUnreadableSettingsFileIsKeptAsideAndReportedAtStart) {
    fs::path file;
    Shell shell(false, nullptr, nullptr, nullptr, std::nullopt, [&](Shell& s) {
        file = s.f.home.configHome() / "Velmarix/defaults.json";
        fs::create_directories(file.parent_path());
        writeFileText(file, "{\"onboarding.completedVersion\": 1, \"hotkeys");
    });
    auto& windows = shell.windows();
    ASSERT_TRUE(windows.refusedDefaults());
    EXPECT_EQ(windows.refusedDefaults()->parent_path(), file.parent_path());
    EXPECT_TRUE(windows.refusedDefaults()->filename().string().starts_with("defaults.json.refused-"));
    EXPECT_EQ(VelmarRuntimeTesting::readText(*windows.refusedDefaults()), "{\"onboarding.completedVersion\": 1, \"hotkeys");
    // The saved shortcuts are lost with it: the hotkey page says so.
    EXPECT_EQ(windows.hotkeys().errorKey.get(), std::optional<std::string>("hotkeys.error.load"));

    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(pump([&] { return windows.refusedDefaultsAlert() != nullptr; }));
    auto* alert = windows.refusedDefaultsAlert();
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_NE(alert->text().toStdString().find(windows.refusedDefaults()->string()), std::string::npos)
        << alert->text().toStdString();
    EXPECT_NE(alert->text().toStdString().find(windows.model().text("settings.unreadable_title")), std::string::npos);
    alert->findChild<QAbstractButton*>()->click();
    ASSERT_TRUE(pump([&] { return windows.refusedDefaultsAlert() == nullptr; }));
}

TEST(AppShell, AFreshSettingsFileSaysNothing) {
    Shell shell;
    EXPECT_FALSE(shell.windows().refusedDefaults());
    EXPECT_FALSE(shell.windows().hotkeys().errorKey.get());
    shell.delegate->didFinishLaunching();
    settle();
    EXPECT_EQ(shell.windows().refusedDefaultsAlert(), nullptr);
}

TEST(AppShell, TheLicencesWindowListsTheNoticesOfEveryBundledComponent) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    windows.showLicenseInformation();
    ASSERT_NE(windows.licenseWindow(), nullptr);
    LicenseInformationView* view = nullptr;  // a view without Qt's type information
    for (auto* child : windows.licenseWindow()->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<LicenseInformationView*>(child)) view = found;
    ASSERT_NE(view, nullptr);
    view->setThirdParty(true);
    ASSERT_TRUE(pump([&] { return !view->loading(); }, 60s));
    ASSERT_NE(view->noticeChoice(), nullptr);
    std::vector<std::string> listed;
    for (int i = 0; i < view->noticeChoice()->count(); ++i) listed.push_back(view->noticeChoice()->itemText(i).toStdString());
    auto has = [&](const std::string& name) { return std::find(listed.begin(), listed.end(), name) != listed.end(); };
    EXPECT_TRUE(has("lucide-static")) << testing::PrintToString(listed);
    EXPECT_TRUE(has("tmux / tmux")) << testing::PrintToString(listed);
    // Every library the bundle carries comes with its package's notice.
    const fs::path frameworks = fs::path(VELMAR_APPLICATION_DIR) / "Contents/Helpers/VelmarTmux.bundle/Contents/Frameworks";
    std::size_t libraries = 0;
    if (fs::exists(frameworks))
        for (const auto& entry : fs::directory_iterator(frameworks)) libraries += entry.is_regular_file() ? 1 : 0;
    const auto fromBundle = std::count_if(listed.begin(), listed.end(), [](const std::string& n) { return n.starts_with("tmux / "); });
    EXPECT_GE(static_cast<std::size_t>(fromBundle), 1 + (libraries > 0 ? 1 : 0)) << testing::PrintToString(listed);
    for (const auto& [name, text] : view->notices()) EXPECT_FALSE(text.trimmed().isEmpty()) << name.toStdString();
    EXPECT_TRUE(view->notices().at("tmux / tmux").contains("Nicholas Marriott"));
    EXPECT_TRUE(view->notices().at("lucide-static").contains("Lucide"));
}

TEST(AppShell, ClosingTheMainWindowDetachesAndKeepsTheApplicationRunning) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.mainWindow()->isVisible());
    windows.mainWindow()->close();
    EXPECT_TRUE(windows.workspace().workspaceWindowClosed());
    EXPECT_FALSE(shell.delegate->shouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(shell.terminations, 0);
    // Activating the application again brings it back.
    EXPECT_TRUE(shell.delegate->shouldHandleReopen());
    EXPECT_TRUE(windows.mainWindow()->isVisible());
    EXPECT_FALSE(windows.workspace().workspaceWindowClosed());
}

// The overflow rail's keyboard anchor outlives each rail but not the window:
// nothing made for the window is left when the application ends.
TEST(AppShell, TheRailsKeyboardAnchorGoesWithTheWindow) {
    QPointer<QWidget> anchor;
    {
        Shell shell(true);
        shell.delegate->didFinishLaunching();
        ASSERT_NE(shell.windows().mainWindow(), nullptr);
        anchor = &railFocusView(shell.windows().workspace().terminals());
        EXPECT_EQ(anchor->parentWidget(), nullptr);
    }
    EXPECT_TRUE(anchor.isNull());
}

TEST(AppShell, QuitWaitsForRunningProjectCreationsAndRunsOnce) {
    Shell shell(true);
    shell.delegate->didFinishLaunching();
    auto task = shell.creations.start([](const auto&) {});
    shell.delegate->requestTerminate();
    shell.delegate->requestTerminate();
    // Once written, the creations are cancelled and the quit waits for them.
    ASSERT_TRUE(pump([&] { return task->isCancelled(); }));
    EXPECT_EQ(shell.delegate->quit().flushes(), 1);
    settle();
    EXPECT_EQ(shell.terminations, 0);
    task->finish();
    ASSERT_TRUE(pump([&] { return shell.terminations == 1; }));
    shell.delegate->requestTerminate();
    settle();
    EXPECT_EQ(shell.terminations, 1);
}

TEST(AppShell, SigtermRunsTheQuitSequence) {
    Shell shell(true);
    shell.delegate->didFinishLaunching();
    shell.delegate->installSignalHandlers();
    ::raise(SIGTERM);
    ASSERT_TRUE(pump([&] { return shell.terminations == 1; }));
    EXPECT_EQ(shell.delegate->quit().flushes(), 1);
    ::signal(SIGTERM, SIG_DFL);
}

TEST(AppShell, ANotificationClickedBeforeSetupEndsIsFollowedOnceSetupIsComplete) {
    Shell shell;
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    windows.acceptLicense();
    const VelmarNotifications::AgentNotificationRoute route{VelmarCore::UUID::random(), VelmarCore::UUID::random()};
    windows.systemNotificationOpened(route);
    settle();
    EXPECT_EQ(windows.pendingNotificationRoute(), std::optional(route));
    shell.finishSetup();
    // The session is gone, which the workspace reports itself.
    ASSERT_TRUE(pump([&] { return !windows.pendingNotificationRoute() && windows.workspace().overview().errorKey(); }));
    EXPECT_TRUE(windows.mainWindow()->isVisible());
}

TEST(AppShell, SystemNotificationsAreWiredOnceTheTermsAreAccepted) {
    Shell shell;
    auto& windows = shell.windows();
    shell.delegate->willFinishLaunching();
    EXPECT_FALSE(windows.notificationsConfigured());
    EXPECT_TRUE(shell.notifications->delegate.expired()) << "not started before the terms";
    shell.delegate->didFinishLaunching();
    windows.acceptLicense();
    shell.finishSetup();
    ASSERT_TRUE(pump([&] { return windows.notificationsConfigured() && !shell.notifications->delegate.expired(); }));
    auto& service = windows.workspace().systemNotifications();
    ASSERT_TRUE(pump([&] { return service.authorization() == VelmarNotifications::NotificationPermission::authorized; }));
    EXPECT_TRUE(windows.toasts().onDelivery);
    // A resolved toast withdraws the session's notification.
    const auto session = VelmarCore::UUID::random();
    ASSERT_TRUE(windows.toasts().onResolved);
    windows.toasts().onResolved(session);
    EXPECT_TRUE(shell.notifications->removedIdentifiers().contains(
        VelmarNotifications::DesktopAgentNotifications::identifier(session)));
    // A click reaches the coordinator, which follows the route.
    const VelmarNotifications::AgentNotificationRoute route{VelmarCore::UUID::random(), session};
    shell.notifications->delegate.lock()->didReceive(route.userInfo(),
                                                     VelmarNotifications::DesktopAgentNotifications::identifier(session), true);
    ASSERT_TRUE(pump([&] { return windows.workspace().overview().errorKey().has_value(); }));
    EXPECT_EQ(windows.workspace().overview().errorKey(), "system_notifications.session_ended");
}

// Notes or an editor whose flush fails, as a failed draft write would.
struct FailingNotes : ProjectNotesModel {
    std::optional<VelmarCore::VelmarProject> draft;
    void flush(std::function<void(bool)> done) override {
        failedDraftProject.set(draft);
        done(false);
    }
};
struct FailingEditor : ProjectEditorModel {
    void flush(std::function<void(bool)> done) override { done(false); }
};

TEST(AppShell, AFailingFlushCancelsTheQuitAndShowsWhatFailed) {
    auto notes = std::make_shared<FailingNotes>();
    Shell shell(true, notes);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    notes->draft = VelmarCore::VelmarProject("Web", "WEB", "112233", shell.f.projectRoot.string(), "claude");
    shell.delegate->requestTerminate();
    ASSERT_TRUE(pump([&] { return !shell.delegate->waitingForProjectCreation(); }));
    EXPECT_EQ(shell.terminations, 0);
    EXPECT_EQ(notes->errorKey.get(), std::optional<std::string>("notes.error"));
    EXPECT_EQ(windows.workspace().terminals().selectedTab(), Tab::notes);
    EXPECT_FALSE(windows.workspace().preparingToQuit());
    EXPECT_TRUE(windows.mainWindow()->isVisible());
    // The user can quit again.
    shell.delegate->requestTerminate();
    ASSERT_TRUE(pump([&] { return !shell.delegate->waitingForProjectCreation(); }));
    EXPECT_EQ(shell.delegate->quit().flushes(), 2);
}

TEST(AppShell, AFailedEditorFlushKeepsTheEditorTab) {
    auto editor = std::make_shared<FailingEditor>();
    Shell shell(true, nullptr, editor);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    VelmarCore::VelmarProject project("Web", "WEB", "112233", shell.f.projectRoot.string(), "claude");
    windows.workspace().openEditor(project, std::nullopt, true);
    shell.delegate->requestTerminate();
    ASSERT_TRUE(pump([&] { return !shell.delegate->waitingForProjectCreation(); }));
    EXPECT_EQ(shell.terminations, 0);
    EXPECT_EQ(windows.workspace().terminals().selectedTab(), Tab::editor);
}

TEST(AppShell, ClosingTheSetupWindowBeforeTheTermsQuits) {
    Shell shell;
    shell.delegate->didFinishLaunching();
    shell.windows().assistantWindow()->close();
    EXPECT_EQ(shell.terminations, 1);
}

TEST(SingleInstance, ASecondStartHandsReopenToTheFirstAndStepsAside) {
    application();
    VelmarTesting::TemporaryHome home;
    const auto path = SingleInstance::defaultSocketPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.parent_path(), home.runtimeDir());
    SingleInstance first(path);
    int reopened = 0;
    first.onReopen = [&] { ++reopened; };
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    // The later start waits for the first's answer, which comes from the
    // first's event loop: it asks from a thread of its own.
    std::optional<SingleInstance::Role> role;
    std::thread later([&] {
        SingleInstance second(path);
        role = second.claim();
    });
    const bool answered = pump([&] { return reopened == 1; }, 30s);
    later.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(role, std::optional(SingleInstance::Role::secondary));
}

TEST(SingleInstance, ASocketLeftByAnEndedInstanceIsTakenOver) {
    application();
    VelmarTesting::TemporaryHome home;
    const auto path = SingleInstance::defaultSocketPath();
    {
        SingleInstance ended(path);
        ASSERT_EQ(ended.claim(), SingleInstance::Role::primary);
    }
    // A stale file where the socket was.
    std::ofstream(path) << "";
    SingleInstance next(path);
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
}

TEST(AboutWindow, IsMadeOnceAndClosesWithItsKeys) {
    Shell shell;
    auto& windows = shell.windows();
    windows.showAbout();
    auto* controller = windows.aboutWindow();
    ASSERT_NE(controller, nullptr);
    auto* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "about");
    EXPECT_EQ(window->size(), QSize(540, 650));
    EXPECT_TRUE(window->isVisible());
    const auto& information = controller->view()->information();
    EXPECT_EQ(controller->view()->versionLabel()->text().toStdString(),
              windows.model().text("about.version", information.version, information.build));
    EXPECT_EQ(controller->view()->previewCard() != nullptr, information.isPreview);

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    };
    for (const auto& press : {Press{Qt::Key_Escape, Qt::NoModifier, true}, Press{Qt::Key_W, Qt::MetaModifier, true},
                              Press{Qt::Key_W, Qt::MetaModifier | Qt::ShiftModifier, false},
                              Press{Qt::Key_Escape, Qt::MetaModifier, false}}) {
        windows.showAbout();
        EXPECT_EQ(controller->window(), window);  // the same window again
        QKeyEvent event(QEvent::KeyPress, press.key, press.modifiers);
        QApplication::sendEvent(window, &event);
        EXPECT_EQ(!window->isVisible(), press.closes) << press.key << " " << press.modifiers.toInt();
    }

    // The licence button closes the window; before acceptance the setup comes forward instead.
    windows.showAbout();
    controller->view()->licensesButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(windows.licenseWindow(), nullptr);
    ASSERT_NE(windows.assistantWindow(), nullptr);
    EXPECT_TRUE(windows.assistantWindow()->isVisible());
}

// The agent's session as the workspace holds it, attached.
bool attached(AppWindowCoordinator& windows, const VelmarCore::AgentSession& session) {
    const auto& clients = windows.workspace().terminals().clients();
    auto it = clients.find(session.id());
    return it != clients.end() && it->second.terminal->attached();
}

// The fake harness and the shell where the setup would have found them.
void standFakeHarness(Shell& shell) {
    auto& model = shell.windows().model();
    auto tool = [&](const std::string& id, VelmarCore::ToolCategory category, const fs::path& path) {
        return VelmarCore::ToolDetection(
            VelmarCore::ToolDescriptor(id, id, id, category, "", VelmarCore::ToolProvisioning::external), path,
            std::nullopt, std::nullopt);
    };
    model.detections.set({tool("tmux", VelmarCore::ToolCategory::infrastructure, shell.f.runtimePath),
                          tool("claude", VelmarCore::ToolCategory::harness, shell.f.home.root() / "claude")});
    model.shellSelection.set(VelmarCore::TerminalShellSelection("sh", shell.f.shellPath));
}

// The shell launched with its scan done, the fake harness standing where
// the setup found the tools, and one stored project, "Web", in the overview.
void launchWithTheWebProject(Shell& shell, std::optional<VelmarCore::VelmarProject>& project) {
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    auto& overview = windows.workspace().overview();
    auto& model = windows.model();
    ASSERT_TRUE(pump([&] { return model.didScan.get() && !model.isScanning.get() && overview.loaded(); }, 60s));
    standFakeHarness(shell);
    ASSERT_TRUE(overview.store().create("Web", "WEB", "3366FF", shell.f.projectRoot.string(), "claude"));
    bool refreshed = false;
    overview.refresh([&] { refreshed = true; });
    ASSERT_TRUE(pump([&] { return refreshed && !overview.projects().empty(); }));
    project = overview.projects().front();
    shell.projects.push_back(project->id());
}

bool showsTab(WorkspaceWelcome& root, Tab tab) {
    for (auto* button : root.tabButtons())
        if (button->item().tab == tab) return true;
    return false;
}

TEST(AppShellEndToEnd, AnAgentStartedInAStoredProjectShowsItsLiveSessionAndTab) {
    Shell shell(true);
    std::optional<VelmarCore::VelmarProject> stored;
    ASSERT_NO_FATAL_FAILURE(launchWithTheWebProject(shell, stored));
    auto& windows = shell.windows();
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    auto& model = windows.model();
    const auto project = *stored;

    std::optional<VelmarCore::AgentSession> session;
    bool started = false;
    overview.start(project, model, std::nullopt, [&](auto s) {
        session = s;
        started = true;
    });
    ASSERT_TRUE(pump([&] { return started; }, 30s));
    ASSERT_TRUE(session) << overview.errorKey().value_or("");
    ASSERT_TRUE(pump([&] {
        auto it = overview.active().find(project.id());
        return it != overview.active().end() && it->second.contains(session->tmuxName());
    }, 30s));

    workspace.openProject(*overview.project(project.id()));
    auto* root = windows.rootView();
    ASSERT_TRUE(pump([&] { return showsTab(*root, Tab::project); }));
    EXPECT_EQ(workspace.terminals().selectedTab(), Tab::project);
    EXPECT_EQ(root->pageIdentity(), "terminal");
    for (auto* button : root->tabButtons())
        if (button->item().tab == Tab::project) {
            EXPECT_EQ(button->item().title, model.text("terminal.project_title", "WEB"));
            EXPECT_NE(button->closeButton(), nullptr);
            EXPECT_EQ(button->accent(), QColor(0x33, 0x66, 0xFF));
        }
    ASSERT_TRUE(pump([&] { return attached(windows, *session); }, 30s));

    // Closing the main window detaches; reopening restores the tab.
    windows.mainWindow()->close();
    ASSERT_TRUE(pump([&] { return !workspace.terminals().projectTitle(); }));
    ASSERT_TRUE(pump([&] { return workspace.terminals().clients().empty(); }, 15s));
    shell.delegate->shouldHandleReopen();
    ASSERT_TRUE(pump([&] { return showsTab(*root, Tab::project); }, 30s));
    EXPECT_EQ(workspace.terminals().projectTitle(), std::optional<std::string>("WEB"));
    ASSERT_TRUE(pump([&] { return attached(windows, *session); }, 30s));
}

TEST(AppShellEndToEnd, AnAgentThatEndsOnItsOwnLosesItsCredentialAtTheWorkspacesMaintenancePass) {
    // Agents start through the store's launcher; the workspace's maintenance
    // pass runs on the restoration launcher the coordinator built beside it.
    Shell shell(true);
    shell.f.enableControl("notifyOnly");
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    auto& overview = windows.workspace().overview();
    auto& model = windows.model();
    ASSERT_TRUE(pump([&] { return model.didScan.get() && !model.isScanning.get() && overview.loaded(); }, 60s));
    model.detections.set({VelmarCore::ToolDetection(VelmarCore::ToolDescriptor("tmux", "tmux", "tmux",
                                                                                VelmarCore::ToolCategory::infrastructure,
                                                                                "", VelmarCore::ToolProvisioning::external),
                                                    shell.f.runtimePath, std::nullopt, std::nullopt),
                          VelmarCore::ToolDetection(VelmarCore::ToolDescriptor("claude", "claude", "claude",
                                                                                VelmarCore::ToolCategory::harness, "",
                                                                                VelmarCore::ToolProvisioning::external),
                                                    shell.f.home.root() / "claude", std::nullopt, std::nullopt)});
    model.shellSelection.set(VelmarCore::TerminalShellSelection("sh", shell.f.shellPath));
    ASSERT_TRUE(overview.store().create("Web", "WEB", "3366FF", shell.f.projectRoot.string(), "claude"));
    bool refreshed = false;
    overview.refresh([&] { refreshed = true; });
    ASSERT_TRUE(pump([&] { return refreshed && !overview.projects().empty(); }));
    const auto project = overview.projects().front();
    shell.projects.push_back(project.id());

    std::vector<VelmarCore::AgentSession> sessions;
    for (int i = 0; i < 2; ++i) {
        bool started = false;
        overview.start(project, model, std::nullopt, [&](auto s) {
            if (s) sessions.push_back(*s);
            started = true;
        });
        ASSERT_TRUE(pump([&] { return started; }, 30s));
    }
    ASSERT_EQ(sessions.size(), 2u) << overview.errorKey().value_or("");
    const auto credential = [&](const VelmarCore::AgentSession& s) {
        return shell.f.controlRoot / ("credential-" + s.id().lowercaseString() + ".json");
    };
    for (const auto& s : sessions) ASSERT_TRUE(pump([&] { return fs::exists(credential(s)); }, 30s));

    // The first agent's session ends outside the application.
    const auto socket = (shell.f.socketRoot / project.id().lowercaseString()).string();
    ASSERT_TRUE(VelmarRuntime::CommandRunner().run("/usr/bin/tmux", {"-u", "-N", "-S", socket, "kill-session", "-t",
                                                                     "=" + sessions[0].tmuxName()},
                                                   {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(10), 65536));
    windows.restorationSessions().cleanupStaleSockets();
    EXPECT_FALSE(fs::exists(credential(sessions[0])));
    EXPECT_TRUE(fs::exists(credential(sessions[1])));
}

// Three agents that completed their work wait in the sidebar. Each row,
// opened in turn, first to last and last first, by a click and by Return
// after the notifications key, opens its own agent in the solo tab and
// leaves the other rows.
TEST(AppShellEndToEnd, EachCompletedAgentOpensFromItsOwnSidebarRowByClickAndByReturn) {
    Shell shell(true);
    std::optional<VelmarCore::VelmarProject> stored;
    ASSERT_NO_FATAL_FAILURE(launchWithTheWebProject(shell, stored));
    auto& windows = shell.windows();
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    auto& model = windows.model();
    const auto projectID = stored->id();
    std::vector<VelmarCore::AgentSession> sessions;
    for (int i = 0; i < 3; ++i) {
        bool started = false;
        overview.start(*overview.project(projectID), model, std::nullopt, [&](auto s) {
            if (s) sessions.push_back(*s);
            started = true;
        });
        ASSERT_TRUE(pump([&] { return started; }, 30s));
    }
    ASSERT_EQ(sessions.size(), 3u) << overview.errorKey().value_or("");
    for (const auto& s : sessions) ASSERT_FALSE(shell.f.waitForRecord(s).is_null()) << "the harness runs";

    // Every agent reports each status, as the overview's pass reads it.
    auto& toasts = overview.toasts();
    auto allAre = [&](VelmarCore::AgentStatus wanted) {
        const auto it = overview.statuses().find(projectID);
        if (it == overview.statuses().end()) return false;
        for (const auto& s : sessions)
            if (auto st = it->second.find(s.tmuxName()); st == it->second.end() || st->second != wanted) return false;
        return true;
    };
    auto report = [&](const std::string& event, VelmarCore::AgentStatus wanted) {
        for (const auto& s : sessions) shell.f.trigger(s, event);
        return pump([&] {
            if (allAre(wanted)) return true;
            bool done = false;
            overview.refresh([&] { done = true; });
            pump([&] { return done; });
            return allAre(wanted);
        }, 30s);
    };
    auto* root = windows.rootView();
    auto* window = windows.mainWindow();
    auto* sidebar = static_cast<NotificationSidebar*>(root->findChild<QWidget*>("notificationSidebar"));
    ASSERT_TRUE(sidebar);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto focusedID = [] {
        const auto* button = NotificationActionButton::known(QApplication::focusWidget());
        return button ? button->focusID() : std::nullopt;
    };
    auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        QTest::keyClick(target, key, modifiers);
        settle();
    };
    auto agentOf = [&](const VelmarNotifications::AgentToast& toast) {
        return overview.project(projectID)->agentName(toast.session);
    };

    bool first = true;
    for (const bool byReturn : {false, true})
        for (const bool lastFirst : {false, true}) {
            SCOPED_TRACE(std::string(byReturn ? "by Return" : "by a click") +
                         (lastFirst ? ", last first" : ", first to last"));
            // An acknowledged agent notifies again once it has worked again.
            if (!std::exchange(first, false)) {
                ASSERT_TRUE(report("UserPromptSubmit", VelmarCore::AgentStatus::working));
            }
            ASSERT_TRUE(report("Stop", VelmarCore::AgentStatus::completed));
            ASSERT_TRUE(pump([&] {
                if (toasts.unresolved().size() != 3) return false;
                for (const auto& t : toasts.unresolved())
                    if (t.status != VelmarCore::AgentStatus::completed || !sidebar->row(t.id)) return false;
                return true;
            })) << toasts.unresolved().size() << " rows";
            auto order = toasts.unresolved();
            if (lastFirst) std::reverse(order.begin(), order.end());
            std::set<VelmarCore::UUID> opened;
            for (const auto& toast : order) {
                SCOPED_TRACE(agentOf(toast));
                const auto& unresolved = toasts.unresolved();
                const auto at = std::find_if(unresolved.begin(), unresolved.end(),
                                             [&](const auto& t) { return t.id == toast.id; });
                ASSERT_NE(at, unresolved.end());
                if (byReturn) {
                    press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
                    // Past the open and acknowledge controls of the rows above.
                    for (auto tabs = 2 * (at - unresolved.begin()); tabs > 0; --tabs) press(Qt::Key_Tab);
                    const NotificationFocusID open{toast.id, "open"};
                    ASSERT_TRUE(pump([&] { return focusedID() == open; }))
                        << (focusedID() ? focusedID()->action : std::string("no control")) << " has the focus";
                    press(Qt::Key_Return);
                } else {
                    QTest::mouseClick(sidebar->row(toast.id)->openButton(), Qt::LeftButton);
                }
                auto& terminals = workspace.terminals();
                ASSERT_TRUE(pump([&] { return terminals.soloSession() && attached(windows, *terminals.soloSession()); },
                                 30s));
                EXPECT_EQ(terminals.selectedTab(), Tab::solo);
                EXPECT_EQ(terminals.soloSession()->id(), toast.session.id())
                    << "the solo tab shows " << overview.project(projectID)->agentName(*terminals.soloSession());
                const auto title = model.text("terminal.focus_title", agentOf(toast));
                EXPECT_TRUE(pump([&] {
                    for (auto* button : root->tabButtons())
                        if (button->item().tab == Tab::solo && button->item().title == title) return true;
                    return false;
                })) << "the solo tab is named after the agent";
                // Its row goes; the others stay.
                opened.insert(toast.id);
                EXPECT_TRUE(pump([&] { return !sidebar->row(toast.id); }));
                for (const auto& other : order)
                    EXPECT_TRUE(opened.contains(other.id) || sidebar->row(other.id))
                        << agentOf(other) << "'s row is gone";
            }
            EXPECT_TRUE(toasts.unresolved().empty());
        }
}

// The pane's terminal view, where it is shown.
VelmarTerminal::VelmarProcessTerminalView* viewOf(const VelmarTerminal::TerminalSessionController& controller) {
    auto* view = dynamic_cast<VelmarTerminal::ProcessTerminalPaneView*>(controller.view());
    return view ? &view->widget() : nullptr;
}

std::string screenText(VelmarTerminal::VelmarProcessTerminalView& view) {
    auto& lines = view.terminal().buffer().lines();
    std::string out;
    for (int64_t i = 0; i < lines.count(); ++i) {
        for (char32_t c : lines[i]->translateToString(true)) out += c < 128 && c ? static_cast<char>(c) : ' ';
        out += '\n';
    }
    return out;
}

// The last line each session printed where a test can see it: its shell's
// first line, then what was last typed into it.
std::map<VelmarCore::UUID, std::string>& lastLines() {
    static std::map<VelmarCore::UUID, std::string> lines;
    return lines;
}

// Every pane the selected tab shows, and no other, has a frame on the page,
// is attached, visible on screen and shows its session's last line; then
// keys typed into each reach its session.
void expectPanesLiveAndTyped(Shell& shell, const std::vector<VelmarCore::AgentSession>& shown, const std::string& round) {
    auto& windows = shell.windows();
    auto& clients = windows.workspace().terminals().clients();
    std::vector<VelmarCore::UUID> wanted;
    for (const auto& session : shown) wanted.push_back(session.id());
    auto framed = [&] {
        std::vector<VelmarCore::UUID> ids;
        if (auto* page = dynamic_cast<TerminalPage*>(windows.rootView()->page()))
            for (auto* frame : page->paneFrames()) ids.push_back(frame->pane().id());
        return ids;
    };
    ASSERT_TRUE(pump([&] { return framed() == wanted; })) << round << ": " << framed().size() << " frames";
    for (const auto& session : shown) {
        ASSERT_TRUE(pump([&] {
            auto it = clients.find(session.id());
            if (it == clients.end() || !it->second.terminal->attached()) return false;
            auto* view = viewOf(*it->second.terminal);
            auto last = lastLines().find(session.id());
            const std::string line =
                last != lastLines().end() ? last->second : "ready-" + session.id().uuidString().substr(0, 8);
            return view && view->isVisible() && view->width() > 0 && screenText(*view).find(line) != std::string::npos;
        }, 30s)) << round << ": pane " << session.number() << " blank or hidden" << [&] {
            std::string d;
            auto it = clients.find(session.id());
            if (it == clients.end()) return std::string(" (no client)");
            d += " attached=" + std::to_string(it->second.terminal->attached());
            auto* view = viewOf(*it->second.terminal);
            if (!view) return d + " (no view)";
            d += " visible=" + std::to_string(view->isVisible()) + " w=" + std::to_string(view->width());
            for (QWidget* w = view; w; w = w->parentWidget())
                d += std::string(" <") + typeid(*w).name() + ":" + w->objectName().toStdString() + " vis=" +
                     std::to_string(w->isVisible()) + " hid=" + std::to_string(w->isHidden()) + ">";
            return d + "\n" + screenText(*view);
        }();
    }
    for (const auto& session : shown) {
        auto* view = viewOf(*clients.at(session.id()).terminal);
        const std::string typed = "typed-" + round + "-" + std::to_string(session.number());
        QTest::keyClicks(view, QString::fromStdString("echo " + typed));
        QTest::keyClick(view, Qt::Key_Return);
        // The command line and the shell's answer: the keys reached this pane's session.
        auto seen = [&] {
            const auto text = screenText(*view);
            int count = 0;
            for (auto at = text.find(typed); at != std::string::npos; at = text.find(typed, at + 1)) ++count;
            return count >= 2;
        };
        ASSERT_TRUE(pump(seen, 30s))
            << round << ": pane " << session.number() << "\n" << screenText(*view);
        lastLines()[session.id()] = typed;
    }
}

// A project of terminals (three unless asked otherwise), each of whose
// shells first prints a line of its own ("ready-" and the start of the
// session's identifier).
struct MarkedProject {
    VelmarCore::UUID id;
    std::vector<VelmarCore::AgentSession> sessions;
};

MarkedProject markedProject(Shell& shell, VelmarProjects::ProjectStore& store, const std::string& abbreviation,
                            int terminals = 3) {
    MarkedProject made;
    const auto root = shell.f.home.root() / abbreviation;
    fs::create_directories(root);
    EXPECT_TRUE(store.create(abbreviation, abbreviation, "3366FF", root.string(), "claude"));
    const auto projects = store.load();
    if (!projects) return made;
    for (const auto& project : *projects)
        if (project.abbreviation() == abbreviation) made.id = project.id();
    shell.projects.push_back(made.id);
    const auto loginShell = shell.f.home.root() / "marked-shell";
    if (!fs::exists(loginShell))
        VelmarRuntimeTesting::writeExecutable(loginShell,
                                              "#!/bin/sh\necho \"ready-$(printf %.8s \"$VELMARIX_AGENT_ID\")\"\nexec /bin/sh\n");
    for (int i = 0; i < terminals; ++i) {
        auto started = store.startTerminal(made.id, shell.f.runtimePath, loginShell.string());
        EXPECT_TRUE(started) << VelmarProjects::describe(started.error());
        if (started) made.sessions.push_back(*started);
    }
    return made;
}

// The launched shell's overview shows the given projects' sessions.
void awaitSessions(Shell& shell, const std::vector<MarkedProject>& projects) {
    ASSERT_TRUE(shell.windows().ready());
    auto& model = shell.windows().model();
    auto& overview = shell.windows().workspace().overview();
    ASSERT_TRUE(pump([&] { return model.didScan.get() && !model.isScanning.get() && overview.loaded(); }, 60s));
    bool refreshed = false;
    overview.refresh([&] { refreshed = true; });
    ASSERT_TRUE(pump([&] {
        if (!refreshed) return false;
        for (const auto& project : projects) {
            auto it = overview.active().find(project.id);
            if (it == overview.active().end() || it->second.size() != project.sessions.size()) return false;
        }
        return true;
    }, 30s));
}

// The shell launched with the marked project "WEB", its three sessions shown
// in the overview.
// The main window once it shows, made the active one.
void activeMainWindow(Shell& shell, AppWindow*& window) {
    window = shell.windows().mainWindow();
    ASSERT_TRUE(pump([&] { return window && window->isVisible(); }));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
}

void launchWithMarkedWeb(Shell& shell, MarkedProject& web) {
    auto& overview = shell.windows().workspace().overview();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(shell.windows().ready());
    ASSERT_TRUE(pump([&] { return overview.loaded(); }, 60s));
    web = markedProject(shell, overview.store(), "WEB");
    ASSERT_EQ(web.sessions.size(), 3u);
    awaitSessions(shell, {web});
}

// Switching straight between the terminal tabs keeps every pane container
// visible in its new place, with its text, and the keyboard reaches the
// session of the pane typed into. A session open in the solo tab leaves the
// project tab's panes (unless the setting keeps it there) and comes back
// when the solo tab is returned to the project.
TEST(AppShellEndToEnd, DirectSwitchesBetweenTerminalTabsKeepEveryPaneLive) {
    Shell shell(true);
    auto& overview = shell.windows().workspace().overview();
    MarkedProject web;
    ASSERT_NO_FATAL_FAILURE(launchWithMarkedWeb(shell, web));
    const auto& s = web.sessions;
    const auto project = *overview.project(web.id);
    auto& workspace = shell.windows().workspace();
    auto& terminals = workspace.terminals();

    workspace.openProject(project);
    expectPanesLiveAndTyped(shell, s, "project");
    // Project → solo: the solo tab opens on the second pane.
    terminals.open(project, s[1], false);
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::solo; }));
    expectPanesLiveAndTyped(shell, {s[1]}, "solo");
    // Solo → project by the tab, and back, twice.
    for (int round = 0; round < 2; ++round) {
        terminals.selectTab(Tab::project);
        expectPanesLiveAndTyped(shell, {s[0], s[2]}, "back-" + std::to_string(round));
        terminals.selectTab(Tab::solo);
        expectPanesLiveAndTyped(shell, {s[1]}, "solo-" + std::to_string(round));
    }
    // The solo pane goes back into the project tab.
    terminals.moveToProject();
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::project; }));
    expectPanesLiveAndTyped(shell, s, "returned");
    // Kept in the project as well: one container, shown by whichever tab is selected.
    terminals.setKeepFocusedResourceInProject(true);
    terminals.open(project, s[0], false);
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::solo; }));
    expectPanesLiveAndTyped(shell, {s[0]}, "kept-solo");
    terminals.selectTab(Tab::project);
    expectPanesLiveAndTyped(shell, s, "kept-project");
    terminals.selectTab(Tab::solo);
    expectPanesLiveAndTyped(shell, {s[0]}, "kept-solo-again");
}

// A project opened from its card while one of its two agents is alone in
// the solo tab and the project has no tab: the agent's live pane is shown
// in the project tab at once, and the project tab's focused pane takes the
// keyboard; keys the window system hands over then reach its agent.
TEST(AppShellEndToEnd, AProjectOpenedOverTheSoloTabOfItsAgentGivesTheKeyboardToItsFocusedPane) {
    Shell shell(true);
    auto& windows = shell.windows();
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    auto& terminals = workspace.terminals();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    ASSERT_TRUE(pump([&] { return overview.loaded(); }, 60s));
    const auto web = markedProject(shell, overview.store(), "WEB", 2);
    ASSERT_EQ(web.sessions.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(awaitSessions(shell, {web}));
    const auto& s = web.sessions;
    AppWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(activeMainWindow(shell, window));
    terminals.open(*overview.project(web.id), s[0], false);
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::solo; }));
    expectPanesLiveAndTyped(shell, {s[0]}, "solo");
    terminals.selectTab(Tab::overview);
    ASSERT_TRUE(pump([&] { return windows.rootView()->pageIdentity() == "overview"; }));
    ASSERT_FALSE(terminals.projectTabProject().has_value());

    workspace.openProject(*overview.project(web.id));
    auto view = [&](const VelmarCore::AgentSession& session) -> VelmarTerminal::VelmarProcessTerminalView* {
        auto it = terminals.clients().find(session.id());
        return it != terminals.clients().end() && it->second.terminal->attached() ? viewOf(*it->second.terminal)
                                                                                  : nullptr;
    };
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::project && view(s[0]) && view(s[1]); }, 30s));
    ASSERT_TRUE(terminals.activePaneID().has_value());
    const auto& focused = terminals.activePaneID() == s[1].id() ? s[1] : s[0];
    // Where the keys went, should they miss the pane.
    auto holder = [] {
        auto* focus = QApplication::focusWidget();
        return focus ? std::string(typeid(*focus).name()) + " '" + focus->objectName().toStdString() + "'"
                     : std::string("nothing");
    };
    EXPECT_TRUE(pump([&] { return QApplication::focusWidget() == view(focused); }))
        << "the keyboard is on " << holder();
    VelmarixTesting::X11Keyboard keys(window->windowHandle());
    for (const char c : std::string("echo zopened")) {
        keys.tap(VelmarixTesting::x11Key(c == ' ' ? Qt::Key_Space : static_cast<Qt::Key>(Qt::Key_A + (c - 'a'))));
        keys.wait(40);
    }
    keys.tap(VelmarixTesting::x11Key(Qt::Key_Return));
    // The command line and the shell's answer.
    auto seen = [&](const VelmarCore::AgentSession& session) {
        auto* v = view(session);
        if (!v) return 0;
        const auto text = screenText(*v);
        int n = 0;
        for (auto at = text.find("zopened"); at != std::string::npos; at = text.find("zopened", at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(pump([&] { return seen(focused) >= 2; }, 30s))
        << "the keyboard is on " << holder() << "\n" << screenText(*view(focused));
    EXPECT_EQ(seen(focused.id() == s[0].id() ? s[1] : s[0]), 0);
}

// Keys as the window system hands them over: spontaneous, each to the
// widget that has the focus at that moment, a press offered to the
// shortcuts (and to what watches for them) before the widget sees it.
void systemKey(Qt::Key key, bool press) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    if (press) QTest::keyPress(target, key);
    else QTest::keyRelease(target, key);
    settle();
}

void loneAlt() {
    ASSERT_NO_FATAL_FAILURE(systemKey(Qt::Key_Alt, true));
    ASSERT_NO_FATAL_FAILURE(systemKey(Qt::Key_Alt, false));
}

void typeKeys(const std::string& keys) {
    for (const char c : keys) {
        const auto key = c == ' ' ? Qt::Key_Space : static_cast<Qt::Key>(Qt::Key_A + (c - 'a'));
        ASSERT_NO_FATAL_FAILURE(systemKey(key, true));
        ASSERT_NO_FATAL_FAILURE(systemKey(key, false));
    }
}

// Counts the Alt presses and releases a widget is handed.
class AltKeysSeen : public QObject {
public:
    int presses = 0, releases = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt)
            ++(type == QEvent::KeyPress ? presses : releases);
        return false;
    }
};

// Alt pressed and released alone (a slip, or a chord begun and given up)
// only changes the held modifiers: the keys after it reach the focused
// field or pane, and a Return after it opens no menu of the menu bar.
TEST(AppShellEndToEnd, ALoneAltLeavesTheKeysWithTheFocusedFieldAndPane) {
    Shell shell(true);
    auto& windows = shell.windows();
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    MarkedProject web;
    ASSERT_NO_FATAL_FAILURE(launchWithMarkedWeb(shell, web));
    AppWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(activeMainWindow(shell, window));
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    auto menuTookKeys = [&] {
        return QApplication::activePopupWidget() != nullptr || bar->activeAction() != nullptr || bar->hasFocus();
    };
    // A failure here must not leave a menu open for the steps after it.
    auto closeMenus = [&] {
        while (auto* popup = QApplication::activePopupWidget()) popup->close();
        settle();
    };

    // The overview's search field.
    ASSERT_EQ(windows.rootView()->pageIdentity(), "overview");
    workspace.setProjectSearchFocused(true);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(pump([&] { return (field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(loneAlt());
    EXPECT_FALSE(menuTookKeys());
    ASSERT_NO_FATAL_FAILURE(typeKeys("abc"));
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_EQ(workspace.projectQuery(), "abc");
    EXPECT_EQ(QApplication::focusWidget(), field);
    closeMenus();
    workspace.setProjectQuery("");

    workspace.openProject(*overview.project(web.id));
    auto& clients = workspace.terminals().clients();
    const auto& session = web.sessions.front();
    VelmarTerminal::VelmarProcessTerminalView* view = nullptr;
    ASSERT_TRUE(pump([&] {
        auto it = clients.find(session.id());
        view = it != clients.end() && it->second.terminal->attached() ? viewOf(*it->second.terminal) : nullptr;
        return view && view->isVisible() && screenText(*view).find("ready-") != std::string::npos;
    }, 30s));
    view->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(pump([&] { return QApplication::focusWidget() == view; }));
    AltKeysSeen seen;
    view->installEventFilter(&seen);
    ASSERT_NO_FATAL_FAILURE(loneAlt());
    ASSERT_NO_FATAL_FAILURE(typeKeys("echo abc"));
    ASSERT_NO_FATAL_FAILURE(loneAlt());
    // The pane still hears Alt as its modifier change.
    EXPECT_EQ(seen.presses, 2);
    EXPECT_EQ(seen.releases, 2);
    ASSERT_NO_FATAL_FAILURE(systemKey(Qt::Key_Return, true));
    ASSERT_NO_FATAL_FAILURE(systemKey(Qt::Key_Return, false));
    EXPECT_FALSE(menuTookKeys());
    closeMenus();
    // The command line and the shell's answer.
    auto answered = [&] {
        const auto text = screenText(*view);
        const auto first = text.find("echo abc");
        return first != std::string::npos && text.find("abc", first + 8) != std::string::npos;
    };
    EXPECT_TRUE(pump(answered, 30s)) << screenText(*view);
    EXPECT_EQ(QApplication::focusWidget(), view);
    view->removeEventFilter(&seen);

    // The menus still open with the mouse.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().front()).center());
    EXPECT_TRUE(pump([] { return QApplication::activePopupWidget() != nullptr; }, 10s));
    closeMenus();
}

// Keys as the platform hands over those queued while the window was busy:
// queued through its entry before the event loop turns, then handed to the
// window one after the other. Each event has a time stamp of its own, as
// the window system gives typed keys; a press stamped as the release before
// it is how X11 marks a repeat.
void queuedKey(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    static ulong stamp = 0;
    const auto now = static_cast<ulong>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    stamp = std::max(stamp + 10, now);
    QWindowSystemInterface::handleKeyEvent(window, stamp, QEvent::KeyPress, key, modifiers, text);
    QWindowSystemInterface::handleKeyEvent(window, stamp + 5, QEvent::KeyRelease, key, modifiers, text);
}

void queuedLine(QWindow* window, const std::string& line) {
    for (const char c : line) {
        const auto key = c == ' '                ? Qt::Key_Space
                         : c >= 'a' && c <= 'z' ? static_cast<Qt::Key>(Qt::Key_A + (c - 'a'))
                                                : static_cast<Qt::Key>(c);
        queuedKey(window, key, {}, QString(QChar(c)));
    }
    queuedKey(window, Qt::Key_Return, {}, QStringLiteral("\r"));
}

// Next tab, a command, previous tab, a command, all typed while the window
// was busy: each command reaches the agent of the tab that was current while
// it was typed, without a screen reader and with one whose bridge answers
// every key late.
TEST(AppShellEndToEnd, KeysTypedAcrossTabShortcutsReachTheAgentOfTheirOwnTab) {
    Shell shell(true);
    auto& windows = shell.windows();
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    MarkedProject web;
    ASSERT_NO_FATAL_FAILURE(launchWithMarkedWeb(shell, web));
    const auto& s = web.sessions;
    const auto project = *overview.project(web.id);
    auto& terminals = workspace.terminals();
    AppWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(activeMainWindow(shell, window));
    workspace.openProject(project);
    expectPanesLiveAndTyped(shell, s, "project");
    terminals.open(project, s[1], false);
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::solo; }));
    expectPanesLiveAndTyped(shell, {s[1]}, "solo");

    auto view = [&](const VelmarCore::AgentSession& session) { return viewOf(*terminals.clients().at(session.id()).terminal); };
    auto count = [](const std::string& text, const std::string& word) {
        int n = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    using VelmarixTesting::ScreenReaderBridge;
    for (const bool reader : {false, true}) {
        const std::string round = reader ? "late screen reader" : "no screen reader";
        terminals.selectTab(Tab::solo);
        ASSERT_TRUE(pump([&] { return QApplication::focusWidget() == view(s[1]); })) << round;
        settle();
        std::optional<ScreenReaderBridge> bridge;
        if (reader) bridge.emplace(ScreenReaderBridge::Answer::later);
        const std::string there = reader ? "zqthere" : "zkthere", back = reader ? "zqback" : "zkback";
        QWindow* keys = window->windowHandle();
        queuedKey(keys, Qt::Key_Right, Qt::ControlModifier | Qt::MetaModifier, {});
        queuedLine(keys, "echo " + there);
        queuedKey(keys, Qt::Key_Left, Qt::ControlModifier | Qt::MetaModifier, {});
        queuedLine(keys, "echo " + back);
        if (bridge) bridge->answerAll();
        // The command and the shell's answer, in the solo pane only.
        ASSERT_TRUE(pump([&] { return count(screenText(*view(s[1])), back) >= 2; }, 30s))
            << round << "\n" << screenText(*view(s[1]));
        EXPECT_EQ(count(screenText(*view(s[1])), there), 0) << round << "\n" << screenText(*view(s[1]));
        // In the project tab's focused pane only.
        ASSERT_TRUE(pump([&] {
            return count(screenText(*view(s[0])), there) + count(screenText(*view(s[2])), there) >= 2;
        }, 30s)) << round << "\n" << screenText(*view(s[0])) << "\n" << screenText(*view(s[2]));
        for (const auto* session : {&s[0], &s[2]}) {
            const auto text = screenText(*view(*session));
            EXPECT_EQ(count(text, back), 0) << round << "\n" << text;
            EXPECT_TRUE(count(text, there) == 0 || count(text, there) >= 2) << round << "\n" << text;
        }
        EXPECT_EQ(terminals.selectedTab(), Tab::solo) << round;
    }
}

// Keys queued behind tab moves, as a busy machine hands them over, are each
// decided on the tab the moves before them reached, as they are when the
// loop turns between them; without a screen reader and with one whose
// bridge answers late. The solo tab shows another project's agent, so that
// a key decided on the wrong tab lands in a pane of its own.
TEST(AppShellEndToEnd, KeysQueuedBehindATabMoveAreDecidedOnTheTabItReached) {
    Shell shell(true);
    auto& windows = shell.windows();
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    auto& terminals = workspace.terminals();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    ASSERT_TRUE(pump([&] { return overview.loaded(); }, 60s));
    const auto web = markedProject(shell, overview.store(), "WEB");
    const auto api = markedProject(shell, overview.store(), "API");
    ASSERT_EQ(web.sessions.size() + api.sessions.size(), 6u);
    ASSERT_NO_FATAL_FAILURE(awaitSessions(shell, {web, api}));
    // The harness a new agent starts.
    standFakeHarness(shell);
    AppWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(activeMainWindow(shell, window));
    const auto webProject = *overview.project(web.id), apiProject = *overview.project(api.id);
    const auto& solo = api.sessions[0];
    workspace.openProject(webProject);
    expectPanesLiveAndTyped(shell, web.sessions, "project");
    terminals.open(apiProject, solo, false);
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::solo; }));
    expectPanesLiveAndTyped(shell, {solo}, "solo");

    auto client = [&](const VelmarCore::AgentSession& session) -> VelmarTerminal::TerminalSessionController* {
        auto it = terminals.clients().find(session.id());
        return it == terminals.clients().end() ? nullptr : it->second.terminal.get();
    };
    auto view = [&](const VelmarCore::AgentSession& session) -> VelmarTerminal::VelmarProcessTerminalView* {
        auto* c = client(session);
        return c && c->attached() ? viewOf(*c) : nullptr;
    };
    auto text = [&](const VelmarCore::AgentSession& session) {
        auto* v = view(session);
        return v ? screenText(*v) : std::string("(no view)");
    };
    auto count = [](const std::string& in, const std::string& word) {
        int n = 0;
        for (auto at = in.find(word); at != std::string::npos; at = in.find(word, at + 1)) ++n;
        return n;
    };
    const auto& webSessions = web.sessions;
    auto liveInWeb = [&] {
        auto it = overview.active().find(web.id);
        return it == overview.active().end() ? std::size_t(0) : it->second.size();
    };

    enum class Delivery { turned, queued, lateReader, readerInTime };
    using VelmarixTesting::ScreenReaderBridge;
    const Qt::KeyboardModifiers tabMove = Qt::ControlModifier | Qt::MetaModifier;
    struct Round {
        Delivery delivery;
        std::string name, tag;
        std::optional<ScreenReaderBridge> bridge;
        QWindow* keys = nullptr;
        void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
            queuedKey(keys, key, modifiers, text);
            if (delivery == Delivery::turned) settle();
        }
        void letters(const std::string& word) {
            for (const char c : word) key(static_cast<Qt::Key>(Qt::Key_A + (c - 'a')), {}, QString(QChar(c)));
        }
        void line(const std::string& line) {
            if (delivery == Delivery::turned) {
                for (const char c : line) {
                    const auto k = c == ' '                ? Qt::Key_Space
                                   : c >= 'a' && c <= 'z' ? static_cast<Qt::Key>(Qt::Key_A + (c - 'a'))
                                                          : static_cast<Qt::Key>(c);
                    key(k, {}, QString(QChar(c)));
                }
                key(Qt::Key_Return, {}, QStringLiteral("\r"));
            } else {
                queuedLine(keys, line);
            }
        }
        // The keys have been handed to the program.
        void done() {
            if (bridge) bridge->answerAll();
            settle();
        }
    };

    auto named = [](const QWidget* widget) {
        return widget ? std::string(typeid(*widget).name()) + " '" + widget->objectName().toStdString() + "'"
                      : std::string("nothing");
    };
    // The focused pane of the project tab, with the solo tab back and no
    // find bar open; then the round's first tab, its keyboard settled.
    VelmarCore::AgentSession projectPane = web.sessions[0];
    auto begin = [&](Tab start, const std::string& round) {
        for (const auto& session : webSessions)
            if (auto* pane = client(session); pane && pane->searchPresented()) pane->closeSearch();
        if (!terminals.soloSession()) {
            terminals.open(apiProject, solo, false);
            ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::solo && view(solo); }, 30s)) << round;
        }
        terminals.selectTab(Tab::project);
        // An agent a new-agent round started runs no shell, and its pane may
        // have the keyboard: a click gives it back to one of the shells.
        auto shellWithKeyboard = [&] {
            for (const auto& session : webSessions)
                if (auto* v = view(session); v && QApplication::focusWidget() == v) {
                    projectPane = session;
                    return true;
                }
            return false;
        };
        ASSERT_TRUE(pump([&] {
            for (const auto& pane : terminals.panes())
                if (pane.terminal->attached() && QApplication::focusWidget() == viewOf(*pane.terminal)) return true;
            return false;
        })) << round << ": the keyboard is on " << named(QApplication::focusWidget()) << " in "
            << named(QApplication::activeWindow()) << ", over it " << named(QApplication::activeModalWidget());
        if (!shellWithKeyboard()) {
            ASSERT_NE(view(webSessions[0]), nullptr) << round;
            view(webSessions[0])->setFocus(Qt::MouseFocusReason);
        }
        ASSERT_TRUE(pump(shellWithKeyboard)) << round;
        terminals.selectTab(start);
        if (start == Tab::solo) {
            ASSERT_TRUE(pump([&] { return QApplication::focusWidget() == view(solo); })) << round;
        } else if (start == Tab::overview) {
            ASSERT_TRUE(pump([&] { return windows.rootView()->pageIdentity() == "overview"; })) << round;
        }
        settle();
    };

    // A new agent settles in the project tab, its start ended, its pane live
    // and every focus step run, before the next round takes the keyboard.
    // The overview's pass may show the new session, and its pane attach,
    // before the start has ended; while it runs, the project starts no
    // other agent, and the next round's start would be dropped.
    auto agentSettled = [&](Round& r) {
        std::size_t detached = 0;
        EXPECT_TRUE(pump([&] {
            detached = 0;
            for (const auto& pane : terminals.panes())
                if (!pane.terminal->attached()) ++detached;
            return !overview.starting().contains(web.id) && terminals.projectSessions().size() == liveInWeb() &&
                   !terminals.working() && !VelmarPlatform::FocusSteps::pending() && detached == 0;
        }, 60s)) << r.name << ": " << (overview.starting().contains(web.id) ? "a start running, " : "")
                 << terminals.projectSessions().size() << " in the tab, " << liveInWeb()
                 << " live, " << (terminals.working() ? "working, " : "") << detached << " panes detached, "
                 << (VelmarPlatform::FocusSteps::pending() ? "a focus step pending, " : "")
                 << (VelmarQtPlatform::KeyTurns::holding() ? "input held" : "no input held");
    };

    struct Case {
        const char* checks;
        std::function<void(Round&)> run;
    };
    const std::vector<Case> cases{
        {"Two moves from the overview to the project tab, the find key and two letters: the find bar opens on "
         "the project tab's focused pane with the letters in its field, and no agent reads them",
         [&](Round& r) {
             ASSERT_NO_FATAL_FAILURE(begin(Tab::overview, r.name));
             const std::string letters = "q" + r.tag;
             r.key(Qt::Key_Right, tabMove);
             r.key(Qt::Key_Right, tabMove);
             r.key(Qt::Key_F, Qt::MetaModifier, QStringLiteral("f"));
             r.letters(letters);
             r.done();
             auto* pane = client(projectPane);
             ASSERT_NE(pane, nullptr) << r.name;
             ASSERT_TRUE(pump([&] { return pane->searchQuery() == letters; })) << r.name << ": '"
                                                                            << pane->searchQuery() << "'";
             EXPECT_TRUE(pane->searchPresented()) << r.name;
             EXPECT_EQ(terminals.selectedTab(), Tab::project) << r.name;
             auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
             ASSERT_NE(field, nullptr) << r.name;
             EXPECT_EQ(field->text().toStdString(), letters) << r.name;
             settle();
             for (const auto& session : webSessions) EXPECT_EQ(count(text(session), letters), 0) << r.name;
             terminals.selectTab(Tab::solo);
             ASSERT_TRUE(pump([&] { return view(solo) != nullptr; })) << r.name;
             EXPECT_EQ(count(text(solo), letters), 0) << r.name << "\n" << text(solo);
         }},
        {"A letter in the solo pane, the previous tab (the overview) and Return: the selected card's project "
         "opens, and the solo agent reads the letters only",
         [&](Round& r) {
             ASSERT_NO_FATAL_FAILURE(begin(Tab::solo, r.name));
             workspace.setOverviewSelection(OverviewSelection::project(web.id));
             const std::string letters = "qc" + r.tag;
             r.letters(letters);
             r.key(Qt::Key_Left, tabMove);
             r.key(Qt::Key_Return, {}, QStringLiteral("\r"));
             r.done();
             ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::project; })) << r.name;
             EXPECT_EQ(terminals.projectTabProject()->id(), web.id) << r.name;
             terminals.selectTab(Tab::solo);
             ASSERT_TRUE(pump([&] { return view(solo) && count(text(solo), letters) == 1; })) << r.name << "\n"
                                                                                          << text(solo);
             // The shell never ran the letters as a command.
             for (int i = 0; i < 20; ++i) settle();
             EXPECT_EQ(count(text(solo), letters), 1) << r.name << "\n" << text(solo);
             for (const auto& session : webSessions) EXPECT_EQ(count(text(session), letters), 0) << r.name;
             // Left for the next round as a command run, past the screen reader.
             r.bridge.reset();
             ASSERT_TRUE(pump([&] { return QApplication::focusWidget() == view(solo); })) << r.name;
             QTest::keyClick(view(solo), Qt::Key_Return);
             ASSERT_TRUE(pump([&] { return count(text(solo), letters) >= 2; }, 30s)) << r.name << "\n" << text(solo);
         }},
        {"From the project tab the previous tab (solo), the close key and a command: it reaches the project "
         "tab's focused pane, now shown, not the closed tab's agent",
         [&](Round& r) {
             ASSERT_NO_FATAL_FAILURE(begin(Tab::project, r.name));
             const auto shown = projectPane;
             const std::string word = "qd" + r.tag;
             r.key(Qt::Key_Left, tabMove);
             r.key(Qt::Key_W, Qt::MetaModifier | Qt::AltModifier, QStringLiteral("w"));
             r.line("echo " + word);
             r.done();
             // Where the keys went, should they miss the pane.
             auto* focus = QApplication::focusWidget();
             const std::string focused = focus ? focus->objectName().toStdString() : "none";
             // The command line and the shell's answer.
             EXPECT_TRUE(pump([&] { return count(text(shown), "echo " + word) == 1 && count(text(shown), word) >= 2; },
                              30s))
                 << r.name << ": the keyboard was on '" << focused << "'\n" << text(shown);
             EXPECT_FALSE(terminals.soloSession().has_value()) << r.name;
             EXPECT_EQ(terminals.selectedTab(), Tab::project) << r.name;
             for (const auto& session : webSessions) {
                 if (session.id() == shown.id()) continue;
                 EXPECT_EQ(count(text(session), word), 0) << r.name;
             }
             // The closed tab's agent, shown again.
             terminals.open(apiProject, solo, false);
             ASSERT_TRUE(pump([&] { return view(solo) && count(text(solo), "ready-") > 0; }, 30s)) << r.name;
             for (int i = 0; i < 20; ++i) settle();
             EXPECT_EQ(count(text(solo), word), 0) << r.name << "\n" << text(solo);
         }},
        {"Two moves from the overview to the project tab and the new-agent key: an agent starts in the project",
         [&](Round& r) {
             ASSERT_NO_FATAL_FAILURE(begin(Tab::overview, r.name));
             const auto before = liveInWeb();
             r.key(Qt::Key_Right, tabMove);
             r.key(Qt::Key_Right, tabMove);
             r.key(Qt::Key_T, Qt::MetaModifier | Qt::AltModifier, QStringLiteral("t"));
             r.done();
             EXPECT_TRUE(pump([&] { return liveInWeb() > before; }, 60s))
                 << r.name << ": " << liveInWeb() << " " << overview.errorKey().value_or("");
             EXPECT_EQ(terminals.selectedTab(), Tab::project) << r.name;
             agentSettled(r);
         }},
        {"From the project tab the New Agent sheet's key and Return: the sheet takes the Return, whatever the "
         "window manager's timing, and starts an agent in the project",
         [&](Round& r) {
             ASSERT_NO_FATAL_FAILURE(begin(Tab::project, r.name));
             const auto before = liveInWeb();
             r.key(Qt::Key_T, Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier, QStringLiteral("T"));
             r.key(Qt::Key_Return, {}, QStringLiteral("\r"));
             r.done();
             EXPECT_TRUE(pump([&] { return liveInWeb() > before; }, 60s))
                 << r.name << ": " << liveInWeb() << " " << overview.errorKey().value_or("");
             // The window manager gives the window the keyboard back once the
             // sheet is gone.
             EXPECT_TRUE(pump([&] { return QApplication::activeModalWidget() == nullptr; })) << r.name;
             for (int i = 0; i < 20; ++i) settle();
             if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
             agentSettled(r);
         }},
        {"A move from the overview to the solo tab, the palette key, an agent's name and Return: the palette's "
         "row of that agent runs, its agent opens in the solo tab, and no agent reads the name",
         [&](Round& r) {
             ASSERT_NO_FATAL_FAILURE(begin(Tab::overview, r.name));
             const auto chosen = webSessions[1];
             std::string name = webProject.agentName(chosen);
             std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
             auto& palette = workspace.palette();
             r.key(Qt::Key_Right, tabMove);
             r.key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("P"));
             r.line(name);
             r.done();
             EXPECT_TRUE(pump([&] {
                 return !palette.presented() && terminals.soloSession() && terminals.soloSession()->id() == chosen.id() &&
                        view(chosen);
             }, 30s)) << r.name << ": the palette is " << (palette.presented() ? "open" : "closed") << " on '"
                      << palette.query() << "'";
             EXPECT_EQ(terminals.selectedTab(), Tab::solo) << r.name;
             for (int i = 0; i < 20; ++i) settle();
             for (const auto& session : webSessions) EXPECT_EQ(count(text(session), name), 0) << r.name;
             // The solo tab's agent of before, shown again.
             terminals.open(apiProject, solo, false);
             ASSERT_TRUE(pump([&] { return view(solo) && count(text(solo), "ready-") > 0; }, 30s)) << r.name;
             for (int i = 0; i < 20; ++i) settle();
             EXPECT_EQ(count(text(solo), name), 0) << r.name << "\n" << text(solo);
         }},
    };
    int number = 0;
    for (const auto& c : cases)
        for (const auto delivery :
             {Delivery::turned, Delivery::queued, Delivery::lateReader, Delivery::readerInTime}) {
            Round round{delivery, "", "", {}, window->windowHandle()};
            // A word of its own in every round.
            round.tag = {static_cast<char>('j' + number % 16), static_cast<char>('j' + number / 16)};
            ++number;
            round.name = std::string(c.checks) +
                         (delivery == Delivery::turned       ? " [loop turned between keys]"
                          : delivery == Delivery::queued     ? " [queued, no screen reader]"
                          : delivery == Delivery::lateReader ? " [queued, late screen reader]"
                                                             : " [queued, a screen reader answering in 30 ms]");
            if (delivery == Delivery::lateReader) round.bridge.emplace(ScreenReaderBridge::Answer::later);
            if (delivery == Delivery::readerInTime)
                round.bridge.emplace(ScreenReaderBridge::Answer::late, std::chrono::milliseconds(30));
            c.run(round);
            round.bridge.reset();
            if (HasFatalFailure()) return;
        }
}

// A click on a tool of the terminal page leaves the keyboard with the
// selected tab's focused pane: the project menu opened by a click, Edit
// Project chosen in it and the sheet closed by Escape, the keys typed then
// reach the pane's agent; so they do when the panes moved into new frames
// while the sheet, or an alert, showed. Nothing else a click works in the
// window, on the project tab or the solo tab, takes the keyboard.
TEST(AppShellEndToEnd, EditProjectOpenedFromTheToolbarGivesTheKeyboardBackToTheFocusedPane) {
    Shell shell(true);
    auto& windows = shell.windows();
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    auto& terminals = workspace.terminals();
    MarkedProject web;
    ASSERT_NO_FATAL_FAILURE(launchWithMarkedWeb(shell, web));
    AppWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(activeMainWindow(shell, window));
    const auto project = *overview.project(web.id);
    workspace.openProject(project);
    expectPanesLiveAndTyped(shell, web.sessions, "project");
    auto* root = windows.rootView();
    VelmarTerminal::VelmarProcessTerminalView* view = nullptr;
    ASSERT_TRUE(pump([&] {
        const auto focused = terminals.activeTerminal();
        view = focused ? viewOf(*focused) : nullptr;
        return view && QApplication::focusWidget() == view;
    }));
    auto holder = [] {
        auto* focus = QApplication::focusWidget();
        return focus ? std::string(typeid(*focus).name()) + " '" + focus->objectName().toStdString() + "'"
                     : std::string("nothing");
    };
    // What a click works in the window takes no keyboard, but the panes
    // and the notification list, whose keys are its own.
    auto clickTakers = [&] {
        std::vector<std::string> taking;
        auto* sidebar = root->findChild<QWidget*>(QStringLiteral("notificationSidebar"));
        for (auto* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisible() || (widget->focusPolicy() & Qt::ClickFocus) == 0) continue;
            if (sidebar && sidebar->isAncestorOf(widget)) continue;
            bool inPane = false;
            for (QWidget* w = widget; w && !inPane; w = w->parentWidget())
                inPane = dynamic_cast<VelmarTerminal::FocusContainerView*>(w) != nullptr;
            if (!inPane)
                taking.push_back(std::string(typeid(*widget).name()) + " '" + widget->objectName().toStdString() + "'");
        }
        return taking;
    };
    EXPECT_EQ(clickTakers(), std::vector<std::string>{}) << "on the project tab";

    // The project menu as the user works it: a click on its button, then,
    // once it shows, Down to its first entry, Edit Project, and Return. A
    // menu the keys miss is closed. It gives the sheet.
    auto editProject = [&](QPointer<QWidget>& cover) {
        auto* manage = root->page()->findChild<OverviewMenuButton*>(QStringLiteral("manage"));
        ASSERT_NE(manage, nullptr);
        int ticks = 0;
        bool chosen = false;
        QTimer chooser;
        chooser.setInterval(10);
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            if (!std::exchange(chosen, true)) {
                queuedKey(menu->windowHandle(), Qt::Key_Down, {}, {});
                queuedKey(menu->windowHandle(), Qt::Key_Return, {}, QStringLiteral("\r"));
            } else if (++ticks > 1000) {
                menu->close();
            }
        });
        chooser.start();
        VelmarixTesting::clickRun(manage, QPointF(manage->rect().center()), 1);
        chooser.stop();
        ASSERT_TRUE(chosen) << "the project menu did not open";
        ASSERT_TRUE(pump([&] { return root->sheet() && root->sheet()->isVisible(); })) << "no sheet";
        ASSERT_TRUE(root->context().editingProject.get().has_value());
        cover = root->sheet();
    };
    // An alert over the window, as a failed start puts it up.
    auto alert = [&](QPointer<QWidget>& cover) {
        overview.setErrorKey("projects.start_error");
        ASSERT_TRUE(pump([&] {
            cover = root->findChild<QMessageBox*>(QStringLiteral("projects-error"));
            return cover && cover->isVisible();
        })) << "no alert";
    };
    // The panes move into new frames while the window is covered, and the
    // keyboard the focused pane held goes with its old frame.
    auto movePanes = [&] {
        auto* page = dynamic_cast<TerminalPage*>(root->page());
        ASSERT_NE(page, nullptr);
        const auto frames = page->paneFrames();
        const auto focused = *terminals.activePaneID();
        VelmarCore::AgentSession moved = web.sessions.front();
        for (const auto& session : web.sessions)
            if (session.id() == focused) moved = session;
        workspace.organization().moveResource(web.id, VelmarCore::WorkspaceOrganization::resourceID(moved),
                                              moved.id() == web.sessions.back().id() ? -1 : 1);
        ASSERT_TRUE(pump([&] { return page->paneFrames() != frames; })) << "the panes stayed in their frames";
        settle();
    };
    // The window covered, `meanwhile` run, Escape closes the cover; the keys
    // typed then reach the focused pane's agent.
    auto uncovered = [&](const std::string& word, const std::function<void(QPointer<QWidget>&)>& covering,
                         const std::function<void()>& meanwhile) {
        QPointer<QWidget> cover;
        ASSERT_NO_FATAL_FAILURE(covering(cover));
        if (meanwhile) {
            ASSERT_NO_FATAL_FAILURE(meanwhile());
        }
        queuedKey(cover->windowHandle(), Qt::Key_Escape, {}, {});
        ASSERT_TRUE(pump([&] { return !cover || !cover->isVisible(); })) << "Escape left it open";
        // The window manager gives the window the keyboard back once the cover is gone.
        if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
        // Typed into a button, the line's space would click it.
        ASSERT_TRUE(pump([&] { return QApplication::focusWidget() == view; })) << "the keyboard is on " << holder();
        queuedLine(window->windowHandle(), "echo " + word);
        // The command line and the shell's answer.
        EXPECT_TRUE(pump([&] {
            const auto text = screenText(*view);
            const auto first = text.find("echo " + word);
            return first != std::string::npos && text.find(word, first + 5 + word.size()) != std::string::npos;
        }, 30s)) << "the keyboard is on " << holder() << "\n" << screenText(*view);
    };
    {
        SCOPED_TRACE("Edit Project");
        ASSERT_NO_FATAL_FAILURE(uncovered("zedited", editProject, {}));
        EXPECT_FALSE(root->context().editingProject.get().has_value());
    }
    {
        SCOPED_TRACE("Edit Project over panes that move");
        ASSERT_NO_FATAL_FAILURE(uncovered("zmoved", editProject, movePanes));
    }
    {
        SCOPED_TRACE("an alert over panes that move");
        ASSERT_NO_FATAL_FAILURE(uncovered("zalerted", alert, movePanes));
        EXPECT_FALSE(overview.errorKey().has_value());
    }

    terminals.open(project, web.sessions[1], false);
    ASSERT_TRUE(pump([&] { return root->page() && root->page()->findChild<QWidget*>(QStringLiteral("soloToolbar")); }));
    EXPECT_EQ(clickTakers(), std::vector<std::string>{}) << "on the solo tab";
}

// Opening one project's tab over another's and back: each project's panes
// show and take keys.
TEST(AppShellEndToEnd, SwitchingBetweenTwoProjectsKeepsEveryPaneLive) {
    Shell shell(true);
    auto& overview = shell.windows().workspace().overview();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(shell.windows().ready());
    ASSERT_TRUE(pump([&] { return overview.loaded(); }, 60s));
    const auto web = markedProject(shell, overview.store(), "WEB");
    const auto api = markedProject(shell, overview.store(), "API");
    ASSERT_EQ(web.sessions.size() + api.sessions.size(), 6u);
    awaitSessions(shell, {web, api});
    auto& workspace = shell.windows().workspace();
    workspace.openProject(*overview.project(web.id));
    expectPanesLiveAndTyped(shell, web.sessions, "web");
    workspace.openProject(*overview.project(api.id));
    expectPanesLiveAndTyped(shell, api.sessions, "api");
    workspace.openProject(*overview.project(web.id));
    expectPanesLiveAndTyped(shell, web.sessions, "web-again");
    // From a solo tab of one project to the other project's tab.
    workspace.terminals().open(*overview.project(web.id), web.sessions[2], false);
    expectPanesLiveAndTyped(shell, {web.sessions[2]}, "web-solo");
    workspace.openProject(*overview.project(api.id));
    expectPanesLiveAndTyped(shell, api.sessions, "api-from-solo");
}

// Tabs saved by an earlier run (a project tab and a solo tab of its second
// session, the solo tab selected) come back at start, and switching
// between them keeps every pane live.
TEST(AppShellEndToEnd, TabsRestoredAtStartSwitchWithEveryPaneLive) {
    Shell shell(true);
    auto runtime = std::make_shared<VelmarRuntime::TmuxProjectSessions>(shell.f.socketRoot, shell.f.controlRoot,
                                                                          shell.f.adapterRoot, std::nullopt,
                                                                          shell.f.preparation);
    VelmarProjects::ProjectStore store(std::nullopt, runtime, nullptr, shell.f.preparation);
    const auto web = markedProject(shell, store, "WEB");
    ASSERT_EQ(web.sessions.size(), 3u);
    const auto& s = web.sessions;
    SavedWorkspace saved;
    saved.terminal.projectID = web.id;
    saved.terminal.soloProjectID = web.id;
    saved.terminal.soloSessionID = s[1].id();
    saved.terminal.selectedTab = Tab::solo;
    ASSERT_TRUE(WorkspacePersistence(VelmarPlatform::applicationSupportDirectory() / "workspace.json").save(saved));

    shell.delegate->didFinishLaunching();
    awaitSessions(shell, {web});
    auto& terminals = shell.windows().workspace().terminals();
    ASSERT_TRUE(pump([&] { return terminals.selectedTab() == Tab::solo; }, 30s));
    expectPanesLiveAndTyped(shell, {s[1]}, "restored-solo");
    terminals.selectTab(Tab::project);
    expectPanesLiveAndTyped(shell, {s[0], s[2]}, "restored-project");
    terminals.selectTab(Tab::solo);
    expectPanesLiveAndTyped(shell, {s[1]}, "restored-solo-again");
}

// A full workspace at 1280 points: the overview, focus, git, notes and
// editor tabs beside the approvals button are wider than the strip. The
// ordinary wheel scrolls the strip sideways, and selecting a tab brings it
// fully into view.
TEST(AppShellEndToEnd, AFullTabStripScrollsUnderTheWheelAndShowsTheSelectedTab) {
    Shell shell(true);
    auto& windows = shell.windows();
    auto& overview = windows.workspace().overview();
    MarkedProject web;
    ASSERT_NO_FATAL_FAILURE(launchWithMarkedWeb(shell, web));
    auto& workspace = windows.workspace();
    auto& terminals = workspace.terminals();
    const auto project = *overview.project(web.id);
    terminals.open(project, web.sessions[0], false);
    workspace.openGit(project, false);
    workspace.openNotes(project, false);
    workspace.openEditor(project, std::nullopt, false);
    MCPApprovalPresentation approval;
    approval.id = VelmarCore::UUID::random();
    approval.callerName = "Lead";
    approval.callerProjectName = "Atlas";
    approval.action = VelmarControl::ControlTool::startAgent;
    approval.summary = "Harness: codex";
    approval.expiresAt = VelmarCore::Date::now().addingSeconds(300);
    windows.mcpSettings().setPending({approval});
    auto* root = windows.rootView();
    ASSERT_TRUE(pump([&] { return root->approvalPopover() != nullptr; }));
    QTest::keyClick(root->approvalPopover(), Qt::Key_Escape);
    ASSERT_TRUE(pump([&] { return root->approvalPopover() == nullptr; }));
    auto* window = windows.mainWindow();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1280, 800);
    terminals.selectTab(Tab::overview);
    ASSERT_TRUE(pump([&] { return root->tabButtons().size() == 5u && root->pageIdentity() == "overview"; }));
    settle();
    ASSERT_TRUE(root->approvalsButton()->isVisible());

    auto* strip = root->tabStrip();
    auto* bar = strip->horizontalScrollBar();
    auto button = [&](Tab tab) -> WorkspaceTabButton* {
        for (auto* b : root->tabButtons())
            if (b->item().tab == tab) return b;
        return nullptr;
    };
    auto inView = [&](Tab tab) {
        auto* b = button(tab);
        if (!b) return false;
        const QRect shown(b->mapTo(strip->viewport(), QPoint(0, 0)), b->size());
        return strip->viewport()->rect().contains(shown);
    };
    ASSERT_EQ(bar->value(), 0);
    EXPECT_TRUE(inView(Tab::overview));
    ASSERT_FALSE(inView(Tab::editor)) << "the tabs fit; the test needs them not to";

    // A notch of the ordinary wheel moves the row towards its end. (The
    // desktop's wheel over a tab reaches the strip as this one does: a tab
    // takes no wheel.)
    auto wheel = [&](QPoint delta) {
        const QPoint at = strip->viewport()->rect().center();
        QWheelEvent event(at, strip->viewport()->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip->viewport(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(wheel(QPoint(0, -120)));
    const int notch = bar->value();
    EXPECT_GT(notch, 0);
    // A finer wheel adds up to the same step; a sideways one moves it as well.
    EXPECT_TRUE(wheel(QPoint(0, -60)));
    EXPECT_TRUE(wheel(QPoint(0, -60)));
    EXPECT_EQ(bar->value(), 2 * notch);
    EXPECT_TRUE(wheel(QPoint(120, 0)));
    EXPECT_EQ(bar->value(), notch);
    for (int i = 0; i < 50; ++i) wheel(QPoint(0, -120));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(inView(Tab::editor));
    for (int i = 0; i < 50; ++i) wheel(QPoint(0, 120));
    EXPECT_EQ(bar->value(), 0);

    // Selected (a key, a click and the palette all select in the terminal
    // area), the tab comes into view.
    terminals.selectTab(Tab::editor);
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "editor" && inView(Tab::editor); }));
    terminals.selectTab(Tab::overview);
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "overview" && inView(Tab::overview); }));
    EXPECT_EQ(bar->value(), 0);
    terminals.selectTab(Tab::notes);
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "notes" && inView(Tab::notes); }));
}

// What the window holds on screen over `widget`, beside what the widget
// paints afresh; the two differ where an area was left unrepainted.
int stalePixels(QWidget* widget, std::optional<QRect> area = std::nullopt) {
    const QRect part = area.value_or(widget->rect());
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, part.topLeft());
    const QImage shown = window->screen()
                             ->grabWindow(window->winId(), at.x(), at.y(), part.width(), part.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = widget->grab(part).toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != fresh.size()) return part.width() * part.height();
    // A partial repaint may round an edge's blend a step apart from a
    // whole one; paint left behind is far off.
    auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 4 && std::abs(qGreen(a) - qGreen(b)) <= 4 &&
               std::abs(qBlue(a) - qBlue(b)) <= 4;
    };
    int differing = 0;
    for (int y = 0; y < fresh.height(); ++y)
        for (int x = 0; x < fresh.width(); ++x)
            if (!close(shown.pixel(x, y), fresh.pixel(x, y))) ++differing;
    return differing;
}

// Ending the session of the selected focus tab from the palette closes the
// tab and switches the page under the open palette; once the palette closes
// the header shows exactly what it paints, with nothing of the palette left.
TEST(AppShellEndToEnd, EndingTheFocusedSessionFromThePaletteLeavesNoPaintOfIt) {
    Shell shell(true);
    auto& windows = shell.windows();
    auto& overview = windows.workspace().overview();
    MarkedProject web;
    ASSERT_NO_FATAL_FAILURE(launchWithMarkedWeb(shell, web));
    auto& workspace = windows.workspace();
    auto& terminals = workspace.terminals();
    const auto session = web.sessions[0];
    terminals.open(*overview.project(web.id), session, false);
    auto* window = windows.mainWindow();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1280, 800);
    auto* root = windows.rootView();
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "terminal" && attached(windows, session); }, 30s));
    settle();

    auto& palette = workspace.palette();
    WorkspacePaletteBridge bridge(workspace.shared_from_this());
    using Action = CommandPaletteModel::Action;
    palette.toggle(bridge, &windows.model());
    ASSERT_TRUE(palette.presented());
    palette.execute(Action{Action::Kind::confirm, web.id, session.id()}, bridge, &windows.model());
    settle();
    ASSERT_EQ(palette.page(), CommandPaletteModel::Page::confirm);
    palette.execute(Action{Action::Kind::kill, web.id, session.id()}, bridge, &windows.model());
    ASSERT_TRUE(pump([&] { return !palette.busy() && root->pageIdentity() == "overview"; }, 30s));
    settle();
    // Still open, now on the project's page, and whole over the new page.
    ASSERT_TRUE(palette.presented());
    ASSERT_EQ(palette.page(), CommandPaletteModel::Page::project);
    auto* view = root->findChild<CommandPaletteView*>("command-palette");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(stalePixels(view->panel(), view->panel()->rect().adjusted(16, 16, -16, -16)), 0);
    palette.dismiss(bridge);
    ASSERT_FALSE(palette.presented());
    settle();
    EXPECT_EQ(stalePixels(root->header()), 0);
}

// What a person sees first in the main window: it is maximised inside the
// screen's free area (the window manager keeps the title bar on screen), the
// folder chooser of the new-project sheet opens in the home folder, and the
// tab hints and the notifications button name the keys as this desktop does.
TEST(AppShell, TheMainWindowIsMaximisedTheFolderChooserStartsAtHomeAndKeysHaveLinuxNames) {
    Shell shell(true);
    auto& windows = shell.windows();
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(pump([&] { return windows.mainWindow() && windows.mainWindow()->isVisible(); }));
    auto* window = windows.mainWindow();
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry())) << window->frameGeometry().x();

    auto* root = windows.rootView();
    bool hintSeen = false;
    for (auto* button : root->tabButtons())
        if (button->item().tab == Tab::overview) {
            EXPECT_EQ(button->item().shortcut, "Super+Alt+1");
            hintSeen = true;
        }
    EXPECT_TRUE(hintSeen);
    for (auto* widget : root->findChildren<QWidget*>()) {
        const auto tip = widget->toolTip().toStdString();
        for (const char* glyph : {"⌘", "⌥", "⇧", "⌃"}) EXPECT_EQ(tip.find(glyph), std::string::npos) << tip;
    }

    ASSERT_NE(fs::current_path(), fs::path(VelmarPlatform::homeDirectory()));
    windows.workspace().setProjectCreationPresented(true);
    ASSERT_TRUE(pump([&] { return root->sheet() != nullptr; }));
    auto* sheet = dynamic_cast<ProjectCreationView*>(root->sheet());
    ASSERT_NE(sheet, nullptr);
    QString opened;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        opened = dialog->directory().absolutePath();
        dialog->reject();
    });
    sheet->chooseDirectory(false);
    EXPECT_EQ(fs::path(opened.toStdString()), fs::canonical(VelmarPlatform::homeDirectory()));
    sheet->reject();
}

// On the dark palette a disabled menu item is drawn dimmer than an enabled
// one (the light default's disabled shades outshone the enabled text).
TEST(AppShell, DisabledMenuItemsAreDimmerThanEnabledOnes) {
    application();
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(darkPalette(QApplication::palette()));
    AppWindow window(QStringLiteral("palette-check"));
    QMenu menu(&window);
    applyDarkScheme(&menu);
    auto* enabled = menu.addAction(QStringLiteral("Enabled item WWWW"));
    auto* disabled = menu.addAction(QStringLiteral("Disabled item WWWW"));
    disabled->setEnabled(false);
    menu.ensurePolished();
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    auto brightest = [&](QAction* action) {
        const QRect area = menu.actionGeometry(action) & image.rect();
        int best = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_GT(brightest(enabled), brightest(disabled) + 40);
    QApplication::setPalette(saved);
}

// ---- text hooks in a live agent pane ---------------------------------------------------------

struct OpenedFile {
    fs::path url;
    std::optional<std::int64_t> line, column;
};

class RecordingHookNotes : public ProjectNotesModel {
public:
    std::vector<OpenedFile> opened;
    void openTextHookFile(NotesTextHookRequest request, std::function<bool()>,
                          std::function<void(std::expected<bool, VelmarNotes::NotesError>)> done) override {
        opened.push_back({request.url, request.line, request.column});
        done(false);  // shown nowhere: the test sees what was asked
    }
};

class RecordingHookEditor : public ProjectEditorModel {
public:
    std::vector<OpenedFile> revealed;
    void revealTextHookFile(const fs::path& url, const VelmarCore::VelmarProject&, std::optional<std::int64_t> line,
                            std::optional<std::int64_t> column, std::function<bool()>,
                            std::function<void(VelmarEditor::EditorResult<bool>)> done) override {
        revealed.push_back({url, line, column});
        done(false);
    }
};

TEST(AppShellEndToEnd, AltHoverUnderlinesHooksInALivePaneAndAClickOpensThem) {
    auto notes = std::make_shared<RecordingHookNotes>();
    auto editor = std::make_shared<RecordingHookEditor>();
    auto applets = std::make_shared<TextHookTesting::FakeApplets>();
    const auto trackerID = VelmarCore::UUID::random();
    applets->installed.push_back(TextHookTesting::tracker(trackerID));
    // What the sample applet registers through "textHooks.replace".
    applets->registered[trackerID] = {TextHookTesting::registration("t", "Tickets", "SAMPLE-[0-9]+")};
    Shell shell(true, notes, editor, applets);
    auto& windows = shell.windows();
    // The agent prints a compiler message, a document and a ticket, then waits.
    VelmarRuntimeTesting::writeExecutable(shell.f.home.root() / "claude",
                                          "#!/bin/sh\n"
                                          "if [ \"$1\" = --version ]; then echo '2.1.10 (Claude Code)'; exit 0; fi\n"
                                          "printf 'src/app.c:12:3 error\\ndocs/guide.md\\nSAMPLE-42\\n'\n"
                                          "exec sleep 600\n");
    fs::create_directories(shell.f.projectRoot / "src");
    fs::create_directories(shell.f.projectRoot / "docs");
    VelmarTesting::writeText(shell.f.projectRoot / "src/app.c", "int main(void) { return 0; }\n");
    VelmarTesting::writeText(shell.f.projectRoot / "docs/guide.md", "# Guide\n");
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    auto& model = windows.model();
    ASSERT_TRUE(pump([&] { return model.didScan.get() && !model.isScanning.get() && overview.loaded(); }, 60s));
    standFakeHarness(shell);
    ASSERT_TRUE(overview.store().create("Web", "WEB", "3366FF", shell.f.projectRoot.string(), "claude"));
    bool refreshed = false;
    overview.refresh([&] { refreshed = true; });
    ASSERT_TRUE(pump([&] { return refreshed && !overview.projects().empty(); }));
    const auto project = overview.projects().front();
    shell.projects.push_back(project.id());
    std::optional<VelmarCore::AgentSession> session;
    bool started = false;
    overview.start(project, model, std::nullopt, [&](auto s) {
        session = s;
        started = true;
    });
    ASSERT_TRUE(pump([&] { return started; }, 30s));
    ASSERT_TRUE(session) << overview.errorKey().value_or("");
    workspace.openProject(*overview.project(project.id()));
    ASSERT_TRUE(pump([&] { return attached(windows, *session); }, 30s));
    auto* pane = dynamic_cast<VelmarTerminal::ProcessTerminalPaneView*>(
        workspace.terminals().clients().at(session->id()).terminal->view());
    ASSERT_TRUE(pane);
    auto& view = pane->widget();
    ASSERT_TRUE(pump([&] { return view.cellDimension().has_value() && view.isVisible(); }, 30s));

    const QSizeF cell = *view.cellDimension();
    auto at = [&](int row, int column) {
        return QPoint(static_cast<int>((column + 0.5) * cell.width()), static_cast<int>((row + 0.5) * cell.height()));
    };
    auto hover = [&](QPoint point) {
        QMouseEvent move(QEvent::MouseMove, point, view.mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::AltModifier);
        QApplication::sendEvent(&view, &move);
    };
    auto title = [&]() -> std::optional<std::string> {
        const auto& match = view.textHookState().match;
        return match ? std::optional<std::string>(match->title) : std::nullopt;
    };
    // The row that shows `expected` under Alt-hover at its second column.
    auto rowShowing = [&](const std::string& expected) -> std::optional<int> {
        for (int row = 0; row < 12; ++row) {
            hover(at(row, 40));  // off the text: the highlight goes
            hover(at(row, 1));
            if (pump([&] { return title() == expected; }, 2s)) return row;
        }
        return std::nullopt;
    };
    auto click = [&](int row) {
        QTest::mouseClick(&view, Qt::LeftButton, Qt::AltModifier, at(row, 1));
        settle();
    };

    const auto ticketRow = rowShowing("Tracker · Open ticket · Tickets");
    ASSERT_TRUE(ticketRow) << "the ticket is underlined with its title";
    click(*ticketRow);
    ASSERT_TRUE(pump([&] { return !applets->invocations.empty(); }, 10s));
    EXPECT_EQ(applets->invocations[0].text, "SAMPLE-42");
    EXPECT_EQ(applets->invocations[0].parameters.at("ticket"), "SAMPLE-42");
    // The applet took the action: its tab comes forward; back to the pane.
    ASSERT_TRUE(pump([&] { return workspace.terminals().selectedTab() == Tab::applets; }, 10s));
    workspace.terminals().selectTab(Tab::project);
    settle();

    const auto compilerRow = rowShowing("File browser");
    ASSERT_TRUE(compilerRow);
    click(*compilerRow);
    ASSERT_TRUE(pump([&] { return !editor->revealed.empty(); }, 10s));
    EXPECT_EQ(editor->revealed[0].url, shell.f.projectRoot / "src/app.c");
    EXPECT_EQ(editor->revealed[0].line, 12);
    EXPECT_EQ(editor->revealed[0].column, 3);
    const auto documentRow = rowShowing("Notes");
    ASSERT_TRUE(documentRow);
    click(*documentRow);
    ASSERT_TRUE(pump([&] { return !notes->opened.empty(); }, 10s));
    EXPECT_EQ(notes->opened[0].url, shell.f.projectRoot / "docs/guide.md");

    // Two hooks on the ticket bring the chooser; remembering writes the file.
    auto& textHooks = workspace.textHooks();
    ASSERT_TRUE(textHooks.save(TextHookTesting::appletRule(VelmarCore::UUID::random().uuidString(), "SAMPLE-[0-9]+",
                                                            trackerID, {{"ticket", "own:$0"}})));
    ASSERT_EQ(rowShowing("Choose action"), ticketRow);
    click(*ticketRow);
    ASSERT_TRUE(pump([&] { return QtTextHookChooserPresenter::shownPopup() != nullptr; }, 10s));
    auto* popup = QtTextHookChooserPresenter::shownPopup();
    EXPECT_EQ(popup->width(), 360);
    popup->findChild<QCheckBox*>()->setChecked(true);
    QPushButton* own = nullptr;
    for (auto* b : popup->findChildren<QPushButton*>())
        if (b->objectName() == QString::fromStdString(textHooks.settings().rules[0].id)) own = b;
    ASSERT_TRUE(own);
    own->click();
    ASSERT_TRUE(pump([&] { return applets->invocations.size() == 2; }, 10s));
    workspace.terminals().selectTab(Tab::project);
    settle();
    EXPECT_EQ(applets->invocations[1].parameters.at("ticket"), "own:SAMPLE-42");
    EXPECT_EQ(VelmarTextHooks::TextHookStore().load()->projects.at(project.id()).rememberedTargets.at("SAMPLE-[0-9]+"),
              textHooks.settings().rules[0].id);
    ASSERT_EQ(rowShowing("Tracker · Open ticket"), ticketRow);
    click(*ticketRow);
    ASSERT_TRUE(pump([&] { return applets->invocations.size() == 3; }, 10s));
    workspace.terminals().selectTab(Tab::project);
    settle();
    EXPECT_EQ(QtTextHookChooserPresenter::shownPopup(), nullptr);

    // A change on the settings page before the click's activation lands:
    // the click does nothing, and the terminal recomputes its highlight.
    ASSERT_EQ(rowShowing("Tracker · Open ticket"), ticketRow);
    TextHookSettingsView page(textHooks, overview.projects());
    page.setSection("applets");
    QTest::mouseClick(&view, Qt::LeftButton, Qt::AltModifier, at(*ticketRow, 1));
    auto toggles = page.findChildren<QCheckBox*>();
    ASSERT_FALSE(toggles.empty());
    toggles.front()->click();
    pump([] { return false; }, 1s);
    EXPECT_EQ(applets->invocations.size(), 3u);
    EXPECT_FALSE(view.textHookState().match);
}

// The same path with the shipped sample applet running in the real web
// view: its hook comes from its own "textHooks.replace", and the click's
// action reaches its page, which takes it.
// A real applet workspace on a folder of its own: the service, Qt web
// views and the packages copied in from `packages` (name -> folder).
struct RealApplets : AppletFolder {
    explicit RealApplets(const std::map<std::string, fs::path>& packages) {
        for (const auto& [name, folder] : packages)
            fs::copy(folder, root / "packages" / name, fs::copy_options::recursive);
        static VelmarWebView::QtWebViewFactory views;
        start(views);
    }
    // Opens the only applet and waits until its page asked for the context.
    bool open() {
        if (model->enabled().size() != 1) return false;
        model->start(model->enabled()[0], nlohmann::json::object(), std::nullopt);
        if (!pump([&] { return model->runtime() != nullptr; }, 30s)) return false;
        if (!model->runtime()->web()) model->runtime()->makeView();
        return pump([&] { return model->runtime()->ready(); }, 120s);
    }
};

// The program's own applets model has its web views from the start: an
// applet opened (from a project's launch action, say) before the Applets
// tab was ever shown shows its page once the tab shows.
TEST(AppShellEndToEnd, AnAppletOpenedBeforeTheAppletsTabWasShownShowsItsPage) {
    Shell shell(true, nullptr, nullptr, nullptr, std::nullopt, [](Shell&) {
        const fs::path packages = VelmarPlatform::applicationSupportDirectory() / "Applets" / "packages";
        fs::create_directories(packages);
        fs::copy(VELMAR_SOURCE_ROOT "/examples/applets/sampler", packages / "app.velmarix.sampler",
                 fs::copy_options::recursive);
    });
    auto& windows = shell.windows();
    auto& applets = windows.workspace().applets();
    auto service = applets.service().applets;
    ASSERT_TRUE(service);
    service->permissionDecision = [](const std::string&, const std::string&) { return true; };
    service->refresh();
    ASSERT_EQ(service->installations().size(), 1u);
    service->setEnabled(service->installations()[0].id, true);
    ASSERT_TRUE(pump([&] { return applets.enabled().size() == 1u; }, 30s));
    shell.delegate->didFinishLaunching();
    auto* root = windows.rootView();
    ASSERT_TRUE(pump([&] { return root && root->pageIdentity() == "overview"; }, 30s));

    applets.start(applets.enabled()[0], nlohmann::json::object(), std::nullopt);
    ASSERT_TRUE(pump([&] { return applets.runtime() != nullptr; }, 30s));
    windows.workspace().terminals().selectTab(Tab::applets);
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "applets"; }, 30s));
    ASSERT_TRUE(pump([&] { return applets.runtime()->web() != nullptr; }, 30s)) << "no page was made";
    EXPECT_TRUE(pump([&] { return applets.runtime()->ready(); }, 120s));
    applets.forceClose();
    settle();
}

// A workspace saved with the editor selected among six tabs comes back at
// start with that tab inside the strip's visible part, and keeps it there
// as the window changes width.
TEST(AppShellEndToEnd, ARestoredWorkspaceShowsItsSelectedTabInTheStrip) {
    RealApplets real(std::map<std::string, fs::path>{{"app.velmarix.sampler", VELMAR_SOURCE_ROOT "/examples/applets/sampler"}});
    ASSERT_EQ(real.model->enabled().size(), 1u);
    Shell shell(true, nullptr, nullptr, real.model);
    auto runtime = std::make_shared<VelmarRuntime::TmuxProjectSessions>(shell.f.socketRoot, shell.f.controlRoot,
                                                                          shell.f.adapterRoot, std::nullopt,
                                                                          shell.f.preparation);
    VelmarProjects::ProjectStore store(std::nullopt, runtime, nullptr, shell.f.preparation);
    const auto web = markedProject(shell, store, "WEB");
    ASSERT_FALSE(web.sessions.empty());
    SavedWorkspace saved;
    saved.terminal.soloProjectID = web.id;
    saved.terminal.soloSessionID = web.sessions[0].id();
    saved.terminal.selectedTab = Tab::editor;
    saved.gitProjectID = web.id;
    saved.notesProjectID = web.id;
    saved.editorProjectID = web.id;
    ASSERT_TRUE(WorkspacePersistence(VelmarPlatform::applicationSupportDirectory() / "workspace.json").save(saved));

    shell.delegate->didFinishLaunching();
    awaitSessions(shell, {web});
    auto& windows = shell.windows();
    auto* root = windows.rootView();
    ASSERT_NE(root, nullptr);
    auto* strip = root->tabStrip();
    auto inView = [&](Tab tab) {
        for (auto* b : root->tabButtons()) {
            if (b->item().tab != tab) continue;
            const QRect shown(b->mapTo(strip->viewport(), QPoint(0, 0)), b->size());
            return b->item().selected && strip->viewport()->rect().contains(shown);
        }
        return false;
    };
    ASSERT_TRUE(pump([&] { return root->pageIdentity() == "editor" && root->tabButtons().size() == 6u; }, 30s));
    auto* window = windows.mainWindow();
    for (const QSize size : {QSize(1280, 800), QSize(1040, 720), QSize(1280, 800)}) {
        window->setWindowState(Qt::WindowNoState);
        window->resize(size);
        EXPECT_TRUE(pump([&] { return strip->width() > 0 && inView(Tab::editor); }))
            << size.width() << "x" << size.height() << ": the selected tab is out of sight";
        EXPECT_GT(strip->horizontalScrollBar()->maximum(), 0) << "the tabs fit; the test needs them not to";
    }
    // Scrolled away by hand, the selected tab comes back when the strip's width changes.
    strip->horizontalScrollBar()->setValue(0);
    ASSERT_FALSE(inView(Tab::editor));
    window->resize(1200, 800);
    EXPECT_TRUE(pump([&] { return inView(Tab::editor); }));
}

TEST(AppShellEndToEnd, AClickOnATicketHandsItToTheRunningSampleApplet) {
    RealApplets real(std::map<std::string, fs::path>{{"app.velmarix.sampler", VELMAR_SOURCE_ROOT "/examples/applets/sampler"}});
    ASSERT_EQ(real.model->enabled().size(), 1u);
    auto& service = real.service;
    auto& applets = real.model;
    const auto samplerID = applets->enabled()[0].id;

    Shell shell(true, nullptr, nullptr, applets);
    auto& windows = shell.windows();
    VelmarRuntimeTesting::writeExecutable(shell.f.home.root() / "claude",
                                          "#!/bin/sh\n"
                                          "if [ \"$1\" = --version ]; then echo '2.1.10 (Claude Code)'; exit 0; fi\n"
                                          "printf 'SAMPLE-42\\n'\n"
                                          "exec sleep 600\n");
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(windows.ready());
    auto& workspace = windows.workspace();
    auto& overview = workspace.overview();
    auto& model = windows.model();
    ASSERT_TRUE(pump([&] { return model.didScan.get() && !model.isScanning.get() && overview.loaded(); }, 60s));
    standFakeHarness(shell);

    // The sampler starts in the applets tab and registers its hook.
    workspace.terminals().selectTab(Tab::applets);
    ASSERT_TRUE(real.open());
    ASSERT_TRUE(pump([&] { return service->textHookRegistrations().contains(samplerID); }, 120s));
    auto* page = applets->runtime()->web();
    auto evaluate = [&](const std::string& script) {
        std::optional<nlohmann::json> result;
        page->evaluate(script, [&](const nlohmann::json& value) { result = value; });
        pump([&] { return result.has_value(); }, 30s);
        return result.value_or(nlohmann::json());
    };

    ASSERT_TRUE(overview.store().create("Web", "WEB", "3366FF", shell.f.projectRoot.string(), "claude"));
    bool refreshed = false;
    overview.refresh([&] { refreshed = true; });
    ASSERT_TRUE(pump([&] { return refreshed && !overview.projects().empty(); }));
    const auto project = overview.projects().front();
    shell.projects.push_back(project.id());
    std::optional<VelmarCore::AgentSession> session;
    bool started = false;
    overview.start(project, model, std::nullopt, [&](auto s) {
        session = s;
        started = true;
    });
    ASSERT_TRUE(pump([&] { return started; }, 30s));
    ASSERT_TRUE(session) << overview.errorKey().value_or("");
    workspace.openProject(*overview.project(project.id()));
    ASSERT_TRUE(pump([&] { return attached(windows, *session); }, 30s));
    auto* pane = dynamic_cast<VelmarTerminal::ProcessTerminalPaneView*>(
        workspace.terminals().clients().at(session->id()).terminal->view());
    ASSERT_TRUE(pane);
    auto& view = pane->widget();
    ASSERT_TRUE(pump([&] { return view.cellDimension().has_value() && view.isVisible(); }, 30s));

    const QSizeF cell = *view.cellDimension();
    auto at = [&](int row, int column) {
        return QPoint(static_cast<int>((column + 0.5) * cell.width()), static_cast<int>((row + 0.5) * cell.height()));
    };
    auto hover = [&](QPoint point) {
        QMouseEvent move(QEvent::MouseMove, point, view.mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::AltModifier);
        QApplication::sendEvent(&view, &move);
    };
    auto title = [&]() -> std::optional<std::string> {
        const auto& match = view.textHookState().match;
        return match ? std::optional<std::string>(match->title) : std::nullopt;
    };
    std::optional<int> ticketRow;
    std::optional<std::string> seen;
    // A few passes: on a busy machine the agent's line may come late.
    for (int pass = 0; pass < 5 && !ticketRow; ++pass)
        for (int row = 0; row < 12 && !ticketRow; ++row) {
            hover(at(row, 40));
            hover(at(row, 1));
            if (pump([&] { return title().has_value(); }, 2s)) {
                ticketRow = row;
                seen = title();
            }
        }
    ASSERT_TRUE(ticketRow) << "the ticket is underlined";
    EXPECT_EQ(seen, "Sampler · Show ticket · Sample ticket");
    QTest::mouseClick(&view, Qt::LeftButton, Qt::AltModifier, at(*ticketRow, 1));
    // The page took it: the applets tab comes forward and shows the ticket.
    ASSERT_TRUE(pump([&] { return workspace.terminals().selectedTab() == Tab::applets; }, 30s));
    ASSERT_TRUE(pump([&] { return evaluate("document.body.innerText.includes('Ticket: SAMPLE-42')") == nlohmann::json(true); },
                     30s))
        << evaluate("document.body.innerText");
    EXPECT_EQ(applets->error, std::nullopt);
    EXPECT_EQ(applets->runtime()->error(), std::nullopt);
}

// The applet says it is busy. A quit from the menu asks whether to wait;
// SIGTERM saves through the close barrier and ends without asking, as it
// does without an applet.
TEST(AppShell, SigtermEndsTheProgramWhileABusyAppletIsOpen) {
    const VelmarTesting::TemporaryDirectory folder;
    const fs::path package = folder.path() / "busy";
    fs::create_directories(package);
    writeFileText(package / "applet.json", R"({"id": "com.example.busy", "name": "Busy", "version": "1", "entry": "index.html"})");
    writeFileText(package / "index.html", "<!doctype html><script src=\"/velmar-sdk.js\"></script><script src=\"app.js\"></script>");
    writeFileText(package / "app.js",
                  "window.velmar.call('context').then(function () { return window.velmar.call('lifecycle.status', {busy: true}); });");
    RealApplets real(std::map<std::string, fs::path>{{"busy", package}});
    fs::remove_all(package);
    std::vector<std::string> questions;
    real.model->runAlert = [&](const AppletAlert& alert) {
        questions.push_back(alert.title);
        return appletAlertFirstButton;  // "Wait"
    };
    Shell shell(true, nullptr, nullptr, real.model);
    shell.delegate->didFinishLaunching();
    ASSERT_TRUE(real.open());
    ASSERT_TRUE(pump([&] { return real.model->runtime()->busy(); }, 30s));

    shell.delegate->requestTerminate();
    ASSERT_TRUE(pump([&] { return !questions.empty(); }, 30s));
    EXPECT_EQ(questions, std::vector<std::string>{"Quit Velmarix?"});
    settle();
    EXPECT_EQ(shell.terminations, 0);

    shell.delegate->installSignalHandlers();
    ::raise(SIGTERM);
    ASSERT_TRUE(pump([&] { return shell.terminations == 1; }, 60s));
    ::signal(SIGTERM, SIG_DFL);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(shell.delegate->quit().flushes(), 2);
}

// A message box whose buttons give no escape refuses to close, so a quit
// that asked every window to close first left the program running after
// SIGTERM; the end leaves the event loop whatever is shown.
TEST(AppShell, TheEndOfTheProgramIsNotHeldByAnOpenMessageBox) {
    application();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmarix"), QStringLiteral("Something went wrong"));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Launch Diagnostic"), QMessageBox::ActionRole);
    box.show();
    ASSERT_TRUE(pump([&] { return box.isVisible(); }));
    bool held = false;
    QTimer::singleShot(0, [] { VelmarixAppDelegate::endEventLoops(); });
    // Only if the loop was not left: ends it so the test can report.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        held = true;
        box.done(0);
        QCoreApplication::exit(1);
    });
    guard.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(held);
}

}  // namespace
