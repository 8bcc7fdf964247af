#pragma once
// The main-thread face of the project store: the project list, the status
// and liveness of every session, the operations in flight, the overview's
// error key with its launch diagnostic, and each project's git summary. It
// starts agents and terminals, activates personas, restarts, ends and
// closes sessions and deletes personas and projects.
//
// Every store, git and diagnostic call runs in the background and comes
// back as a task on the main executor; what arrives is checked against the
// current list, the in-flight sets and the revision tokens before it is
// stored. Fields notify only when a write changes them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/LaunchDiagnostics.h"
#include "VelmarRuntime/ProjectGitStatus.h"
#include "Velmarix/Kit/ModelWork.h"

namespace Velmarix {

// What a launch takes from the onboarding model, read when it is asked for.
struct LaunchSetup {
    std::optional<std::string> runtime;  // the "tmux" detection's executable
    std::optional<std::string> shell;    // the chosen shell's executable
    std::map<std::string, std::string> executables;  // first usable detection per tool id
    std::optional<VelmarCore::LocalModelBinding> localModelBinding;

    static LaunchSetup from(const VelmarOnboarding::OnboardingModel& setup);
    std::optional<std::string> path(const std::string& toolID) const;
};

class ProjectOverviewModel : public std::enable_shared_from_this<ProjectOverviewModel> {
public:
    using UUID = VelmarCore::UUID;
    using VelmarProject = VelmarCore::VelmarProject;
    using AgentSession = VelmarCore::AgentSession;
    using Statuses = std::map<std::string, VelmarCore::AgentStatus>;
    using ProjectError = VelmarProjects::ProjectError;
    template <typename T = void>
    using Result = VelmarProjects::ProjectResult<T>;
    using SessionDone = std::function<void(std::optional<AgentSession>)>;

    static constexpr double gitRefreshInterval = 10;
    // An agent whose program ends this soon after its start failed to start;
    // its pane is looked at this often meanwhile.
    static constexpr double startWatchDuration = 5;
    static constexpr double startWatchInterval = 0.5;

    // The git reader and diagnostics collector are replaceable for tests of
    // their timing; absent ones are the real services.
    struct Dependencies {
        std::shared_ptr<VelmarProjects::ProjectStore> store;
        VelmarNotifications::AgentToastCenter* toasts = nullptr;
        VelmarPlatform::Executor* main = nullptr;
        BackgroundRunner background;
        std::function<std::optional<VelmarRuntime::ProjectGitStatus>(const std::string&, std::stop_token)> gitStatus;
        std::function<VelmarRuntime::LaunchDiagnostic(const std::string& operation, const std::string& errorCode,
                                                      const VelmarProject&, const std::optional<std::string>& runtime,
                                                      const std::optional<std::string>& shell,
                                                      const std::optional<std::string>& harness,
                                                      const std::string& harnessID,
                                                      const std::optional<VelmarCore::LocalModelBinding>&)>
            collectDiagnostic;
    };

    static std::shared_ptr<ProjectOverviewModel> make(Dependencies dependencies);
    ProjectOverviewModel(const ProjectOverviewModel&) = delete;
    ProjectOverviewModel& operator=(const ProjectOverviewModel&) = delete;

    // Named after the observed field that changed.
    VelmarPlatform::Signal<std::string_view> changed;
    // While `changed` is delivered: the one project whose part of the field
    // changed, so that views of other projects can skip it; none when the
    // change may concern any project.
    const std::optional<UUID>& changedProject() const { return changedProject_; }
    // After `projects` changed; set by the workspace model.
    std::function<void()> onProjectsChanged;
    // While it answers true a status pass ends before its next batch, so a
    // refresh reads no statuses; set by the workspace model, true while a
    // quit is prepared: what the reads would resolve no one would see, and
    // each batch would hold up the quit's own steps on the main thread.
    std::function<bool()> holdsStatuses;

    VelmarProjects::ProjectStore& store() const { return *deps_.store; }
    VelmarNotifications::AgentToastCenter& toasts() const { return *deps_.toasts; }
    const std::vector<VelmarProject>& projects() const { return projects_; }
    const std::map<UUID, Statuses>& statuses() const { return statuses_; }
    const std::map<UUID, std::set<std::string>>& active() const { return active_; }
    const std::set<UUID>& unavailable() const { return unavailable_; }
    const std::set<UUID>& starting() const { return starting_; }
    const std::set<UUID>& activatingPersonas() const { return activatingPersonas_; }
    const std::set<UUID>& deletingPersonas() const { return deletingPersonas_; }
    const std::set<UUID>& restarting() const { return restarting_; }
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    // Any key, even the same again, drops the pending launch diagnostic and
    // the detail of the last error.
    void setErrorKey(std::optional<std::string> key);
    // What the alert shows below the key's text: the file a load failed on
    // with its reason, or the last lines of an agent that ended at once.
    const std::optional<std::string>& errorDetail() const { return errorDetail_; }
    const std::optional<VelmarRuntime::LaunchDiagnostic>& diagnostic() const { return diagnostic_; }
    bool diagnosticPending() const { return diagnosticPending_; }
    bool diagnosticsPresented() const { return diagnosticsPresented_; }
    void setDiagnosticsPresented(bool shown);
    bool loaded() const { return loaded_; }
    const std::set<UUID>& deleting() const { return deleting_; }
    const std::map<UUID, VelmarRuntime::ProjectGitStatus>& gitStatuses() const { return gitStatuses_; }
    bool gitRefreshRunning() const { return gitRefresh_ != nullptr; }
    double lastGitRefresh() const { return lastGitRefresh_; }
    const VelmarProject* project(const UUID& id) const;
    // A restoration's answer: these projects' live sessions, as asked just now.
    void replaceActive(const std::map<UUID, std::set<std::string>>& live);

    // ---- the list, statuses and git -------------------------------------
    // Projects at most in one job of the status pass.
    static constexpr std::size_t statusBatch = 64;
    // Dropped, not queued, while another refresh runs.
    void refresh(std::function<void()> done = {});
    void controlProjects(std::function<void(Result<std::vector<VelmarProject>>)> done);
    void deleteProject(const VelmarProject& project, std::function<void(Result<>)> done = {});
    void refreshGitIfNeeded();
    void refreshGit(const VelmarProject& project, std::function<void()> done = {});
    // A list a sheet read back from the store after its change.
    void replaceProjects(std::vector<VelmarProject> projects) { setProjects(std::move(projects)); }
    // After a project was created: the new list, and its git summary at once.
    void projectCreated(std::vector<VelmarProject> projects);

    // ---- starts ---------------------------------------------------------------
    void start(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup,
               const std::optional<VelmarCore::AgentLaunchConfiguration>& configuration, SessionDone done,
               const std::optional<VelmarCore::AgentControlProvenance>& controlProvenance = std::nullopt,
               const std::optional<std::string>& initialTaskInstructions = std::nullopt,
               const std::optional<std::string>& agentName = std::nullopt,
               VelmarProjects::ProjectStore::SessionReserved onSessionReserved = nullptr);
    void startTerminal(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup, SessionDone done);
    static std::string missingLaunchComponent(const LaunchSetup& setup, const std::optional<std::string>& harnessID);

    // ---- lifecycle ----------------------------------------------------------------
    void activate(const VelmarCore::Persona& persona, const VelmarProject& project,
                  const VelmarOnboarding::OnboardingModel& setup, std::optional<bool> assistant,
                  std::function<void(std::optional<VelmarProjects::PersonaActivationResult>)> done);
    void restart(const VelmarProject& project, const AgentSession& session,
                 const VelmarOnboarding::OnboardingModel& setup, std::optional<bool> assistant,
                 std::function<void(Result<>)> done);
    void terminate(const UUID& projectID, const UUID& sessionID, std::function<void(Result<>)> done);
    void closeAgentSession(const UUID& projectID, const UUID& sessionID, std::function<void(Result<>)> done);
    void deletePersona(const UUID& projectID, const UUID& personaID, std::function<void(Result<>)> done);

    // The store's failure as the overview's key: `fallback` for anything
    // outside the launch families; only launch failures when `launchOnly`.
    static std::string launchErrorKey(const ProjectError& error, std::string_view fallback, bool launchOnly = false);
    static std::string activationErrorKey(const ProjectError& error);

private:
    struct GitTask;

    explicit ProjectOverviewModel(Dependencies dependencies);

    template <typename T>
    void assign(T& field, T value, std::string_view name);
    template <typename Result, typename Work, typename Apply>
    void wait(Work work, Apply apply);
    // The same on a runner of its own: the reads of a pass over every
    // project, one after another.
    template <typename Result, typename Work, typename Apply>
    void waitOn(const BackgroundRunner& runner, Work work, Apply apply);

    void setProjects(std::vector<VelmarProject> projects);
    void reportLoadFailure(const ProjectError& error);
    void refreshNext(std::vector<VelmarProject> list, std::size_t index, std::function<void()> done);
    bool statusesHeld() const { return holdsStatuses && holdsStatuses(); }
    void applyStatuses(const UUID& id, const Result<Statuses>& read);
    void gitNext(std::shared_ptr<GitTask> task, std::size_t index);
    void storeGit(const UUID& id, const std::optional<VelmarRuntime::ProjectGitStatus>& status);
    void insertActive(const UUID& projectID, const std::string& tmuxName);
    void dropFromLiveView(const UUID& projectID, const AgentSession& session);
    void dismissToasts(const UUID& sessionID);
    // `changed` for a field of one project only.
    void emitFor(const UUID& projectID, std::string_view name);
    bool insertInto(std::set<UUID>& set, const UUID& id, std::string_view name);
    void eraseFrom(std::set<UUID>& set, const UUID& id, std::string_view name);
    void collectDiagnostic(const VelmarProject& project, const LaunchSetup& setup, const std::string& harnessID,
                           const std::optional<VelmarCore::LocalModelBinding>& localModel, const std::string& operation,
                           std::optional<std::string> lastLines = std::nullopt);
    // A started agent or persona session in its first seconds: an end then
    // is a failed start.
    struct StartWatch {
        UUID projectID;
        AgentSession session;
        LaunchSetup setup;
        std::string harnessID;
        std::optional<VelmarCore::LocalModelBinding> localModel;
        std::string operation = "agent-start";  // the diagnostic's label
        double elapsed = 0;
    };
    void watchStart(StartWatch watch);
    void reportEndedStart(const StartWatch& watch, std::string lastLines);
    void finishStart(const UUID& projectID, Result<AgentSession> started, const VelmarProject& project,
                     const LaunchSetup& setup, const std::string& harnessID,
                     const std::optional<VelmarCore::LocalModelBinding>& localModel, bool terminal, SessionDone done);

    Dependencies deps_;

    std::vector<VelmarProject> projects_;
    // Each project's place in `projects_`.
    std::map<UUID, std::size_t> index_;
    // One thread at a time for the status pass and one for the git pass, in
    // place of a thread per project.
    BackgroundRunner statusReads_;
    BackgroundRunner gitReads_;
    std::map<UUID, Statuses> statuses_;
    std::map<UUID, std::set<std::string>> active_;
    std::set<UUID> unavailable_;
    std::set<UUID> starting_;
    std::set<UUID> activatingPersonas_;
    std::set<UUID> deletingPersonas_;
    std::set<UUID> restarting_;
    std::optional<std::string> errorKey_;
    std::optional<std::string> errorDetail_;
    // The load failure reported last; the monitor's refreshes meeting it
    // again stay quiet until the list loads or the failure changes.
    std::optional<std::string> reportedLoadFailure_;
    UUID diagnosticRevision_ = UUID::random();
    std::optional<VelmarRuntime::LaunchDiagnostic> diagnostic_;
    bool diagnosticPending_ = false;
    bool diagnosticsPresented_ = false;
    bool loaded_ = false;
    std::set<UUID> deleting_;
    std::map<UUID, VelmarRuntime::ProjectGitStatus> gitStatuses_;
    std::optional<UUID> changedProject_;
    std::shared_ptr<GitTask> gitRefresh_;
    UUID gitRefreshRevision_ = UUID::random();
    double lastGitRefresh_ = -1e18;  // the distant past
    bool refreshing_ = false;
};

}  // namespace Velmarix
