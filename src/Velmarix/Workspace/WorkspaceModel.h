#pragma once
// The application-wide model of the main window. It holds the models the
// window needs (overview, organization, terminal area, notes, editor, git
// history, applets, text hooks, assistant, palette, question mailbox,
// system notifications) and ties them together: the sheets shown, the
// overview's selection and search, saving and restoring the workspace, and
// the two loops that keep questions (every 0.25 s) and agent statuses,
// tabs and organization (every 3 s) current.
//
// Main thread only. Every wait runs in the background and returns as a task
// on the main executor; every callback holds the model weakly. A navigation
// stamp taken when a late operation began decides whether it may still
// change what the user sees.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/JSONValue.h"
#include "VelmarCore/AgentLaunchConfiguration.h"
#include "VelmarCore/Persona.h"
#include "VelmarNotifications/AgentToast.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarQuestions/QuestionMailbox.h"
#include "VelmarTerminal/PaneGeometry.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"
#include "Velmarix/CommandPalette/CommandPaletteModel.h"
#include "Velmarix/Git/GitHistoryModel.h"
#include "Velmarix/Kit/ModelWork.h"
#include "Velmarix/Overview/OverviewResource.h"
#include "Velmarix/Overview/OverviewSelection.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Organization/ProjectOrganizationModel.h"
#include "Velmarix/Overview/ProjectOverviewModel.h"
#include "Velmarix/Workspace/SavedWorkspace.h"
#include "Velmarix/TextHooks/TextHookRouter.h"
#include "Velmarix/Workspace/WorkspacePersistence.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"
#include "Velmarix/Workspace/WorkspaceControlHost.h"
#include "Velmarix/Hotkeys/WorkspaceFocus.h"
#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"
#include "Velmarix/Workspace/WorkspaceRequests.h"
#include "Velmarix/Workspace/WorkspaceShortcut.h"

namespace VelmarControl {
class ControlLedger;
}

namespace Velmarix {

class HotkeyStore;
class MCPSettingsModel;
class EditorWebSurface;
class WorkspaceControlBridge;

// Where a session shown alone came from, so that toggling brings the user
// back to that git, notes or editor tab while nothing else moved.
struct FocusReturnContext {
    VelmarTerminal::TerminalWorkspaceTab tab;
    VelmarCore::UUID projectID;
    VelmarCore::UUID sessionID;
    std::uint64_t revision = 0;  // the terminal area's navigation revision then
    bool operator==(const FocusReturnContext&) const = default;
};

// Where a new session is to be shown, and the navigation stamp of the
// moment it was asked for.
struct SessionLaunchContext {
    enum class Destination { project, solo, background };
    Destination destination = Destination::background;
    WorkspaceNavigationStamp navigation;
    bool operator==(const SessionLaunchContext&) const = default;
};

// A session started from the agent-creation sheet whose keyboard focus
// waits for the sheet to close.
struct ConfiguredLaunchFocus {
    VelmarCore::UUID sessionID;
    WorkspaceNavigationStamp navigation;
    bool operator==(const ConfiguredLaunchFocus&) const = default;
};

class WorkspaceModel : public std::enable_shared_from_this<WorkspaceModel> {
public:
    using UUID = VelmarCore::UUID;
    using VelmarProject = VelmarCore::VelmarProject;
    using AgentSession = VelmarCore::AgentSession;
    using Tab = VelmarTerminal::TerminalWorkspaceTab;

    static constexpr double questionInterval = 0.25;
    static constexpr double monitorInterval = 3;
    static constexpr double saveDelay = 0.3;
    static constexpr double socketCleanupInterval = 60;

    struct Dependencies {
        VelmarPlatform::Executor* main = nullptr;
        BackgroundRunner background;
        std::shared_ptr<WorkspacePersistence> persistence;  // default: the default file
        std::shared_ptr<ProjectOverviewModel> overview;
        std::shared_ptr<ProjectOrganizationModel> organization;
        std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
        // Asked for live sessions and stale-socket cleanup.
        std::shared_ptr<VelmarRuntime::ProjectSessionManaging> restorationSessions;
        std::shared_ptr<VelmarQuestions::QuestionMailbox> questions;  // default: the default mailbox
        std::shared_ptr<VelmarNotifications::DesktopAgentNotifications> systemNotifications;
        std::shared_ptr<ProjectNotesModel> notes;
        std::shared_ptr<ProjectEditorModel> editor;
        // The editor's one web view, handed from pane to pane; absent: no page.
        EditorWebSurface* editorWebSurface = nullptr;
        std::shared_ptr<AppletWorkspaceModel> applets;
        // Default: over `applets` and the default settings file.
        std::shared_ptr<TextHookWorkspaceModel> textHooks;
        std::shared_ptr<AssistantWorkspaceModel> assistant;
        std::shared_ptr<CommandPaletteModel> palette;
        std::shared_ptr<HotkeyStore> hotkeys;
        std::shared_ptr<MCPSettingsModel> mcpSettings;
        std::optional<VelmarPlatform::UserDefaults> defaults;  // default: the standard defaults
        std::optional<std::filesystem::path> toastArchive;     // default: "notifications.json"
        // Whether the window "main" has a sheet attached; without it the
        // focus interface answers.
        std::function<bool()> sheetPresented;
        // Sheets, text editing and focus of the windows; absent: no window.
        std::shared_ptr<WorkspaceFocus> focus;
        // The control stores' folder; absent: the default control root.
        std::optional<std::filesystem::path> controlRoot;
        // Builds the control host; absent: the real one.
        std::function<std::shared_ptr<WorkspaceControlHost>(const WorkspaceControlHostParts&)> makeControlHost;
        // The applet service's root; absent: "Applets" in the application-support folder.
        std::optional<std::filesystem::path> appletRoot;
        // The shipped resources folder (the web-applet guide); absent: the installed one.
        std::optional<std::filesystem::path> resources;
    };

    static std::shared_ptr<WorkspaceModel> make(Dependencies dependencies);
    // Ends the control host's waits on this model.
    ~WorkspaceModel();
    WorkspaceModel(const WorkspaceModel&) = delete;
    WorkspaceModel& operator=(const WorkspaceModel&) = delete;

    // Named after the observed field that changed.
    VelmarPlatform::Signal<std::string_view> changed;

    // The application's update check, offered by every palette over this
    // workspace; left unset while the application cannot check.
    std::function<void()> updateCheck;

    // ---- the models held ----------------------------------------------------------
    ProjectOverviewModel& overview() const { return *deps_.overview; }
    ProjectOrganizationModel& organization() const { return *deps_.organization; }
    VelmarTerminal::TerminalWorkspaceController& terminals() const { return *deps_.terminals; }
    VelmarQuestions::QuestionMailbox& questions() const { return *deps_.questions; }
    GitHistoryModel& gitHistory() { return gitHistory_; }
    ProjectNotesModel& notes() const { return *deps_.notes; }
    ProjectEditorModel& editor() const { return *deps_.editor; }
    EditorWebSurface* editorWebSurface() const { return deps_.editorWebSurface; }
    AppletWorkspaceModel& applets() const { return *deps_.applets; }
    AssistantWorkspaceModel& assistant() const { return *deps_.assistant; }
    // What the assistant model's refresh reads of this workspace.
    std::shared_ptr<const AssistantWorkspaceSource> assistantWorkspace() const;
    CommandPaletteModel& palette() const { return *deps_.palette; }
    TextHookWorkspaceModel& textHooks() { return *deps_.textHooks; }
    TextHookRouter& textHookRouter() { return *textHookRouter_; }
    VelmarNotifications::DesktopAgentNotifications& systemNotifications() const { return *deps_.systemNotifications; }
    WorkspacePersistence& persistence() const { return *deps_.persistence; }
    // The user defaults the workspace reads its settings from.
    VelmarPlatform::UserDefaults& preferences() { return *deps_.defaults; }
    // The main thread's executor, for the sheets that wait on services.
    VelmarPlatform::Executor& mainExecutor() const { return *deps_.main; }
    HotkeyStore* hotkeys() const { return deps_.hotkeys.get(); }
    const std::shared_ptr<VelmarRuntime::ProjectSessionManaging>& restorationSessions() const {
        return deps_.restorationSessions;
    }
    MCPSettingsModel* mcpSettings() const { return deps_.mcpSettings.get(); }
    NotificationKeyboardNavigation& notificationKeyboard() { return notificationKeyboard_; }
    WorkspaceFocus* focus() const { return deps_.focus.get(); }

    // ---- presentation ------------------------------------------------------------------
    bool notificationsPresented() const { return notificationsPresented_; }
    void setNotificationsPresented(bool shown);
    bool projectCreationPresented() const { return projectCreationPresented_; }
    void setProjectCreationPresented(bool shown);
    const std::optional<VelmarProject>& personaCreationProject() const { return personaCreationProject_; }
    void setPersonaCreationProject(std::optional<VelmarProject> project);
    const std::optional<VelmarProject>& agentCreationProject() const { return agentCreationProject_; }
    // Opening, switching or closing the sheet counts as navigation and
    // records (or drops) the launch context a start from it uses.
    void setAgentCreationProject(std::optional<VelmarProject> project);
    const std::optional<SessionLaunchContext>& agentCreationLaunch() const { return agentCreationLaunch_; }
    const std::optional<ConfiguredLaunchFocus>& configuredLaunchFocus() const { return configuredLaunchFocus_; }
    const std::optional<AgentRestartRequest>& restartingAgent() const { return restartingAgent_; }
    void setRestartingAgent(std::optional<AgentRestartRequest> request);
    const std::optional<PersonaDeletionRequest>& deletingPersona() const { return deletingPersona_; }
    void setDeletingPersona(std::optional<PersonaDeletionRequest> request);
    const std::optional<AssistantPresentationRequest>& assistantSwitch() const { return assistantSwitch_; }
    void setAssistantSwitch(std::optional<AssistantPresentationRequest> r) { assign(assistantSwitch_, std::move(r), "assistantSwitch"); }

    // ---- overview ------------------------------------------------------------------------------
    const std::string& projectQuery() const { return projectQuery_; }
    void setProjectQuery(std::string query);
    bool projectSearchFocused() const { return projectSearchFocused_; }
    void setProjectSearchFocused(bool focused) { assign(projectSearchFocused_, focused, "projectSearchFocused"); }
    const std::optional<OverviewSelection>& overviewSelection() const { return overviewSelection_; }
    // Every assignment clears the workspace jump; a change counts as navigation.
    void setOverviewSelection(std::optional<OverviewSelection> selection);
    std::optional<UUID> selectedOverviewProjectID() const;
    const std::optional<UUID>& overviewWorkspaceJump() const { return overviewWorkspaceJump_; }
    void setOverviewWorkspaceJump(std::optional<UUID> id);
    const std::optional<OverviewToolActivation>& overviewToolActivation() const { return overviewToolActivation_; }
    void setOverviewToolActivation(std::optional<OverviewToolActivation> activation) {
        assign(overviewToolActivation_, std::move(activation), "overviewToolActivation");
    }
    // Plain stores, reported by the overview view; not observed. Hashed: a
    // key in the overview looks up every target's frame.
    std::unordered_map<OverviewSelection, VelmarTerminal::PaneRect> overviewFrames;
    std::map<UUID, VelmarTerminal::PaneRect> overviewResourceViewports;
    bool overviewMenuPresented = false;

    // The project's live sessions in the organization's resource order.
    std::vector<AgentSession> overviewSessions(const VelmarProject& project) const;
    std::vector<OverviewResource> overviewResources(const VelmarProject& project) const;
    // The same in the same order, uncopied: a session or a persona each.
    void visitOverviewResources(const VelmarProject& project,
                                const std::function<void(const AgentSession*, const VelmarCore::Persona*)>& visit) const;
    // The projects the overview shows: organization order, visible
    // workspaces, every query token in name, abbreviation or folder.
    std::vector<VelmarProject> filteredProjects() const;
    // The same, uncopied: valid until the overview's projects change.
    std::vector<const VelmarProject*> filteredProjectPointers() const;
    std::vector<std::string> paletteContextIDs() const;
    // Every target of the overview in order: per shown project its header,
    // its resources and its seven tools.
    std::vector<OverviewSelection> overviewTargets() const;
    void activateOverview(const OverviewSelection& target, const VelmarOnboarding::OnboardingModel* setup);
    void openGit(const VelmarProject& project, bool select);
    bool acceptsTextHookNavigation(const WorkspaceNavigationStamp& stamp) const;
    // Comparison form of a search text: case and diacritics folded.
    static std::string foldForSearch(std::string_view text);

    // ---- navigation -----------------------------------------------------------------------------
    std::uint64_t workspaceNavigationRevision() const { return workspaceNavigationRevision_; }
    void raiseNavigationRevision();
    WorkspaceNavigationStamp navigationStamp() const;

    // ---- views ---------------------------------------------------------------------------------------
    void openEditor(const VelmarProject& project, const std::optional<std::string>& path, bool select);
    void openNotes(const VelmarProject& project, bool select);
    void openProject(const VelmarProject& project);
    void openAssistant(const VelmarProject& project, const AgentSession& session, bool select);
    std::optional<VelmarProject> project(Tab tab) const;
    void projectBranchChanged(const VelmarProject& project);
    void activate(const VelmarNotifications::AgentToast& toast);
    // True when a sheet is attached to the window "main".
    bool workspaceSheetPresented() const;

    // ---- control plane ------------------------------------------------------------------------------
    // Builds the control stores and host once, wires its callbacks and the
    // settings hooks, and starts it. `canUse`: terms accepted, runtime
    // started, onboarding complete (main thread).
    void startControl(std::shared_ptr<VelmarOnboarding::OnboardingModel> setup, std::function<bool()> canUse);
    WorkspaceControlHost* controlHost() const { return controlHost_.get(); }
    // The one way to end a session for the host, the palette and the
    // termination dialog: a persona's session is terminated and kept, any
    // other closed and removed. `done` on the main thread.
    void endResourceSession(const UUID& projectID, const UUID& sessionID,
                            std::function<void(std::expected<void, VelmarControl::ControlFailure>)> done);
    // `done` once the start has returned, whatever its outcome.
    void startConfiguredAgent(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup,
                              const VelmarCore::AgentLaunchConfiguration& configuration, std::function<void()> done = {});
    // The host's start_agent effect: `done` with the new session or the
    // failure the host passes to the calling agent.
    void launchForControl(const VelmarProject& project, const std::optional<std::string>& harnessID,
                          const VelmarCore::AgentControlProvenance& provenance, const std::string& instructions,
                          const std::optional<std::string>& name, const VelmarOnboarding::OnboardingModel& setup,
                          std::function<void(std::expected<AgentSession, VelmarControl::ControlFailure>)> done);
    // The named workspace holding the project: "workspaceID" and "name".
    VelmarControl::JSONObject controlWorkspace(const UUID& projectID) const;

    // ---- quit ------------------------------------------------------------------------------------------------
    static constexpr double quitEffectWait = 30;
    static constexpr double quitEffectPoll = 0.1;
    // Flushes every model and the workspace file and stops the control
    // host; `done(true)` lets the application end, `done(false)` cancels
    // the quit with the failing view shown. Main thread.
    void flushBeforeQuit(std::function<void(bool)> done);

    // ---- notifications and questions ----------------------------------------------------------------------
    static constexpr double notificationOverviewWait = 12;
    static constexpr double notificationOverviewPoll = 0.05;
    // Brings the notified session to the front when it still runs; `done`
    // with whether it did. A stopped token makes it give up.
    void activateSystemNotification(const VelmarNotifications::AgentNotificationRoute& route,
                                    std::function<void(bool)> done = {}, std::stop_token cancelled = {});
    // Writes the answer of a question toast and dismisses it.
    void answer(const VelmarNotifications::AgentToast& toast, const VelmarQuestions::Answers& choices,
                std::function<void(bool)> done = {});
    void configureNotificationKeyboard();

    // ---- keys -----------------------------------------------------------------------------------------------------
    bool acceptsShortcut(WorkspaceShortcut shortcut, std::optional<WorkspaceWindow> window) const;
    bool handleContentKey(const WorkspaceKeyEvent& event);
    bool handleOverviewKey(const WorkspaceKeyEvent& event, const VelmarOnboarding::OnboardingModel* setup);
    void closeSelectedTab();
    void toggleFocusedPane();
    void startAgentInProject(const VelmarOnboarding::OnboardingModel& setup);
    const std::optional<FocusReturnContext>& focusReturnContext() const { return focusReturnContext_; }

    // ---- launches ---------------------------------------------------------------------------------------------------
    static constexpr double configuredFocusWait = 2;
    static constexpr double configuredFocusPoll = 0.02;
    void startAgent(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup);
    void startTerminal(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup, bool focus);
    // The agent-creation sheet has closed: a waiting focus is applied once
    // no sheet is attached (at most 2 s).
    void agentCreationDismissed();

    // ---- restart, personas, deletion ---------------------------------------------------------------------------
    void activatePersona(const VelmarCore::Persona& persona, const VelmarProject& project,
                         const VelmarOnboarding::OnboardingModel& setup, std::optional<bool> assistantMode);
    bool requestAgentRestart(const UUID& projectID, const UUID& sessionID);
    bool requestPersonaDeletion(const UUID& projectID, const UUID& personaID);
    void deletePersona(const PersonaDeletionRequest& request, std::function<void(ProjectOverviewModel::Result<>)> done);
    void deleteProject(const VelmarProject& project, std::function<void(ProjectOverviewModel::Result<>)> done);

    // ---- persistence ------------------------------------------------------------------------------------
    bool persistenceEnabled() const { return persistenceEnabled_; }
    bool persistenceLoaded() const { return persistenceLoaded_; }
    bool savePending() const { return persistenceTask_ != 0; }
    const std::optional<WorkspaceRestorationRequest>& pendingRestoration() const { return pendingRestoration_; }
    bool restorationInFlight() const { return restorationInFlight_; }
    bool workspaceWindowClosed() const { return workspaceWindowClosed_; }
    bool preparingToQuit() const { return preparingToQuit_; }
    const std::optional<SavedWorkspace>& savedBeforeWindowClosed() const { return savedBeforeWindowClosed_; }
    SavedWorkspace savedWorkspace() const;
    SavedWorkspace preservedWorkspace() const;
    void loadSavedWorkspace(std::optional<WorkspaceNavigationStamp> initialNavigation, std::function<void()> done = {});
    void restorePendingWorkspace(std::function<void()> done = {});
    void prepareForWindowClose();
    void windowReopened();
    void suspendPersistence();
    void resumePersistence();

    // ---- loops ---------------------------------------------------------------------------------------------
    void start();
    bool started() const { return started_; }
    const std::optional<std::set<UUID>>& lastNativeLiveSessionIDs() const { return lastNativeLiveSessionIDs_; }
    const std::optional<double>& lastSocketCleanup() const { return lastSocketCleanup_; }
    // The fields the change observation follows, by owner; kept beside
    // `savedWorkspace`, which reads them.
    static const std::set<std::string_view>& observedTerminalFields();

private:
    explicit WorkspaceModel(Dependencies dependencies);
    void wire();

    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    std::shared_ptr<WorkspaceModel> self() { return shared_from_this(); }

    void applyResourceOrder();
    void organizationChanged();
    bool isOverviewTarget(const OverviewSelection& selection) const;
    void setActiveByTab();

    void observeWorkspace();
    void workspaceChanged(const UUID& generation);
    void scheduleWorkspaceSave();

    SessionLaunchContext launchContext(const UUID& projectID, bool focus) const;
    void finishLaunch(const AgentSession& session, const UUID& projectID, const SessionLaunchContext& context,
                      bool configurationSheet);
    void configuredFocusStep(ConfiguredLaunchFocus focus, double deadline);
    void cancelQuit();
    void awaitQuitEffect(double deadline, std::function<void(bool)> done);
    void notificationStep(const VelmarNotifications::AgentNotificationRoute& route, WorkspaceNavigationStamp stamp,
                          double deadline, std::function<void(bool)> done, std::stop_token cancelled);
    bool activationCurrent(const WorkspaceNavigationStamp& stamp, const std::stop_token& cancelled) const;
    bool overviewMove(const WorkspaceKeyEvent& event, const VelmarOnboarding::OnboardingModel* setup);
    bool sheetAttached(std::optional<WorkspaceWindow> window) const;
    bool textEditingFocused(std::optional<WorkspaceWindow> window) const;

    void questionPass();
    void monitorPass();
    void cleanupStaleSocketsIfNeeded(std::function<void()> done);
    void monitorTabs();

    Dependencies deps_;
    GitHistoryModel gitHistory_;
    std::shared_ptr<TextHookRouter> textHookRouter_ = std::make_shared<TextHookRouter>();

    bool notificationsPresented_ = true;
    bool projectCreationPresented_ = false;
    std::optional<VelmarProject> personaCreationProject_;
    std::optional<VelmarProject> agentCreationProject_;
    std::optional<AgentRestartRequest> restartingAgent_;
    std::optional<PersonaDeletionRequest> deletingPersona_;
    std::optional<AssistantPresentationRequest> assistantSwitch_;
    VelmarPlatform::ExecutorHandle persistenceTask_ = 0;
    std::shared_ptr<std::stop_source> persistenceStop_;
    bool persistenceEnabled_ = false;
    bool persistenceLoaded_ = false;
    UUID persistenceObservation_ = UUID::random();
    std::vector<VelmarPlatform::Connection> observation_;
    std::optional<SavedWorkspace> savedBeforeWindowClosed_;
    bool workspaceWindowClosed_ = false;
    bool preparingToQuit_ = false;
    std::uint64_t workspaceNavigationRevision_ = 0;
    std::optional<WorkspaceRestorationRequest> pendingRestoration_;
    bool restorationInFlight_ = false;
    std::optional<double> lastSocketCleanup_;
    std::string projectQuery_;
    bool projectSearchFocused_ = false;
    std::optional<OverviewSelection> overviewSelection_;
    std::optional<UUID> overviewWorkspaceJump_;
    std::optional<OverviewToolActivation> overviewToolActivation_;
    bool started_ = false;
    bool archiveRestored_ = false;
    std::optional<std::set<UUID>> lastNativeLiveSessionIDs_;
    std::optional<FocusReturnContext> focusReturnContext_;
    std::optional<SessionLaunchContext> agentCreationLaunch_;
    std::optional<ConfiguredLaunchFocus> configuredLaunchFocus_;
    NotificationKeyboardNavigation notificationKeyboard_;
    std::shared_ptr<WorkspaceControlHost> controlHost_;
    std::shared_ptr<WorkspaceControlBridge> controlBridge_;
    std::shared_ptr<VelmarControl::ControlLedger> controlLedger_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
