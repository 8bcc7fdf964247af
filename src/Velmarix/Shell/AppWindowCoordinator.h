#pragma once
// The composition root of the application: builds every model in a fixed
// order and wires them, holds the terms gate, the setup model, the
// workspace model and the update adapter, decides between the setup window
// and the main window, and owns every window (made on first use, kept for
// the life of the process, hidden on close). Main thread only.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include <stop_token>
#include "VelmarOnboarding/LicenseConsent.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarProjects/OrganizationStore.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/BundledTmux.h"
#include "Velmarix/Kit/MicrophonePermission.h"
#include "Velmarix/Kit/ModelWork.h"
#include "Velmarix/Settings/views/SettingsView.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Diagnostics/WorkspaceDiagnosticExporter.h"
#include "VelmarEditor/EditorRecovery.h"
#include "Velmarix/LocalAI/EngineModelCatalog.h"
#include "Velmarix/TextHooks/TextHookStore.h"
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"
#include "Velmarix/Updates/AppUpdates.h"
#include "Velmarix/Updates/views/ReleaseNotesView.h"
#include "Velmarix/Updates/views/UpdaterWindows.h"
#include "Velmarix/Sheets/ProjectCreationTasks.h"
#include "Velmarix/Overview/ProjectOverviewModel.h"

class QMenuBar;
class QMessageBox;

namespace Velmarix {
class SessionKeyboardLayoutWatcher;
}
class QScreen;

namespace VelmarRuntime {
class HarnessPreparation;
class TmuxProjectSessions;
}

namespace Velmarix {

class AboutWindowController;
class WorkspaceDiagnosticWindowController;
class ProjectEditorModel;
class EditorBridge;
class ProjectNotesModel;
class ApplicationMenus;
class HotkeyStore;
class MCPSettingsModel;
class OnboardingView;
class QtTerminalWorkspaceWindows;
class QtWorkspaceFocus;
class FreedesktopNotificationTransport;
class QtNotificationKeyboardWindow;
class WorkspaceShortcutWindow;
class WorkspaceModel;
class WorkspaceWelcome;

// Where the application keeps and finds things, and what it runs on. The
// standard environment is the user's; tests give a temporary home and the
// launcher fixture's folders.
struct AppEnvironment {
    VelmarPlatform::Executor* main = nullptr;
    BackgroundRunner background;
    std::filesystem::path applicationFolder;  // holds Contents/Helpers and Contents/Info.json
    std::filesystem::path privateSocketRoot;  // "/tmp/velmarix-<uid>"
    std::filesystem::path controlRoot;
    std::optional<std::filesystem::path> adapterRoot;
    std::shared_ptr<VelmarRuntime::HarnessPreparation> preparation;
    std::vector<std::string> preferredLanguages;
    std::optional<VelmarPlatform::UserDefaults> defaults;  // default: the standard defaults
    // Where the settings file that could not be read was kept aside, when the
    // program did so before the coordinator existed.
    std::optional<std::filesystem::path> refusedDefaults;
    // The notes and editor models; absent: new ones (tests give their own).
    std::shared_ptr<ProjectNotesModel> notes;
    std::shared_ptr<ProjectEditorModel> editor;
    // The applets model; absent: one over the default applet service.
    std::shared_ptr<AppletWorkspaceModel> applets;
    // The registry of running project creations the quit awaits; default:
    // the process's (the new-project sheet registers there).
    ProjectCreationTasks* creations = nullptr;
    // The way to the desktop's notification service; absent: its server on
    // the session bus (tests give one on a bus of their own).
    std::shared_ptr<VelmarNotifications::DesktopNotificationTransport> notificationTransport;
    // The update feed; absent: the build's own (none unless configured).
    std::optional<VelmarUpdates::FeedUpdaterConfiguration> updateFeed;

    static AppEnvironment standard(VelmarPlatform::Executor& main);
};

// A top-level window with an identifier ("main", "onboarding", ...) that
// reports its closing.
class AppWindow : public QWidget {
public:
    AppWindow(const QString& identifier, QWidget* parent = nullptr);
    const QString& identifier() const { return identifier_; }
    std::function<void()> onClose;

    // The window's minimum becomes the larger of `floor` and what its content
    // needs, as far as the screen it is on has room, and follows the content
    // and the screen as they change. An explicit minimum alone would let a
    // wider content be squeezed below its own.
    void setMinimumFloor(QSize floor);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void followContentMinimum();
    void watchScreen();

    QString identifier_;
    std::optional<QSize> minimumFloor_;
    QPointer<QScreen> watchedScreen_;
    QMetaObject::Connection screenRoom_;
};

class AppWindowCoordinator {
public:
    AppWindowCoordinator(VelmarOnboarding::LicenseConsent& license, AppEnvironment environment);
    ~AppWindowCoordinator();
    AppWindowCoordinator(const AppWindowCoordinator&) = delete;
    AppWindowCoordinator& operator=(const AppWindowCoordinator&) = delete;

    VelmarOnboarding::LicenseConsent& license() const { return license_; }
    VelmarOnboarding::OnboardingModel& model() const { return *model_; }
    const std::shared_ptr<VelmarOnboarding::OnboardingModel>& modelPointer() const { return model_; }
    WorkspaceModel& workspace() const { return *workspace_; }
    const std::shared_ptr<WorkspaceModel>& workspacePointer() const { return workspace_; }
    AppUpdates& updates() { return *updates_; }
    ReleaseNotesWindowController* releaseNotesWindow() const { return releaseNotesWindow_.get(); }
    HotkeyStore& hotkeys() const { return *hotkeys_; }
    MCPSettingsModel& mcpSettings() const { return *mcpSettings_; }
    VelmarNotifications::AgentToastCenter& toasts() const { return *toasts_; }
    QtTerminalWorkspaceWindows& terminalWindows() const { return *terminalWindows_; }
    const AppEnvironment& environment() const { return environment_; }
    ApplicationMenus& menus() const { return *menus_; }
    QtWorkspaceFocus& focus() const { return *focus_; }
    // The launcher the workspace restores and runs its maintenance pass on.
    VelmarRuntime::TmuxProjectSessions& restorationSessions() const { return *restorationSessions_; }
    WorkspaceShortcutWindow* shortcutWindow() const { return shortcutWindow_.get(); }

    // Every model and service in the order it was built.
    const std::vector<std::string>& constructionOrder() const { return constructionOrder_; }

    // The terms are accepted, the runtime started and onboarding complete;
    // asked afresh each time.
    bool ready() const;
    bool started() const { return started_; }
    bool notificationsConfigured() const { return notificationsConfigured_; }

    // Asked by the menus and the setup window: end the application.
    std::function<void()> requestQuit;

    // ---- start-up -------------------------------------------------------------------
    void start();
    void showCurrentWindow();

    // ---- windows and commands ------------------------------------------------------------
    void showAbout();
    void showLicenseInformation();
    void showKeyboardShortcuts();
    void showSettings();
    void showDiagnostics();
    void createProject();
    void acceptLicense();

    // ---- notification routes --------------------------------------------------------------
    void configureSystemNotifications();
    void requestNotificationPermissionIfNeeded();
    void openPendingSystemNotification();
    // A clicked system notification (what the notification centre reports).
    void systemNotificationOpened(const VelmarNotifications::AgentNotificationRoute& route);
    const std::optional<VelmarNotifications::AgentNotificationRoute>& pendingNotificationRoute() const {
        return pendingNotificationRoute_;
    }

    AppWindow* assistantWindow() const { return assistantWindow_.data(); }
    AppWindow* mainWindow() const { return mainWindow_.data(); }
    AppWindow* licenseWindow() const { return licenseWindow_.data(); }
    AboutWindowController* aboutWindow() const { return aboutWindow_.get(); }
    WorkspaceWelcome* rootView() const { return rootView_; }
    OnboardingView* setupView() const { return setupView_; }
    // The window "main" has a sheet or alert over it.
    bool mainWindowHasSheet() const;
    // The settings file that could not be read, kept aside at start; the
    // alert that says so, while it is shown.
    const std::optional<std::filesystem::path>& refusedDefaults() const { return refusedDefaults_; }
    QMessageBox* refusedDefaultsAlert() const;

private:
    void observeCompletion();
    void reportRefusedDefaults();
    void routeKeys(AppWindow* window);
    AppWindow* makeWindow(bool assistant, QScreen* screen);

    VelmarOnboarding::LicenseConsent& license_;
    AppEnvironment environment_;
    std::vector<std::string> constructionOrder_;

    // Built in this order.
    std::vector<VelmarCore::ToolDescriptor> tools_;
    std::shared_ptr<VelmarRuntime::BundledTmux> tmux_;
    std::shared_ptr<VelmarCore::ToolDiscovering> discovery_;
    std::shared_ptr<VelmarCore::ToolDiscovering> harnessDiscovery_;
    std::shared_ptr<VelmarCore::ToolInstalling> installer_;
    std::shared_ptr<EngineModelCatalog> modelCatalog_ = EngineModelCatalog::makeDefault();
    std::shared_ptr<VelmarOnboarding::OnboardingModel> model_;
    std::shared_ptr<VelmarNotifications::AgentToastCenter> toasts_;
    std::weak_ptr<ProjectOverviewModel> overview_;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> storeSessions_;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> restorationSessions_;
    std::shared_ptr<VelmarEditor::EditorRecovery> editorRecovery_;
    // The web editor's one page, shared by the editor model and its panes.
    std::shared_ptr<EditorBridge> editorBridge_;
    TextHookStore textHookStore_;
    // The recording's mirror file is written on its own thread.
    SerialWorker recordingWriter_;
    std::shared_ptr<DiagnosticRecording> recording_;
    // The workspace as the palette's keys and toggle see it.
    std::shared_ptr<WorkspacePaletteBridge> paletteBridge_;
    std::shared_ptr<QtTerminalWorkspaceWindows> terminalWindows_;
    std::shared_ptr<QtWorkspaceFocus> focus_;
    std::shared_ptr<HotkeyStore> hotkeys_;
    std::shared_ptr<MCPSettingsModel> mcpSettings_;
    std::shared_ptr<WorkspaceModel> workspace_;
    // The update framework's own windows; they outlive the updater that draws them.
    std::unique_ptr<UpdaterWindows> updaterWindows_;
    std::unique_ptr<AppUpdates> updates_;
    // The palette's check for updates: set by start() in a build with a feed.
    std::function<void()> checkForUpdates_;
    // One support diagnostic for the life of the application.
    std::shared_ptr<WorkspaceDiagnosticExporter> diagnosticExporter_;

    // Help › Support Diagnostics: made on the first request and kept.
    std::unique_ptr<WorkspaceDiagnosticWindowController> diagnosticWindow_;
    QPointer<AppWindow> assistantWindow_;
    QPointer<AppWindow> mainWindow_;
    QPointer<AppWindow> settingsWindow_;
    // The one microphone permission the audio page shows.
    std::shared_ptr<MicrophonePermission> microphone_ = std::make_shared<LinuxMicrophonePermission>();
    // The pages other features build, placed in the settings window.
    SettingsPageFactories settingsPages_;
    VelmarPlatform::Connection settingsLocale_;
    VelmarPlatform::Connection unavailablePages_;
    QPointer<AppWindow> shortcutsWindow_;
    // Rereads the session's keyboard layout on a layout change or activation.
    std::unique_ptr<SessionKeyboardLayoutWatcher> layoutWatcher_;
    std::unique_ptr<ReleaseNotesWindowController> releaseNotesWindow_;
    QPointer<AppWindow> licenseWindow_;
    std::unique_ptr<AboutWindowController> aboutWindow_;
    bool started_ = false;
    std::optional<std::filesystem::path> refusedDefaults_;
    bool refusedDefaultsReported_ = false;
    QPointer<QMessageBox> refusedDefaultsAlert_;
    bool notificationsConfigured_ = false;
    bool requestingNotificationPermission_ = false;
    std::shared_ptr<VelmarNotifications::DesktopAgentNotifications> systemNotifications_;
    // Set when the transport is the desktop's: the quit closes what it posted.
    std::shared_ptr<FreedesktopNotificationTransport> systemTransport_;
    std::unique_ptr<QtNotificationKeyboardWindow> notificationWindows_;
    std::shared_ptr<std::stop_source> notificationRouteTask_;
    std::optional<VelmarNotifications::AgentNotificationRoute> pendingNotificationRoute_;

    std::unique_ptr<ApplicationMenus> menus_;
    WorkspaceWelcome* rootView_ = nullptr;
    std::unique_ptr<WorkspaceShortcutWindow> shortcutWindow_;
    OnboardingView* setupView_ = nullptr;
    VelmarPlatform::Connection completion_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Velmarix
