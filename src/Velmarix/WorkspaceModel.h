/*
 * Gathers the models of one main window behind a single shared object and announces changes to its
 * own fields by name. A caller fills Dependencies, passes it to make(), and reaches the parts
 * through reference accessors. Most simple setters go through assign(), which stores a new value
 * and then emits the field's name on changed, so a listener reads the current state back through
 * the getters. Saving, restoring and the two loops keep their progress in private flags, optionals
 * and task handles, which const getters expose for reading.
 */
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarNotifications/AgentToast.h"
#include "VelmarNotifications/MacAgentNotifications.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarQuestions/QuestionMailbox.h"
#include "VelmarTerminal/PaneGeometry.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/AppletWorkspaceModel.h"
#include "Velmarix/AssistantWorkspaceModel.h"
#include "Velmarix/CommandPaletteModel.h"
#include "Velmarix/GitHistoryModel.h"
#include "Velmarix/ModelWork.h"
#include "Velmarix/OverviewResource.h"
#include "Velmarix/OverviewSelection.h"
#include "Velmarix/ProjectEditorModel.h"
#include "Velmarix/ProjectNotesModel.h"
#include "Velmarix/ProjectOrganizationModel.h"
#include "Velmarix/ProjectOverviewModel.h"
#include "Velmarix/SavedWorkspace.h"
#include "Velmarix/TextHookRouter.h"
#include "Velmarix/WorkspacePersistence.h"
#include "Velmarix/WorkspaceRequests.h"

namespace Velmarix {

// Forward declarations are enough here, because this header merely holds these two through
// shared_ptr. Code that dereferences them needs their full headers.
class HotkeyStore;
class MCPSettingsModel;

// Instances must be owned by a shared_ptr: self() relies on shared_from_this(), which throws
// std::bad_weak_ptr when no shared_ptr owns the object.
class WorkspaceModel : public std::enable_shared_from_this<WorkspaceModel> {
public:
    using UUID = VelmarCore::UUID;
    using VelmarProject = VelmarCore::VelmarProject;
    using AgentSession = VelmarCore::AgentSession;
    using Tab = VelmarTerminal::TerminalWorkspaceTab;

    static constexpr double questionInterval = 0.25;
    // At their nominal pace the question loop runs twelve times for each pass of this one (3 /
    // 0.25), so costly work belongs in the slower loop.
    static constexpr double monitorInterval = 3;
    static constexpr double saveDelay = 0.3;
    static constexpr double socketCleanupInterval = 60;

    // Taken by value, so the model shares ownership of whatever the shared_ptr members point to.
    // The accessors dereference these pointers without a test, so a member behind an accessor has
    // to be set by the time that accessor is used.
    struct Dependencies {
        // A plain pointer, unlike the members below: the model does not own the executor, which
        // therefore has to outlive it and the tasks it has queued there.
        VelmarPlatform::Executor* main = nullptr;
        BackgroundRunner background;
        std::shared_ptr<WorkspacePersistence> persistence;  // default: the default file
        std::shared_ptr<ProjectOverviewModel> overview;
        std::shared_ptr<ProjectOrganizationModel> organization;
        std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
        // Asked for live sessions and stale-socket cleanup.
        std::shared_ptr<VelmarRuntime::ProjectSessionManaging> restorationSessions;
        std::shared_ptr<VelmarQuestions::QuestionMailbox> questions;  // default: the default mailbox
        std::shared_ptr<VelmarNotifications::MacAgentNotifications> systemNotifications;
        std::shared_ptr<ProjectNotesModel> notes;
        std::shared_ptr<ProjectEditorModel> editor;
        std::shared_ptr<AppletWorkspaceModel> applets;
        std::shared_ptr<AssistantWorkspaceModel> assistant;
        std::shared_ptr<CommandPaletteModel> palette;
        std::shared_ptr<HotkeyStore> hotkeys;
        std::shared_ptr<MCPSettingsModel> mcpSettings;
        std::optional<VelmarPlatform::UserDefaults> defaults;  // default: the standard defaults
        std::optional<std::filesystem::path> toastArchive;     // default: "notifications.json"
        // Whether the window "main" has a sheet attached.
        std::function<bool()> sheetPresented;
    };

    // The constructor is private, so outside code obtains a model here, already inside the
    // shared_ptr that self() depends on.
    static std::shared_ptr<WorkspaceModel> make(Dependencies dependencies);
    // Deleting the copies also suppresses the implicit moves. The object thus keeps its address,
    // which references handed out by gitHistory(), textHooks() and textHookRouter() rely on.
    WorkspaceModel(const WorkspaceModel&) = delete;
    WorkspaceModel& operator=(const WorkspaceModel&) = delete;

    // Named after the observed field that changed.
    VelmarPlatform::Signal<std::string_view> changed;

    // ---- the models held ----------------------------------------------------------
    ProjectOverviewModel& overview() const { return *deps_.overview; }
    // Const accessors can return a mutable reference because constness does not pass through a
    // shared_ptr. The git history and text hook accessors are non-const because those objects are
    // direct members.
    ProjectOrganizationModel& organization() const { return *deps_.organization; }
    VelmarTerminal::TerminalWorkspaceController& terminals() const { return *deps_.terminals; }
    VelmarQuestions::QuestionMailbox& questions() const { return *deps_.questions; }
    GitHistoryModel& gitHistory() { return gitHistory_; }
    ProjectNotesModel& notes() const { return *deps_.notes; }
    ProjectEditorModel& editor() const { return *deps_.editor; }
    AppletWorkspaceModel& applets() const { return *deps_.applets; }
    AssistantWorkspaceModel& assistant() const { return *deps_.assistant; }
    CommandPaletteModel& palette() const { return *deps_.palette; }
    TextHookWorkspaceModel& textHooks() { return textHooks_; }
    TextHookRouter& textHookRouter() { return textHookRouter_; }
    VelmarNotifications::MacAgentNotifications& systemNotifications() const { return *deps_.systemNotifications; }
    WorkspacePersistence& persistence() const { return *deps_.persistence; }

    // ---- presentation ------------------------------------------------------------------
    bool notificationsPresented() const { return notificationsPresented_; }
    void setNotificationsPresented(bool shown);
    bool projectCreationPresented() const { return projectCreationPresented_; }
    void setProjectCreationPresented(bool shown) { assign(projectCreationPresented_, shown, "projectCreationPresented"); }
    const std::optional<VelmarProject>& personaCreationProject() const { return personaCreationProject_; }
    // The project is stored by value, so a later change to the same project elsewhere does not
    // reach this field. Passing nullopt clears it.
    void setPersonaCreationProject(std::optional<VelmarProject> p) { assign(personaCreationProject_, std::move(p), "personaCreationProject"); }
    const std::optional<VelmarProject>& agentCreationProject() const { return agentCreationProject_; }
    void setAgentCreationProject(std::optional<VelmarProject> p) { assign(agentCreationProject_, std::move(p), "agentCreationProject"); }
    const std::optional<AgentRestartRequest>& restartingAgent() const { return restartingAgent_; }
    // Giving a request equal to the stored one emits nothing, because assign() compares first. To
    // announce the same request again, clear the field in between.
    void setRestartingAgent(std::optional<AgentRestartRequest> r) { assign(restartingAgent_, std::move(r), "restartingAgent"); }
    const std::optional<PersonaDeletionRequest>& deletingPersona() const { return deletingPersona_; }
    void setDeletingPersona(std::optional<PersonaDeletionRequest> r) { assign(deletingPersona_, std::move(r), "deletingPersona"); }
    const std::optional<AssistantPresentationRequest>& assistantSwitch() const { return assistantSwitch_; }
    void setAssistantSwitch(std::optional<AssistantPresentationRequest> r) { assign(assistantSwitch_, std::move(r), "assistantSwitch"); }

    // ---- overview ------------------------------------------------------------------------------
    const std::string& projectQuery() const { return projectQuery_; }
    void setProjectQuery(std::string query) { assign(projectQuery_, std::move(query), "projectQuery"); }
    bool projectSearchFocused() const { return projectSearchFocused_; }
    void setProjectSearchFocused(bool focused) { assign(projectSearchFocused_, focused, "projectSearchFocused"); }
    const std::optional<OverviewSelection>& overviewSelection() const { return overviewSelection_; }
    // OverviewSelection is compared with == here and ordered as the key of overviewFrames. A
    // member added to that type has to take part in both comparisons, or two different selections
    // could count as one.
    void setOverviewSelection(std::optional<OverviewSelection> s) { assign(overviewSelection_, std::move(s), "overviewSelection"); }
    std::optional<UUID> selectedOverviewProjectID() const;
    const std::optional<UUID>& overviewWorkspaceJump() const { return overviewWorkspaceJump_; }
    // A jump has to be cleared before it can be repeated. With workspace A still stored, setting A
    // again returns early in assign() and listeners hear nothing; setting nullopt and then A emits
    // twice.
    void setOverviewWorkspaceJump(std::optional<UUID> id) { assign(overviewWorkspaceJump_, std::move(id), "overviewWorkspaceJump"); }
    const std::optional<OverviewToolActivation>& overviewToolActivation() const { return overviewToolActivation_; }
    // Plain stores, reported by the overview view; not observed.
    std::map<OverviewSelection, VelmarTerminal::PaneRect> overviewFrames;
    // Look entries up with find() when just reading: operator[] on either map inserts a default
    // rectangle for a missing key.
    std::map<UUID, VelmarTerminal::PaneRect> overviewResourceViewports;
    bool overviewMenuPresented = false;

    // The project's live sessions in the organization's resource order.
    std::vector<AgentSession> overviewSessions(const VelmarProject& project) const;
    std::vector<OverviewResource> overviewResources(const VelmarProject& project) const;
    // The projects the overview shows: organization order, visible
    // workspaces, every query token in name, abbreviation or folder.
    std::vector<VelmarProject> filteredProjects() const;
    std::vector<std::string> paletteContextIDs() const;
    // Comparison form of a search text: case and diacritics folded.
    static std::string foldForSearch(std::string_view text);

    // ---- navigation -----------------------------------------------------------------------------
    std::uint64_t workspaceNavigationRevision() const { return workspaceNavigationRevision_; }
    void raiseNavigationRevision();
    // Take the stamp before the wait begins, not in its callback. A stamp taken on return would
    // describe the state after the user had moved on, and so could not show that the result came
    // too late.
    WorkspaceNavigationStamp navigationStamp() const;

    // ---- views ---------------------------------------------------------------------------------------
    void openEditor(const VelmarProject& project, const std::optional<std::string>& path, bool select);
    void openNotes(const VelmarProject& project, bool select);
    void openProject(const VelmarProject& project);
    void openAssistant(const VelmarProject& project, const AgentSession& session, bool select);
    // Returns a copy, or an empty optional, so a caller that keeps the result across a wait holds
    // an old state and should ask again.
    std::optional<VelmarProject> project(Tab tab) const;
    void projectBranchChanged(const VelmarProject& project);
    void activate(const VelmarNotifications::AgentToast& toast);

    // ---- persistence ------------------------------------------------------------------------------------
    bool persistenceEnabled() const { return persistenceEnabled_; }
    bool persistenceLoaded() const { return persistenceLoaded_; }
    // Zero stands for no task. The handle therefore has to go back to 0 once a save has run or
    // been cancelled, or this would keep reporting one as pending.
    bool savePending() const { return persistenceTask_ != 0; }
    const std::optional<WorkspaceRestorationRequest>& pendingRestoration() const { return pendingRestoration_; }
    bool restorationInFlight() const { return restorationInFlight_; }
    bool workspaceWindowClosed() const { return workspaceWindowClosed_; }
    bool preparingToQuit() const { return preparingToQuit_; }
    const std::optional<SavedWorkspace>& savedBeforeWindowClosed() const { return savedBeforeWindowClosed_; }
    // A terminal field newly read here also belongs in observedTerminalFields(). Otherwise a
    // change to that field alone would go unnoticed by the observation.
    SavedWorkspace savedWorkspace() const;
    SavedWorkspace preservedWorkspace() const;
    // The default done is an empty std::function, and calling one throws std::bad_function_call,
    // so it has to be tested before use.
    void loadSavedWorkspace(std::optional<WorkspaceNavigationStamp> initialNavigation, std::function<void()> done = {});
    void restorePendingWorkspace(std::function<void()> done = {});
    void prepareForWindowClose();
    void windowReopened();
    void suspendPersistence();
    void resumePersistence();

    // ---- loops ---------------------------------------------------------------------------------------------
    void start();
    bool started() const { return started_; }
    // An empty optional means nothing has been recorded yet, while an empty set is a recorded
    // result with no sessions. The return is a reference to the live field; copy it to compare
    // with a later value.
    const std::optional<std::set<UUID>>& lastNativeLiveSessionIDs() const { return lastNativeLiveSessionIDs_; }
    const std::optional<double>& lastSocketCleanup() const { return lastSocketCleanup_; }
    // The fields the change observation follows, by owner; kept beside
    // `savedWorkspace`, which reads them.
    static const std::set<std::string_view>& observedTerminalFields();

private:
    // std::make_shared cannot reach a private constructor, so make() has to create the object from
    // within the class.
    explicit WorkspaceModel(Dependencies dependencies);
    // Separate from the constructor, where self() would still throw because no shared_ptr owns the
    // object yet.
    void wire();

    // T is deduced from both field and value, so their types must match exactly. Passing a bare
    // std::nullopt for an optional field does not compile; the setters avoid this by taking the
    // full optional type as their parameter.
    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        // Stops needless signals, and also ends a loop in which a listener writes the same value
        // back.
        if (field == value) return;
        // Stored before the signal, so a listener that calls the getter sees the new value.
        field = std::move(value);
        // Kept as the last step, since a listener may call another setter or this one again from
        // inside emit. The names passed by the setters are string literals, so the view stays
        // valid even if a listener keeps it.
        changed.emit(name);
    }
    // Returns an owning pointer. Turn it into a weak_ptr before capturing it in a stored callback;
    // a strong capture held by the model's own members would form a cycle and keep the model from
    // being destroyed.
    std::shared_ptr<WorkspaceModel> self() { return shared_from_this(); }

    void applyResourceOrder();
    void organizationChanged();
    bool isOverviewTarget(const OverviewSelection& selection) const;
    void setActiveByTab();

    void observeWorkspace();
    void workspaceChanged(const UUID& generation);
    void scheduleWorkspaceSave();

    void questionPass();
    void monitorPass();
    void cleanupStaleSocketsIfNeeded(std::function<void()> done);
    void monitorTabs();

    // Declared first, so it is initialized before the models below and destroyed after them. Keep
    // this order: anything they take from the dependencies is then there for their whole life.
    Dependencies deps_;
    GitHistoryModel gitHistory_;
    TextHookWorkspaceModel textHooks_;
    TextHookRouter textHookRouter_;

    bool notificationsPresented_ = true;
    bool projectCreationPresented_ = false;
    std::optional<VelmarProject> personaCreationProject_;
    std::optional<VelmarProject> agentCreationProject_;
    std::optional<AgentRestartRequest> restartingAgent_;
    std::optional<PersonaDeletionRequest> deletingPersona_;
    std::optional<AssistantPresentationRequest> assistantSwitch_;
    VelmarPlatform::ExecutorHandle persistenceTask_ = 0;
    // Null at first, so test it before use. A stop request is cooperative: it does not interrupt a
    // running step and is noticed where the work checks its token.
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
    // Declared last and therefore destroyed first, while the models and fields above still exist.
    // A member added below it would already be gone when these connections are released.
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
