/*
 * Builds the application's models, decides which window the user sees, and routes keys, menu
 * commands and notification clicks to those models. The constructor wires everything in order of
 * dependency but starts nothing for the user; start does that once the terms allow it. From then
 * on ready decides between the setup window and the main window, and showCurrentWindow acts on it
 * at start, on completion and on later commands. Windows are made at first use and only hidden on
 * close. Many closures test a weak copy of alive_ before they touch the coordinator, as they can
 * be called after it is gone.
 */
#include "Velmarix/Shell/AppWindowCoordinator.h"

#include <QDBusConnection>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QDialog>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmarix/Notifications/views/QtNotificationKeyboardWindow.h"
#include "Velmarix/Notifications/views/FreedesktopNotificationTransport.h"

#include "VelmarControl/ControlPaths.h"
#include "VelmarCore/TextRules.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarDiscovery/DefaultToolCatalog.h"
#include "VelmarDiscovery/LocalToolDiscovery.h"
#include "VelmarInstallation/HarnessInstaller.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/secretservice/SecretServiceStore.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "VelmarQuestions/QuestionMailbox.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "VelmarRuntime/localengines/LocalModelHarnessPreparation.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Assistant/views/AssistantFileDialog.h"
#include "Velmarix/CommandPalette/views/DiagnosticRecordingControls.h"
#include "Velmarix/Diagnostics/views/WorkspaceDiagnosticWindow.h"
#include "Velmarix/TextHooks/views/TextHookChooserView.h"
#include "Velmarix/Editor/views/EditorBridge.h"
#include "Velmarix/Hotkeys/views/KeyboardShortcutsView.h"
#include "Velmarix/Hotkeys/views/SessionKeyboardLayout.h"
#include "Velmarix/Settings/views/SettingsView.h"
#include "Velmarix/Settings/views/SystemNotificationSettingsView.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Updates/views/UpdateSettingsView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Shell/AboutWindow.h"
#include "Velmarix/Shell/AppInformation.h"
#include "Velmarix/Shell/ApplicationMenus.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Onboarding/views/LicenseInformationView.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Onboarding/views/OnboardingView.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/MCPSettings/views/MCPSettingsViews.h"
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/views/AppletViews.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"
#include "Velmarix/Workspace/views/QtTerminalWorkspaceWindows.h"
#include "Velmarix/Workspace/WorkspaceModel.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"
#include "Velmarix/Workspace/WorkspacePersistence.h"
#include "Velmarix/Shell/WorkspaceWelcome.h"

namespace Velmarix {

namespace fs = std::filesystem;
using VelmarOnboarding::OnboardingModel;

// Fills in the surroundings of a normal run. Whatever is left unset here, such as the editor,
// notes or applets, is made by the coordinator's constructor. Only a pointer to main is kept, so
// the executor must outlive the coordinator.
AppEnvironment AppEnvironment::standard(VelmarPlatform::Executor& main) {
    AppEnvironment environment;
    environment.main = &main;
    environment.applicationFolder = AppInformation::applicationFolder();
    environment.privateSocketRoot = VelmarPlatform::privateSocketDirectory();
    environment.controlRoot = VelmarControl::ControlPaths::defaultRoot();
    // OpenCode agents start on their local model's generated provider configuration.
    environment.preparation = std::make_shared<VelmarRuntime::LocalModelHarnessPreparation>();
    return environment;
}

AppWindow::AppWindow(const QString& identifier, QWidget* parent) : QWidget(parent, Qt::Window), identifier_(identifier) {
    setObjectName(identifier);
    // Closing hides the window and keeps the object, so a page is found as it was left and the
    // coordinator's pointer to it stays set.
    setAttribute(Qt::WA_DeleteOnClose, false);
    applyDarkScheme(this);
}

void AppWindow::closeEvent(QCloseEvent* event) {
    // The handler gets no event and so cannot refuse the close. It runs for a close only: hiding
    // the window with hide does not come through here, a difference showCurrentWindow makes use
    // of.
    if (onClose) onClose();
    QWidget::closeEvent(event);
}

namespace {

// `content` within `available` (when known), never below `floor`. A window
// manager keeps the minimum it is given: one wider or taller than the screen
// would leave the window's edge, and its controls, off the screen for good.
QSize followedMinimum(QSize floor, QSize content, std::optional<QSize> available) {
    // The floor wins over the screen, and the screen over the content. With a floor of 900 by 660,
    // a content of 1400 by 700 and room for 1366 by 728, the result is 1366 by 700. With room for
    // only 800 by 600 it is the floor, 900 by 660.
    if (available && available->isValid()) content = content.boundedTo(*available);
    return floor.expandedTo(content);
}

}  // namespace

void AppWindow::setMinimumFloor(QSize floor) {
    minimumFloor_ = floor;
    // A hidden window's content is measured when it is shown.
    if (isVisible()) followContentMinimum();
    else setMinimumSize(floor);
}

bool AppWindow::event(QEvent* event) {
    // The base class goes first, so a layout request has been carried out and the hints read below
    // are the new ones.
    const bool handled = QWidget::event(event);
    // A content whose minimum may have changed asks the window for a layout
    // pass, which the layout has run by now; a hidden window's content asks
    // again as it is shown. A move to another screen changes the room, and
    // the window manager's frame is known once it has placed the window.
    const auto type = event->type();
    if (type == QEvent::LayoutRequest || type == QEvent::Show || type == QEvent::Move ||
        type == QEvent::ScreenChangeInternal)
        followContentMinimum();
    return handled;
}

void AppWindow::followContentMinimum() {
    // A window without a floor keeps the sizes its maker gave it. In this file only the main
    // window sets one.
    if (!minimumFloor_) return;
    watchScreen();
    std::optional<QSize> available;
    if (auto* shown = screen()) {
        // The screen holds the frame too: the content gets the rest.
        const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(QSize(0, 0));
        available = shown->availableSize() - frame;
    }
    const QSize wanted = followedMinimum(*minimumFloor_, minimumSizeHint(), available);
    // Qt widens a smaller window to the new minimum itself.
    if (wanted != minimumSize()) setMinimumSize(wanted);
}

void AppWindow::watchScreen() {
    auto* shown = screen();
    // Called at each measurement, so the usual case of an unchanged screen returns at once.
    // Otherwise the old connection goes before the new one is made; a screen left behind would go
    // on triggering measurements here.
    if (shown == watchedScreen_) return;
    QObject::disconnect(screenRoom_);
    watchedScreen_ = shown;
    // A panel that appears or a changed resolution changes the room too.
    if (shown)
        screenRoom_ = QObject::connect(shown, &QScreen::availableGeometryChanged, this,
                                       [this] { followContentMinimum(); });
}

// ---- construction -------------------------------------------------------------------------------

AppWindowCoordinator::AppWindowCoordinator(VelmarOnboarding::LicenseConsent& license, AppEnvironment environment)
    : license_(license), environment_(std::move(environment)) {
    // From here on the members are built in the order of the numbered steps, because later ones
    // take earlier ones as arguments. Moving a step means checking what it reads.
    if (!environment_.creations) environment_.creations = &ProjectCreationTasks::shared();
    layoutWatcher_ = std::make_unique<SessionKeyboardLayoutWatcher>();
    auto& main = *environment_.main;
    // Notes each finished step by name, so the order of construction can be read back from
    // constructionOrder_.
    auto built = [this](const char* name) { constructionOrder_.emplace_back(name); };
    VelmarPlatform::UserDefaults defaults =
        environment_.defaults ? *environment_.defaults : VelmarPlatform::UserDefaults::standard();
    // A settings file that cannot be read is kept aside before anything reads
    // or writes the defaults, so the user can be told where it went.
    refusedDefaults_ = environment_.refusedDefaults;
    if (!refusedDefaults_)
        if (auto aside = defaults.setAsideRefused(); aside && *aside) refusedDefaults_ = **aside;

    // 1. The tool catalogue, then one model server per local engine.
    tools_ = VelmarDiscovery::DefaultToolCatalog::tools();
    // The engines are added before the setup model is built, since the model receives the list as
    // it stands then.
    for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines())
        tools_.emplace_back(engine.id, engine.name, engine.executable, VelmarCore::ToolCategory::modelServer,
                            engine.descriptionKey, VelmarCore::ToolProvisioning::external);
    built("tools");
    // 2. The bundled tmux and the discovery that manages it.
    tmux_ = std::make_shared<VelmarRuntime::BundledTmux>(environment_.applicationFolder);
    built("tmuxRuntime");
    discovery_ = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(
        std::nullopt, VelmarDiscovery::LocalToolDiscovery::ManagedTools{{"tmux", tmux_}});
    built("toolDiscovery");
    // 3. The harness choices, a discovery of its own and the installer over it.
    const auto& harnessChoices = VelmarDiscovery::DefaultToolCatalog::harnessChoices();
    // No managed tools here: a harness is looked for without the tmux entry the first discovery
    // has. The installer shares this discovery.
    harnessDiscovery_ = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(
        std::nullopt, VelmarDiscovery::LocalToolDiscovery::ManagedTools{});
    built("harnessDiscovery");
    installer_ = std::make_shared<VelmarInstallation::HarnessInstaller>(harnessDiscovery_);
    built("harnessInstaller");
    // 4. The hardware facts and the model catalogue.
    const auto hardware = VelmarLocalAI::LocalHardware::current();
    built("hardware");
    // 5. The setup model.
    const LocalModelServices localModels;
    model_ = std::make_shared<OnboardingModel>(tools_, discovery_, defaults, hardware, harnessChoices, installer_, main,
                                               environment_.preferredLanguages,
                                               VelmarOnboarding::TextTables::shipped(), localModels.catalog,
                                               localModels.downloader, localModels.remover);
    // Where no web view can be made, its place says why, in the interface's language.
    VelmarWebView::setWebPagesUnavailableText([setup = std::weak_ptr<OnboardingModel>(model_)] {
        const auto model = setup.lock();
        return model ? model->text("web.needs_other_user") : std::string();
    });
    // It reads the sentence as it paints: a new language paints it again.
    unavailablePages_ = model_->languageChanged().connect(
        [](VelmarOnboarding::AppLanguage) { VelmarWebView::repaintUnavailablePages(); });
    built("onboarding");
    // 6. The workspace file.
    auto persistence = std::make_shared<WorkspacePersistence>(VelmarPlatform::applicationSupportDirectory() / "workspace.json");
    built("workspacePersistence");
    // 7. The toasts: at most three, ten seconds each.
    toasts_ = std::make_shared<VelmarNotifications::AgentToastCenter>(main, 3, 10);
    built("toasts");
    // 8. The launcher of the project store.
    auto launcher = [this] {
        return std::make_shared<VelmarRuntime::TmuxProjectSessions>(
            environment_.privateSocketRoot, environment_.controlRoot, environment_.adapterRoot, std::nullopt,
            environment_.preparation, nullptr, environment_.applicationFolder);
    };
    storeSessions_ = launcher();
    built("storeSessions");
    // 9. The project store and the overview over it.
    auto store = std::make_shared<VelmarProjects::ProjectStore>(
        std::nullopt, storeSessions_,
        std::make_shared<VelmarProjects::RuntimeHarnessLaunchSupport>(std::make_shared<EngineLocalModelCheck>()),
        environment_.preparation);
    built("projectStore");
    ProjectOverviewModel::Dependencies overviewDependencies;
    overviewDependencies.store = store;
    // A bare pointer: the overview does not own the toasts. The destructor has to keep them if the
    // overview lives on.
    overviewDependencies.toasts = toasts_.get();
    overviewDependencies.main = &main;
    overviewDependencies.background = environment_.background;
    auto overview = ProjectOverviewModel::make(std::move(overviewDependencies));
    // Held weakly, so that the destructor can ask whether anyone else still holds the overview.
    overview_ = overview;
    built("overview");
    // 10. The organization.
    auto organizationStore = std::make_shared<VelmarProjects::OrganizationStore>();
    built("organizationStore");
    auto organization = ProjectOrganizationModel::make(organizationStore, main, environment_.background);
    built("organization");
    // 11. A second launcher, for restoring the workspace.
    restorationSessions_ = launcher();
    built("restorationSessions");
    // 12. The editor with its recovery; 13. the notes.
    editorRecovery_ = std::make_shared<VelmarEditor::EditorRecovery>();
    auto editor = environment_.editor;
    // An editor from the environment is taken as it is, and then no bridge is made and
    // editorBridge_ stays null. The recovery object is made in either case.
    if (!editor) {
        ProjectEditorModel::Dependencies editorDependencies;
        editorDependencies.recovery = editorRecovery_;
        editorDependencies.main = &main;
        editorDependencies.background = environment_.background;
        EditorBridge::Dependencies bridgeDependencies;
        bridgeDependencies.main = &main;
        editorBridge_ = std::make_shared<EditorBridge>(std::move(bridgeDependencies));
        editorDependencies.bridge = editorBridge_;
        editor = std::make_shared<ProjectEditorModel>(std::move(editorDependencies));
    }
    built("editor");
    auto notes = environment_.notes;
    if (!notes) {
        // Its hotkeys come with the workspace model; hook drafts go to the default folder.
        ProjectNotesModel::Environment notesEnvironment;
        notesEnvironment.main = &main;
        // A background executor may be absent; it is passed on as it is and the notes model deals
        // with that.
        notesEnvironment.makeRunner = makeSerialNotesRunner;
        notesEnvironment.background = environment_.background;
        notesEnvironment.copyToClipboard = [](const std::string& text) { VelmarQtPlatform::Clipboard::writeText(text); };
        notes = std::make_shared<ProjectNotesModel>(std::move(notesEnvironment));
    }
    built("notes");
    // 14. Applets; 15. text-hook rules; 16. the palette with its recording.
    auto applets = environment_.applets;
    if (!applets) {
        applets = std::make_shared<AppletWorkspaceModel>(
            std::nullopt, &main, (environment_.applicationFolder / "Contents/MacOS/VelmarSSHAskPass").string());
        // Applet secrets live in the desktop's Secret Service.
        if (auto service = applets->service().applets)
            service->secretStore = std::make_shared<VelmarSecretService::SecretServiceStore>();
        // Its web views and dialogs from the start: an applet opened from a
        // project's launch action before the Applets tab was ever shown
        // gets its page too.
        installAppletPresenters(*applets);
    }
    built("applets");
    // Built after the applets because the rules work on that model.
    auto textHooks = TextHookWorkspaceModel::make(applets, textHookStore_, &main, environment_.background);
    built("textHooks");
    DiagnosticRecording::Options recording;
    // The queue belongs to recordingWriter_, a member, so the recording's writes have a queue for
    // as long as the coordinator lives.
    recording.writerQueue = recordingWriter_.queue();
    recording_ = DiagnosticRecording::make(main, std::move(recording));
    WorkspaceDiagnosticExporter::Dependencies diagnostics;
    diagnostics.main = &main;
    diagnosticExporter_ = WorkspaceDiagnosticExporter::make(std::move(diagnostics));
    {
        std::weak_ptr<OnboardingModel> setup = model_;
        updates_ = AppUpdates::make(
            main, defaults,
            [setup](const std::string& key) {
                auto model = setup.lock();
                return model ? model->text(key) : std::string();
            },
            environment_.applicationFolder, environment_.updateFeed);
        updaterWindows_ = std::make_unique<UpdaterWindows>(*model_);
        // The updater gets a bare pointer to windows owned here, so this must be set again if
        // updaterWindows_ is ever replaced.
        updates_->updater().setUserInterface(updaterWindows_.get());
    }
    auto palette = std::make_shared<CommandPaletteModel>(recording_);
    built("palette");
    // 17. The assistant.
    auto assistant = AssistantWorkspaceModel::make(*environment_.main);
    assistant->setFileChooser(std::make_shared<AssistantFileDialogChooser>());
    built("assistant");
    // 18. The workspace model's own members, then the model.
    focus_ = std::make_shared<QtWorkspaceFocus>();
    editor->setFocus(focus_.get());
    terminalWindows_ = std::make_shared<QtTerminalWorkspaceWindows>();
    std::weak_ptr<QtWorkspaceFocus> focus = focus_;
    // Gives a terminal window the same number the focus object uses, so both speak of one window
    // by one identity. An unknown window has none.
    terminalWindows_->windowNumber = [focus](const QWidget* window) -> std::optional<std::int64_t> {
        if (auto numbers = focus.lock()) return numbers->number(window);
        return std::nullopt;
    };
    VelmarTerminal::TerminalWorkspaceController::Dependencies terminalDependencies;
    terminalDependencies.main = &main;
    terminalDependencies.windows = terminalWindows_;
    // Each terminal gets a session runtime and launcher of its own. The closure uses environment_
    // at the time a terminal is made, not a copy from construction, so the coordinator must still
    // exist then.
    terminalDependencies.makeTerminal = [this, &main] {
        VelmarTerminal::TerminalSessionController::Dependencies pane;
        pane.runtime = std::make_shared<VelmarTerminal::TmuxSessionRuntime>(std::make_shared<VelmarRuntime::TmuxProjectSessions>(
            environment_.privateSocketRoot, environment_.controlRoot, environment_.adapterRoot, std::nullopt,
            environment_.preparation, nullptr, environment_.applicationFolder));
        pane.main = &main;
        // Assigned only when given, so that otherwise the default of the pane's dependencies
        // remains in force.
        if (environment_.background) pane.background = environment_.background;
        return makeQtTerminal(std::move(pane));
    };
    auto terminals = VelmarTerminal::TerminalWorkspaceController::make(std::move(terminalDependencies));
    // Windows and controller need each other: the controller was given the windows, and they get
    // the controller back as a bare pointer now that it exists.
    terminalWindows_->setTerminals(terminals.get());
    built("terminals");
    auto questions = std::make_shared<VelmarQuestions::QuestionMailbox>();
    built("questions");
    auto notificationTransport = environment_.notificationTransport;
    if (!notificationTransport) {
        // The label of the notification's button is asked for through a weak model. Without a
        // model the English word stands in, so the button is never left without a text.
        std::weak_ptr<OnboardingModel> texts = model_;
        systemTransport_ = std::make_shared<FreedesktopNotificationTransport>(QDBusConnection::sessionBus(), [texts] {
            auto model = texts.lock();
            return model ? model->text("system_notifications.open") : std::string("Open");
        });
        // systemTransport_ is set only when the transport was made here. The destructor uses that
        // to close just what this run's own transport has posted.
        notificationTransport = systemTransport_;
    }
    systemNotifications_ = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
        main, notificationTransport,
        std::make_shared<VelmarNotifications::UserDefaultsDesktopNotificationPreferences>(defaults),
        [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    auto systemNotifications = systemNotifications_;
    built("systemNotifications");
    // The store is also told whether the settings file was refused, since the defaults it reads
    // then are fresh ones and not the user's.
    hotkeys_ = std::make_shared<HotkeyStore>(defaults, refusedDefaults_.has_value());
    built("hotkeys");
    mcpSettings_ = std::make_shared<MCPSettingsModel>(
        main, std::make_shared<VelmarControl::ControlPermissionStore>(environment_.controlRoot));
    built("mcpSettings");

    WorkspaceModel::Dependencies workspace;
    workspace.main = &main;
    workspace.background = environment_.background;
    workspace.persistence = persistence;
    workspace.overview = overview;
    workspace.organization = organization;
    workspace.terminals = terminals;
    workspace.restorationSessions = restorationSessions_;
    workspace.questions = questions;
    workspace.systemNotifications = systemNotifications;
    workspace.notes = notes;
    workspace.editor = editor;
    // Null when the environment brought its own editor, as no bridge was made then.
    workspace.editorWebSurface = editorBridge_.get();
    workspace.applets = applets;
    workspace.textHooks = textHooks;
    workspace.assistant = assistant;
    workspace.palette = palette;
    workspace.hotkeys = hotkeys_;
    workspace.mcpSettings = mcpSettings_;
    workspace.defaults = defaults;
    std::weak_ptr<int> alive = alive_;
    // Asked later, when windows exist. With the coordinator gone the answer is no sheet.
    workspace.sheetPresented = [this, alive] { return !alive.expired() && mainWindowHasSheet(); };
    workspace.focus = focus_;
    workspace.controlRoot = environment_.controlRoot;
    // 19. Building it wires the callbacks, each holding the model weakly.
    workspace_ = WorkspaceModel::make(std::move(workspace));
    workspace_->textHookRouter().presenter = std::make_shared<QtTextHookChooserPresenter>();
    // The sidebar's keyboard navigation over the application's windows.
    notificationWindows_ = std::make_unique<QtNotificationKeyboardWindow>(*focus_);
    // Both are bare pointers. The windows object belongs to the coordinator, so the destructor
    // clears that pointer before anything else can use it.
    workspace_->notificationKeyboard().windows = notificationWindows_.get();
    workspace_->notificationKeyboard().main = &main;
    built("workspace");

    // Comes last because it receives the whole coordinator, whose models are all in place by now.
    menus_ = std::make_unique<ApplicationMenus>(*this);
}

AppWindowCoordinator::~AppWindowCoordinator() {
    // The watch goes first: its handler posts through this object without testing alive. After it,
    // the key routing goes before the window it was built on.
    completion_.reset();
    shortcutWindow_.reset();
    // The windows have no parent, so nothing else deletes them. Each pointer is null if the window
    // was never made, and deleting null does nothing. They go while the models they show still
    // exist.
    delete mainWindow_.data();
    delete assistantWindow_.data();
    delete settingsWindow_.data();
    delete shortcutsWindow_.data();
    delete licenseWindow_.data();
    aboutWindow_.reset();
    diagnosticWindow_.reset();
    // The menu bars sit in the windows deleted above, so the menus go only after them.
    menus_.reset();
    if (workspace_) {
        // Another holder may keep the workspace model alive past this point, and it must not be
        // left with a pointer to an object that dies with the coordinator.
        workspace_->notificationKeyboard().windows = nullptr;
        // Made without a parent and parked between rails: it goes with its window.
        releaseRailFocusView(workspace_->terminals());
    }
    workspace_.reset();
    mcpSettings_.reset();
    // After the application has ended a click could not be routed: close
    // every notification this run posted.
    if (systemTransport_) systemTransport_->closeAll();
    // Work still in flight (a store read handed back later) may hold the
    // overview, which reaches the toasts by reference: they stay then.
    if (!overview_.expired()) {
        static std::vector<std::shared_ptr<VelmarNotifications::AgentToastCenter>> retired;
        retired.push_back(std::move(toasts_));
    }
}

bool AppWindowCoordinator::ready() const {
    // Three conditions: terms accepted, runtime begun, setup completed. A setup finished in an
    // earlier run is not enough on its own: until beginRuntime has succeeded in this run, the
    // answer is no and the setup window is shown.
    return license_.accepted().get() && license_.runtimeStarted().get() && model_->completed.get();
}

bool AppWindowCoordinator::mainWindowHasSheet() const {
    // An alert counts as a sheet too. Before the main window is made there is no root view and the
    // answer is no.
    return rootView_ && (rootView_->sheet() != nullptr || rootView_->alert() != nullptr);
}

// ---- start-up -----------------------------------------------------------------------------------------

void AppWindowCoordinator::start() {
    // Can run twice in one session: once at launch and again from acceptLicense. While the terms
    // are open, the first call only shows the setup window and the settings message; the services
    // below wait for a call that gets past this line.
    if (!license_.beginRuntime()) {
        showCurrentWindow();
        reportRefusedDefaults();
        return;
    }
    // Opens the gate for notification clicks. One that arrived earlier is kept and followed at the
    // end of this method.
    started_ = true;
    std::weak_ptr<int> alive = alive_;
    updates_->releaseNotesLanguage = [this, alive]() -> std::string {
        if (alive.expired()) return "en";
        // There are two languages of release notes: German gives de, each other choice en.
        return model_->language() == VelmarOnboarding::AppLanguage::german ? "de" : "en";
    };
    updates_->presentReleaseNotes = [this, alive](const ReleaseNotesReference& reference) {
        if (alive.expired()) return;
        if (!releaseNotesWindow_) releaseNotesWindow_ = std::make_unique<ReleaseNotesWindowController>(*model_);
        releaseNotesWindow_->show(reference);
    };
    // A build without a feed offers no check that could never run.
    if (updates_->hasFeed()) {
        checkForUpdates_ = [this, alive] {
            if (!alive.expired() && ready()) updates_->check();
        };
        // Set only with a feed, so without one updateCheck stays empty and the workspace has
        // nothing to call.
        workspace_->updateCheck = checkForUpdates_;
    }
    // The handlers on the toasts are in place before the workspace starts, so a toast raised early
    // is delivered as well.
    configureSystemNotifications();
    workspace_->start();
    mcpSettings_->onApprovalAttention = [this, alive] {
        if (alive.expired() || !ready()) return;
        showCurrentWindow();
        if (mainWindow_) {
            // Clears only the minimized bit, so a maximized window comes back maximized. Raising
            // alone would leave it minimized.
            mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
            mainWindow_->raise();
            mainWindow_->activateWindow();
        }
    };
    // Control requests are answered by the same ready test, so they are refused until setup is
    // complete.
    workspace_->startControl(model_, [this, alive] { return !alive.expired() && ready(); });
    // The watch is set before the first window appears, so a completion made in that window cannot
    // be missed.
    observeCompletion();
    showCurrentWindow();
    // Comes after the window is shown, because the message takes that window as its parent.
    reportRefusedDefaults();
    requestNotificationPermissionIfNeeded();
    openPendingSystemNotification();
    // Tool discovery with the local models behind it, then hardware
    // detection; neither is kept.
    auto setup = std::weak_ptr<OnboardingModel>(model_);
    // Posted, not called, so the first window is up before the scans begin. loadModels waits for
    // the end of the scan. The setup model is held weakly throughout, so a late result after
    // quitting does nothing.
    environment_.main->post([setup] {
        if (auto model = setup.lock()) model->scan([setup] {
                if (auto scanned = setup.lock()) scanned->loadModels();
            });
    });
    environment_.main->post([setup] {
        if (auto model = setup.lock()) model->detectHardware(std::make_shared<MachineHardwareDetector>());
    });
}

QMessageBox* AppWindowCoordinator::refusedDefaultsAlert() const { return refusedDefaultsAlert_.data(); }

// Once, over the first window: every setting is back at its default (the
// terms and the setup too), and the user learns why and where the old file is.
void AppWindowCoordinator::reportRefusedDefaults() {
    if (!refusedDefaults_ || refusedDefaultsReported_) return;
    // Marked before the box opens. start can come here twice, before and after the terms are
    // accepted, and the second time must stay silent.
    refusedDefaultsReported_ = true;
    // The message belongs over the window the user sees, chosen by the same test as in
    // showCurrentWindow.
    QWidget* over = ready() ? static_cast<QWidget*>(mainWindow_.data()) : static_cast<QWidget*>(assistantWindow_.data());
    auto* box = new QMessageBox(over);
    box->setObjectName(QStringLiteral("refusedDefaults"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QString::fromStdString(model_->text("settings.unreadable_title")));
    // One plain-text label: the file's name is shown as it is, never as markup.
    box->setText(QString::fromStdString(model_->text("settings.unreadable_title")) + QStringLiteral("\n\n") +
                 QString::fromStdString(
                     model_->text("settings.unreadable_detail", VelmarCore::withVisibleMarks(refusedDefaults_->string()))));
    box->setStandardButtons(QMessageBox::Ok);
    // The box deletes itself when closed. refusedDefaultsAlert_ then turns null by itself, which
    // is what refusedDefaultsAlert returns from then on.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (over) box->setWindowModality(Qt::WindowModal);
    refusedDefaultsAlert_ = box;
    // Opens without waiting for the answer, so start goes on behind the box. Running it as a
    // blocking dialog would hold up the scans and everything else after this call.
    box->open();
}

void AppWindowCoordinator::observeCompletion() {
    std::weak_ptr<int> alive = alive_;
    completion_ = model_->completed.changed.connect([this, alive](const bool&) {
        // Posted so that windows change only after the model has finished announcing its change.
        // Otherwise the setup window could be hidden from within its own button click. The new
        // value is not read, since showCurrentWindow asks ready again, and that covers both
        // directions.
        environment_.main->post([this, alive] {
            if (alive.expired()) return;
            showCurrentWindow();
            requestNotificationPermissionIfNeeded();
            openPendingSystemNotification();
        });
    });
}

void AppWindowCoordinator::showCurrentWindow() {
    // The new window is shown before the other one goes, so there is no moment without a window.
    // Can be called at any time and repeatedly: it makes a window only when it is missing and
    // otherwise brings it forward.
    if (ready()) {
        // Runs at each call that finds the application ready, so starting the updates has to bear
        // being repeated.
        updates_->start();
        // The main window opens on the screen where the user did the setup, or on the primary one
        // when no setup window was made in this run.
        QScreen* screen = assistantWindow_ ? assistantWindow_->screen() : QGuiApplication::primaryScreen();
        const bool made = !mainWindow_;
        if (made) makeWindow(false, screen);
        mainWindow_->show();
        // Hidden, not closed, so the close handler, which can end the application, does not run.
        if (assistantWindow_ && assistantWindow_->isVisible()) assistantWindow_->hide();
        // Told each time, even if the window was open already, so the model has to accept the call
        // without a close before it.
        workspace_->windowReopened();
        mainWindow_->raise();
        mainWindow_->activateWindow();
    } else {
        // Settings are offered only when ready, so an open settings window goes as soon as that no
        // longer holds.
        if (settingsWindow_ && settingsWindow_->isVisible()) settingsWindow_->hide();
        if (!assistantWindow_) makeWindow(true, nullptr);
        assistantWindow_->show();
        // Closed here, unlike the setup window above, because the root view must hear of it
        // through windowWillClose.
        if (mainWindow_ && mainWindow_->isVisible()) mainWindow_->close();
        assistantWindow_->raise();
        assistantWindow_->activateWindow();
    }
    // The menus follow the change, as some commands depend on which state the application is in.
    menus_->refresh();
}

// Makes one of two windows and stores it in assistantWindow_ or mainWindow_; the caller makes sure
// there is none yet. The setup window ignores the screen argument and goes to the primary screen.
// The menu bar is part of the window's layout, not of the desktop.
AppWindow* AppWindowCoordinator::makeWindow(bool assistant, QScreen* screen) {
    std::weak_ptr<int> alive = alive_;
    if (assistant) {
        auto* window = new AppWindow(QStringLiteral("onboarding"));
        window->setWindowTitle(QStringLiteral("Velmarix — Setup"));
        window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setMenuBar(menus_->makeMenuBar(window));
        setupView_ = new OnboardingView(
            *model_, &license_, [this, alive] {
                if (!alive.expired()) acceptLicense();
            },
            [this, alive] {
                if (!alive.expired() && requestQuit) requestQuit();
            },
            window);
        layout->addWidget(setupView_);
        // Closing it before the terms are accepted ends the application.
        window->onClose = [this, alive] {
            // Once the terms are accepted, closing the setup window leaves the application
            // running. Before that there is nothing to go on with.
            if (!alive.expired() && !license_.accepted().get() && requestQuit) requestQuit();
        };
        // The menu bar takes its height from the window's inside, so it is added to leave the view
        // its full size. This comes before the centring below, which uses the final width and
        // height.
        window->setFixedSize(OnboardingView::windowWidth, OnboardingView::windowHeight + layout->menuBar()->sizeHint().height());
        if (auto* primary = QGuiApplication::primaryScreen()) {
            const QRect area = primary->availableGeometry();
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
        assistantWindow_ = window;
        return window;
    }
    auto* window = new AppWindow(QStringLiteral("main"));
    window->setWindowTitle(QStringLiteral("Velmarix"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menus_->makeMenuBar(window));
    rootView_ = new WorkspaceWelcome(*model_, *workspace_, *hotkeys_, mcpSettings_.get(), window);
    layout->addWidget(rootView_);
    // Set while the window is hidden, so for now it is simply the minimum. The content is measured
    // when the window is first shown.
    window->setMinimumFloor(QSize(900, 660));
    window->onClose = [this, alive] {
        if (!alive.expired() && rootView_) rootView_->windowWillClose();
    };
    // Gets the window as an argument because mainWindow_ is only set at the end.
    routeKeys(window);
    // The window is maximized below. This is the size it returns to when the user restores it.
    window->resize(1040, 720);
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The window manager fits the frame to the screen; setting the client
    // area to the whole screen would push the title bar off it.
    if (screen) {
        window->setScreen(screen);
        // Moved to the corner of the chosen screen first, so that maximizing fills that screen and
        // not the one the window manager would pick.
        window->move(screen->availableGeometry().topLeft());
    }
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
    mainWindow_ = window;
    return window;
}

// The main window's keys reach the models only through these closures.
void AppWindowCoordinator::routeKeys(AppWindow* window) {
    // The number identifies the main window in later questions to the workspace. It is copied into
    // the closures below, so a new main window needs new routes.
    const WorkspaceWindow number = focus_->add(window, true);
    shortcutWindow_ = std::make_unique<WorkspaceShortcutWindow>(window, number);
    auto& router = shortcutWindow_->router;
    std::weak_ptr<int> alive = alive_;
    router.hotkeys = hotkeys_;
    // Asks the workspace for each shortcut whether this window may take it just now. A return of
    // false in these closures means that the key was not used and may go elsewhere.
    router.permitsShortcut = [this, alive, number](WorkspaceShortcut shortcut) {
        return !alive.expired() && workspace_->acceptsShortcut(shortcut, number);
    };
    router.createProject = [this, alive] {
        if (!alive.expired()) createProject();
    };
    router.showSettings = [this, alive] {
        if (!alive.expired()) showSettings();
    };
    router.contentKey = [this, alive](const WorkspaceKeyEvent& event) {
        return !alive.expired() && workspace_->handleContentKey(event);
    };
    router.overviewKey = [this, alive](const WorkspaceKeyEvent& event) {
        return !alive.expired() && workspace_->handleOverviewKey(event, model_.get());
    };
    // Runs after an event has been routed, when the focus may have moved. The sidebar's keyboard
    // navigation ends if another window has the keyboard or if a sheet now lies over the active
    // one; otherwise keys would still move the sidebar behind it. After that the terminals bring
    // their focus in line.
    router.didRouteEvent = [this, alive] {
        if (alive.expired()) return;
        auto& navigation = workspace_->notificationKeyboard();
        if (navigation.active()) {
            const auto active = focus_->activeWindow();
            if (!navigation.ownsKeyboard(active) || (active && focus_->sheetAttached(*active)))
                navigation.leave(false, true);
        }
        workspace_->terminals().synchronizeKeyboardFocus();
    };
    router.paneShortcut = [this, alive](WorkspaceShortcut shortcut) {
        // While the palette is open these shortcuts are left alone, so they cannot close a tab or
        // move between panes behind it.
        if (alive.expired() || workspace_->palette().presented()) return false;
        auto& terminals = workspace_->terminals();
        using Direction = VelmarTerminal::TerminalPaneDirection;
        // Each handled case returns true even if the model finds nothing to do, for example with
        // no pane on the left. The key is used up then and does not reach the terminal. A shortcut
        // that is not listed is passed on.
        switch (shortcut) {
            case WorkspaceShortcut::detach: workspace_->closeSelectedTab(); return true;
            case WorkspaceShortcut::focus: workspace_->toggleFocusedPane(); return true;
            case WorkspaceShortcut::newAgent: workspace_->startAgentInProject(*model_); return true;
            case WorkspaceShortcut::paneLeft: terminals.navigatePane(Direction::left); return true;
            case WorkspaceShortcut::paneRight: terminals.navigatePane(Direction::right); return true;
            case WorkspaceShortcut::paneUp: terminals.navigatePane(Direction::up); return true;
            case WorkspaceShortcut::paneDown: terminals.navigatePane(Direction::down); return true;
            default: return false;
        }
    };
    // The palette reaches the workspace through this bridge, which can outlast it. That is why the
    // two closures below ask the bridge whether it is alive as well.
    paletteBridge_ = std::make_shared<WorkspacePaletteBridge>(workspace_);
    router.togglePalette = [this, alive] {
        if (alive.expired() || !paletteBridge_->alive()) return;
        workspace_->palette().toggle(*paletteBridge_, model_.get());
    };
    router.handlePaletteKey = [this, alive](const WorkspaceKeyEvent& event) {
        if (alive.expired() || !paletteBridge_->alive()) return false;
        // The shortcut for notifications works with the palette open, so it is taken out before
        // the palette sees the key and could treat it as input.
        if (hotkeys_->matches(HotkeyAction::notifications, event)) return workspace_->handleContentKey(event);
        return workspace_->palette().handle(event, *paletteBridge_, model_.get());
    };
    router.cycleWorkspaceTab = [this, alive](bool forward) {
        // Cycling is refused while the palette is open. Choosing a tab directly, below, closes the
        // palette and goes on.
        if (alive.expired() || workspace_->palette().presented()) return false;
        workspace_->terminals().cycleTab(forward);
        return true;
    };
    router.selectWorkspaceTab = [this, alive](VelmarTerminal::TerminalWorkspaceTab tab) {
        // A busy palette must not be closed under its running work, so the choice of a tab is
        // dropped. Otherwise the palette closes first, so that the selected tab ends up with the
        // focus.
        if (alive.expired() || workspace_->palette().busy()) return;
        workspace_->palette().setPresented(false);
        workspace_->terminals().selectTab(tab);
    };
}

void AppWindowCoordinator::acceptLicense() {
    // A second click finds the terms accepted and stops, and so does a failed accept, which leaves
    // the setup window as it is. Only a fresh acceptance goes on to start.
    if (license_.accepted().get() || !license_.accept()) return;
    // The step is set before start shows the window, so the user goes straight from the terms to
    // the tools. If setup was completed earlier, start leads to the main window and the step does
    // not matter.
    if (!model_->completed.get()) model_->step.set(OnboardingModel::toolsStep);
    start();
}

// ---- commands ---------------------------------------------------------------------------------------------

void AppWindowCoordinator::showAbout() {
    // Open to everyone, even before the terms are accepted. Its licence link leads to
    // showLicenseInformation, which makes its own check.
    if (!aboutWindow_) {
        std::weak_ptr<int> alive = alive_;
        aboutWindow_ = std::make_unique<AboutWindowController>(*model_, [this, alive] {
            if (!alive.expired()) showLicenseInformation();
        });
    }
    aboutWindow_->show();
}

void AppWindowCoordinator::showLicenseInformation() {
    // Before acceptance the terms stand in the setup window itself, so that window is brought
    // forward instead of a second one.
    if (!license_.accepted().get()) {
        showCurrentWindow();
        return;
    }
    if (!licenseWindow_) {
        auto* window = new AppWindow(QStringLiteral("licenses"));
        window->setMinimumSize(600, 480);
        window->resize(800, 720);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new LicenseInformationView(*model_, license_, environment_.applicationFolder, window));
        if (auto* primary = QGuiApplication::primaryScreen())
            window->move(primary->availableGeometry().center() - QPoint(400, 360));
        licenseWindow_ = window;
    }
    // Set at each showing, as the window is kept and the language may have changed since. The
    // other windows made below do the same.
    licenseWindow_->setWindowTitle(QStringLiteral("Velmarix — ") + qs(model_->text("license.menu")));
    licenseWindow_->show();
    licenseWindow_->raise();
    licenseWindow_->activateWindow();
}

void AppWindowCoordinator::showKeyboardShortcuts() {
    if (!license_.accepted().get()) {
        showCurrentWindow();
        return;
    }
    if (!shortcutsWindow_) {
        auto* window = new AppWindow(QStringLiteral("keyboard-shortcuts"));
        window->setMinimumSize(600, 480);
        window->resize(660, 760);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setMenuBar(menus_->makeMenuBar(window));
        layout->addWidget(new KeyboardShortcutsView(*model_, *hotkeys_, window));
        // Opens where the user works, on the main window's screen if there is one. The offsets of
        // 330 and 380 are half of the size set above and must change with it.
        QScreen* screen = mainWindow_ ? mainWindow_->screen() : QGuiApplication::primaryScreen();
        if (screen) window->move(screen->availableGeometry().center() - QPoint(330, 380));
        shortcutsWindow_ = window;
    }
    shortcutsWindow_->setWindowTitle(QStringLiteral("Velmarix — ") + qs(model_->text("shortcuts.title")));
    shortcutsWindow_->show();
    shortcutsWindow_->raise();
    shortcutsWindow_->activateWindow();
}

void AppWindowCoordinator::showSettings() {
    // Stricter than the licence and shortcut windows: accepted terms are not enough, setup has to
    // be complete too. The menu command does nothing before that.
    if (!ready()) return;
    if (!settingsWindow_) {
        // Made once and kept: closing hides it, so its page and tabs survive.
        auto* window = new AppWindow(QStringLiteral("settings"));
        window->setMinimumSize(900, 620);
        window->resize(1020, 720);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setMenuBar(menus_->makeMenuBar(window));
        // The page makers use this without testing alive. They are called from the settings view,
        // whose window the destructor deletes while the coordinator still exists.
        settingsPages_.mcp = [this](QWidget* parent) { return makeMCPSettingsPage(*workspace_, *model_, parent); };
        settingsPages_.applets = [this](QWidget* parent) { return makeAppletSettingsPage(*workspace_, *model_, parent); };
        settingsPages_.updates = [this](QWidget* parent) { return makeUpdateSettingsPage(*model_, *updates_, parent); };
        settingsPages_.notifications = [this](QWidget* parent) -> QWidget* {
            auto* content = new SettingsContent(parent);
            content->contentLayout()->addWidget(new SystemNotificationSettingsView(*model_, systemNotifications_, false));
            return content;
        };
        auto* view = new SettingsView(*model_, *workspace_, microphone_, settingsPages_, window);
        layout->addWidget(view);
        QPointer<SettingsView> guard = view;
        // Pages can refresh themselves when the user comes back from another application, for
        // example after changing a desktop setting. The view is the context of the connection,
        // which ends with it.
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, view, [guard](Qt::ApplicationState state) {
            if (guard && state == Qt::ApplicationActive) guard->activated.emit();
        });
        // The locale makes standard controls, such as those for numbers and dates, follow the
        // interface language and not the desktop's. Applied once now and again at each change;
        // settingsLocale_ holds that subscription.
        const auto applyLocale = [window = QPointer<AppWindow>(window), model = model_.get()] {
            if (!window) return;
            window->setLocale(QLocale(model->language() == VelmarOnboarding::AppLanguage::german ? QStringLiteral("de")
                                                                                                : QStringLiteral("en")));
        };
        applyLocale();
        settingsLocale_ = model_->languageChanged().connect([applyLocale](VelmarOnboarding::AppLanguage) { applyLocale(); });
        QScreen* screen = mainWindow_ ? mainWindow_->screen() : QGuiApplication::primaryScreen();
        if (screen) window->move(screen->availableGeometry().center() - QPoint(510, 360));
        settingsWindow_ = window;
    }
    settingsWindow_->setWindowTitle(QStringLiteral("Velmarix — ") + qs(model_->text("settings.title")));
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void AppWindowCoordinator::showDiagnostics() {
    if (!workspace_) return;
    // Made once and kept: closing hides it, and a running countdown goes on.
    if (!diagnosticWindow_) {
        const auto information = AppInformation::read(environment_.applicationFolder);
        WorkspaceDiagnosticWindowController::Dependencies dependencies;
        dependencies.exporter = diagnosticExporter_;
        dependencies.workspace = workspace_;
        dependencies.setup = model_.get();
        dependencies.clock = environment_.main;
        // An empty identifier means that the information file named none. It is passed on as
        // absent, so an empty text is not reported as a real value.
        dependencies.application = {information.version, information.build,
                                    information.bundleIdentifier.empty()
                                        ? std::nullopt
                                        : std::optional<std::string>(information.bundleIdentifier)};
        diagnosticWindow_ = std::make_unique<WorkspaceDiagnosticWindowController>(std::move(dependencies));
    }
    // The main window may not exist yet, and then a null pointer is passed.
    diagnosticWindow_->show(mainWindow_.data());
}

void AppWindowCoordinator::createProject() {
    // The main window comes first, because the sheet for a new project appears on it. Before setup
    // is complete this call only brings the setup window forward.
    showCurrentWindow();
    if (!ready()) return;
    workspace_->setProjectCreationPresented(true);
}

// ---- notification routes -------------------------------------------------------------------------------------

void AppWindowCoordinator::configureSystemNotifications() {
    // The flag keeps the handlers from being installed twice.
    if (!license_.accepted().get() || notificationsConfigured_) return;
    notificationsConfigured_ = true;
    std::weak_ptr<int> alive = alive_;
    auto& service = *systemNotifications_;
    service.setOnOpen([this, alive](const VelmarNotifications::AgentNotificationRoute& route) {
        if (!alive.expired()) systemNotificationOpened(route);
    });
    std::weak_ptr<VelmarNotifications::DesktopAgentNotifications> notifications = systemNotifications_;
    std::weak_ptr<OnboardingModel> texts = model_;
    // These two closures hold weak pointers of their own and not alive, since the toasts can
    // outlive the coordinator, as the destructor shows. They touch nothing of the coordinator. The
    // message is looked up at delivery, so it is in the language of that moment.
    toasts_->onDelivery = [notifications, texts](const VelmarNotifications::AgentToast& toast) {
        auto service = notifications.lock();
        auto setup = texts.lock();
        if (!service || !setup) return;
        service->deliver(toast, toast.project.agentName(toast.session), toast.project.name(),
                         setup->text(toast.messageKey()));
    };
    toasts_->onResolved = [notifications](const VelmarCore::UUID& sessionID) {
        if (auto service = notifications.lock()) service->resolve(sessionID);
    };
    // Started after the handlers are set, so a click that arrives at once already has someone to
    // take it.
    service.start();
}

void AppWindowCoordinator::requestNotificationPermissionIfNeeded() {
    // Called at start and at each completion, so the flag keeps two requests from running side by
    // side. Nothing is asked while notifications are switched off.
    if (!ready() || !systemNotifications_->enabled() || requestingNotificationPermission_) return;
    requestingNotificationPermission_ = true;
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<VelmarNotifications::DesktopAgentNotifications> notifications = systemNotifications_;
    auto finished = [this, alive] {
        if (!alive.expired()) requestingNotificationPermission_ = false;
    };
    systemNotifications_->refreshAuthorization([notifications, finished] {
        auto service = notifications.lock();
        // The current permission is read first and the question put only while it is undecided. A
        // user who has already allowed or refused is not asked again. Both ways end in finished,
        // which clears the flag; a new path has to call it too, or later requests are blocked.
        if (!service || service->authorization() != VelmarNotifications::NotificationPermission::notDetermined)
            return finished();
        service->requestAuthorization(finished);
    });
}

void AppWindowCoordinator::systemNotificationOpened(const VelmarNotifications::AgentNotificationRoute& route) {
    // Only one route is kept, so a later click replaces one still waiting. Opening is posted and
    // may find the application not ready; the route then stays until start or the completion
    // handler tries again.
    pendingNotificationRoute_ = route;
    std::weak_ptr<int> alive = alive_;
    environment_.main->post([this, alive] {
        if (!alive.expired()) openPendingSystemNotification();
    });
}

void AppWindowCoordinator::openPendingSystemNotification() {
    if (!started_ || !ready() || !pendingNotificationRoute_) return;
    const auto route = *pendingNotificationRoute_;
    // Copied and cleared before the window is shown, so that another call on the way cannot follow
    // the same click twice.
    pendingNotificationRoute_.reset();
    showCurrentWindow();
    if (mainWindow_) mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    // Only the last click is followed.
    if (notificationRouteTask_) notificationRouteTask_->request_stop();
    auto task = std::make_shared<std::stop_source>();
    notificationRouteTask_ = task;
    std::weak_ptr<WorkspaceModel> workspace = workspace_;
    // Posted so the window can come up first. The closure shares the stop source, which therefore
    // stays valid after a newer click has replaced notificationRouteTask_.
    environment_.main->post([workspace, route, task] {
        auto model = workspace.lock();
        if (!model || task->stop_requested()) return;
        model->activateSystemNotification(route, {}, task->get_token());
    });
}

}  // namespace Velmarix
