/*
 * Holds the overview's picture of the projects, with their live sessions, statuses and git states,
 * and runs starts, restarts, closings and deletions against the store. Store, tmux and git work is
 * handed to a runner, and its result is applied on the main executor, where the fields change and
 * `changed` names what moved. Sets such as starting_ and deleting_ mark work under way and turn a
 * second request away. Since projects may change during a read, results are checked against the
 * current list or a revision where they could be out of date.
 */
#include "Velmarix/Overview/ProjectOverviewModel.h"

#include <algorithm>
#include <utility>
#include <stop_token>

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarProjects::ProjectError;

// ---- setup -------------------------------------------------------------------

LaunchSetup LaunchSetup::from(const VelmarOnboarding::OnboardingModel& setup) {
    LaunchSetup s;
    // Tool identifiers met so far, with or without an executable.
    std::set<std::string> seen;
    for (const auto& d : setup.detections.get()) {
        // Only the first detection of a tool counts, usable or not.
        if (!seen.insert(d.tool.id).second) continue;
        // A first detection without an executable leaves no entry, so path() gives none for that
        // tool even when a later detection of it has one.
        if (d.executableURL) s.executables[d.tool.id] = d.executableURL->string();
    }
    // Looked up after the loop, which fills the map path() searches.
    s.runtime = s.path("tmux");
    if (const auto& shell = setup.shellSelection.get()) s.shell = shell->executablePath;
    s.localModelBinding = setup.localModelBinding();
    return s;
}

std::optional<std::string> LaunchSetup::path(const std::string& toolID) const {
    auto it = executables.find(toolID);
    return it == executables.end() ? std::nullopt : std::optional(it->second);
}

// ---- state ---------------------------------------------------------------------

std::shared_ptr<ProjectOverviewModel> ProjectOverviewModel::make(Dependencies dependencies) {
    // The model has to be owned by a shared_ptr from the start: the waits below pass on
    // weak_from_this(), which is empty without an owner.
    return std::shared_ptr<ProjectOverviewModel>(new ProjectOverviewModel(std::move(dependencies)));
}

ProjectOverviewModel::ProjectOverviewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Without a given runner, statuses and git states are read on a worker each, so a slow git
    // read does not hold up the tmux reads. A given runner serves both.
    statusReads_ = deps_.background ? deps_.background : oneWorkerThread();
    gitReads_ = deps_.background ? deps_.background : oneWorkerThread();
    if (!deps_.gitStatus) {
        // The one reader is shared by the calls. The function object owns it, so a copy held by a
        // running read keeps it alive even when the model is gone.
        auto reader = std::make_shared<VelmarRuntime::ProjectGitReader>();
        deps_.gitStatus = [reader](const std::string& path, std::stop_token stop) { return reader->status(path, stop); };
    }
    if (!deps_.collectDiagnostic) {
        // Shared and kept alive in the same way as the git reader.
        auto diagnostics = std::make_shared<VelmarRuntime::LaunchDiagnostics>();
        deps_.collectDiagnostic = [diagnostics](const std::string& operation, const std::string& code,
                                                const VelmarProject& project, const std::optional<std::string>& runtime,
                                                const std::optional<std::string>& shell,
                                                const std::optional<std::string>& harness, const std::string& harnessID,
                                                const std::optional<VelmarCore::LocalModelBinding>& local) {
            return diagnostics->collect(operation, code, project, runtime, shell, harness, harnessID, local);
        };
    }
}

// Sets a field and announces it by name, but only when the value differs. The field is written
// before the signal goes out, so a listener reads the new value.
template <typename T>
void ProjectOverviewModel::assign(T& field, T value, std::string_view name) {
    if (field == value) return;
    field = std::move(value);
    changed.emit(name);
}

// Hands `work` to the background runner and `apply` to the main executor. The model goes along as
// a weak pointer, so waiting work does not keep it alive. `work` may run on another thread and
// must not touch the model's fields, which is why the callers copy the store pointer and the
// identifiers into it.
template <typename Result, typename Work, typename Apply>
void ProjectOverviewModel::wait(Work work, Apply apply) {
    awaitOnMain<ProjectOverviewModel, Result>(deps_.background, *deps_.main, weak_from_this(), std::move(work),
                                              std::move(apply));
}

// The same on a runner of the caller's choice. The status pass and the git pass come through here
// with their own runners.
template <typename Result, typename Work, typename Apply>
void ProjectOverviewModel::waitOn(const BackgroundRunner& runner, Work work, Apply apply) {
    awaitOnMain<ProjectOverviewModel, Result>(runner, *deps_.main, weak_from_this(), std::move(work), std::move(apply));
}

// The pointer leads into projects_ and holds only until the next setProjects. Code that goes on to
// emit, reload or wait copies what it needs first. An unknown identifier gives null.
const VelmarProject* ProjectOverviewModel::project(const UUID& id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &projects_[it->second];
}

// Takes over the given sets of live session names. A project that `live` does not mention keeps
// the set it has.
void ProjectOverviewModel::replaceActive(const std::map<UUID, std::set<std::string>>& live) {
    // Named per project, so that the cards of the others stay as they are.
    for (const auto& [id, names] : live) {
        auto it = active_.find(id);
        if (it != active_.end() && it->second == names) continue;
        active_[id] = names;
        emitFor(id, "active");
    }
}

void ProjectOverviewModel::setProjects(std::vector<VelmarProject> projects) {
    // An equal list raises no signal and does not call onProjectsChanged.
    if (projects == projects_) return;
    projects_ = std::move(projects);
    // The positions in index_ belong to the old list, so the index is rebuilt before anyone is
    // told. A listener that calls project() would otherwise reach the wrong entry.
    index_.clear();
    // The first of a repeated identifier, as a scan of the list finds it.
    for (std::size_t i = 0; i < projects_.size(); ++i) index_.emplace(projects_[i].id(), i);
    changed.emit("projects");
    if (onProjectsChanged) onProjectsChanged();
}

// A key that is set begins a new error and wipes the detail and the diagnostic of the last one. A
// detail for the new error therefore has to be assigned after this call, as reportLoadFailure
// does. Passing none clears the key and leaves the rest.
void ProjectOverviewModel::setErrorKey(std::optional<std::string> key) {
    const bool set = key.has_value();
    assign(errorKey_, std::move(key), "errorKey");
    if (!set) return;
    assign(errorDetail_, std::optional<std::string>(), "errorDetail");
    assign(diagnostic_, std::optional<VelmarRuntime::LaunchDiagnostic>(), "diagnostic");
    assign(diagnosticPending_, false, "diagnosticPending");
    // A diagnostic still being collected for the previous error no longer matches this revision
    // and is dropped when it arrives. The revision changes even when the same key is set again.
    diagnosticRevision_ = UUID::random();
}

void ProjectOverviewModel::setDiagnosticsPresented(bool shown) { assign(diagnosticsPresented_, shown, "diagnosticsPresented"); }

// Emits a field's name while changedProject_ tells which project it concerns. The previous value
// is put back at the end, so when a listener of project A's signal causes one for project B, A is
// named again for the listeners still to come.
void ProjectOverviewModel::emitFor(const UUID& projectID, std::string_view name) {
    // A listener may change another field while this one is delivered.
    auto outer = std::exchange(changedProject_, projectID);
    changed.emit(name);
    changedProject_ = std::move(outer);
}

// Returns true when the identifier is new. deleteProject, restart and others use that as a lock,
// where false means the same work is already under way. The set is recognized by its address, so
// the member itself has to be passed and not a copy.
bool ProjectOverviewModel::insertInto(std::set<UUID>& set, const UUID& id, std::string_view name) {
    if (!set.insert(id).second) return false;
    // These sets hold projects; the others hold personas and sessions.
    if (&set == &unavailable_ || &set == &starting_ || &set == &deleting_) emitFor(id, name);
    else changed.emit(name);
    return true;
}

// Erasing an identifier that is not in the set raises nothing.
void ProjectOverviewModel::eraseFrom(std::set<UUID>& set, const UUID& id, std::string_view name) {
    if (!set.erase(id)) return;
    if (&set == &unavailable_ || &set == &starting_ || &set == &deleting_) emitFor(id, name);
    else changed.emit(name);
}

// Shows a session that has just started as live without waiting for the next status read. A name
// already listed raises nothing, and a project without a set gets one.
void ProjectOverviewModel::insertActive(const UUID& projectID, const std::string& tmuxName) {
    auto names = active_.contains(projectID) ? active_[projectID] : std::set<std::string>{};
    if (active_.contains(projectID) && names.contains(tmuxName)) return;
    names.insert(tmuxName);
    active_[projectID] = std::move(names);
    emitFor(projectID, "active");
}

void ProjectOverviewModel::dropFromLiveView(const UUID& projectID, const AgentSession& session) {
    // The two maps are checked apart, since a session can be in one and not in the other:
    // insertActive, for one, fills only active_.
    if (auto it = active_.find(projectID); it != active_.end() && it->second.erase(session.tmuxName()))
        emitFor(projectID, "active");
    if (auto it = statuses_.find(projectID); it != statuses_.end() && it->second.erase(session.tmuxName()))
        emitFor(projectID, "statuses");
}

void ProjectOverviewModel::dismissToasts(const UUID& sessionID) {
    // The identifiers are gathered first, so that no toast is dismissed during the walk over the
    // list.
    std::vector<UUID> ids;
    for (const auto& toast : deps_.toasts->all())
        if (toast.session.id() == sessionID) ids.push_back(toast.id);
    for (const auto& id : ids) deps_.toasts->dismiss(id, false);
}

// ---- refresh ---------------------------------------------------------------------

void ProjectOverviewModel::refresh(std::function<void()> done) {
    // One pass at a time. A request made during a pass is not queued, and its `done` runs at once,
    // before the running pass is over. Callers that need the newest list load it themselves
    // afterwards, as finishStart does.
    if (refreshing_) {
        if (done) done();
        return;
    }
    refreshing_ = true;
    auto store = deps_.store;
    wait<Result<std::vector<VelmarProject>>>([store] { return store->load(); },
                                             [done = std::move(done)](ProjectOverviewModel& m, auto loaded) mutable {
                                                 // The old list and the loaded mark stay as they are,
                                                 // and `done` still runs.
                                                 if (!loaded) {
                                                     m.reportLoadFailure(loaded.error());
                                                     m.refreshing_ = false;
                                                     if (done) done();
                                                     return;
                                                 }
                                                 // Forgetting the last failure lets the same one be
                                                 // reported again should it come back after this good
                                                 // load.
                                                 m.reportedLoadFailure_.reset();
                                                 // The list is replaced first, because the git pass
                                                 // and the toasts below read projects_.
                                                 m.setProjects(*loaded);
                                                 m.refreshGitIfNeeded();
                                                 m.deps_.toasts->reconcileProjects(m.projects_);
                                                 // Set before the statuses are read, so it speaks for
                                                 // the project list alone.
                                                 m.assign(m.loaded_, true, "loaded");
                                                 m.refreshNext(std::move(*loaded), 0, std::move(done));
                                             });
}

void ProjectOverviewModel::reportLoadFailure(const ProjectError& error) {
    // The file's own name leads; a decoding message often repeats it.
    const std::string file = deps_.store->file().string();
    std::string reason = VelmarProjects::describe(error);
    // Cuts the file name and the two characters after it: for the file /a/p.json, the text
    // "/a/p.json: bad" loses 9 + 2 characters and becomes "bad".
    if (reason.starts_with(file + ": ")) reason.erase(0, file.size() + 2);
    std::string detail = reason.empty() ? file : file + "\n" + reason;
    // Each failing refresh comes through here. Reporting the same text again would wipe the
    // error's diagnostic, so it is reported once until a load succeeds or the text changes.
    if (reportedLoadFailure_ == detail) return;
    reportedLoadFailure_ = detail;
    setErrorKey("projects.load_error");
    // Assigned after setErrorKey, which clears the detail.
    assign(errorDetail_, std::optional(std::move(detail)), "errorDetail");
}

// One step of a refresh: reads a batch of projects from `index` on, applies it and calls itself
// for the rest. The pass ends, and refreshing_ with it, when the list is done or while statuses
// are held.
void ProjectOverviewModel::refreshNext(std::vector<VelmarProject> list, std::size_t index, std::function<void()> done) {
    if (index >= list.size() || statusesHeld()) {
        refreshing_ = false;
        if (done) done();
        return;
    }
    // A project without sessions needs no tmux read: a run of them goes to
    // the worker as one job, so that thousands of dormant projects take a
    // few turns of the main loop, not one each. A job holds at most one
    // project that is read.
    std::size_t end = index + 1;
    while (end < list.size() && end - index < statusBatch && list[end - 1].sessions.empty()) ++end;
    // With sessions only in the third of five projects and a batch of at least three, the first
    // job takes projects one to three and the second job four and five.
    auto store = deps_.store;
    std::vector<VelmarProject> asked(list.begin() + static_cast<std::ptrdiff_t>(index),
                                     list.begin() + static_cast<std::ptrdiff_t>(end));
    waitOn<std::vector<Result<Statuses>>>(
        statusReads_,
        [store, asked = std::move(asked)] {
            std::vector<Result<Statuses>> reads;
            // The results keep the order of `asked`, which lets the next step pair read k with
            // list[index + k].
            reads.reserve(asked.size());
            for (const auto& project : asked) reads.push_back(store->statuses(project));
            return reads;
        },
        [list = std::move(list), index, done = std::move(done)](ProjectOverviewModel& m,
                                                                std::vector<Result<Statuses>> reads) mutable {
            // Reads that come back after the hold began are dropped with the pass.
            if (!m.statusesHeld())
                for (std::size_t k = 0; k < reads.size(); ++k) m.applyStatuses(list[index + k].id(), reads[k]);
            // Counts dropped reads too. If the hold still stands, the next call ends the pass and
            // runs `done`.
            const std::size_t next = index + reads.size();
            m.refreshNext(std::move(list), next, std::move(done));
        });
}

void ProjectOverviewModel::applyStatuses(const UUID& id, const Result<Statuses>& read) {
    // A failed read marks the project unavailable and leaves its last statuses and live names in
    // place. The next good read takes the mark away.
    if (!read) {
        insertInto(unavailable_, id, "unavailable");
        return;
    }
    const auto* current = project(id);
    // The read ran on another runner, and the project may be gone or on its way out by now.
    // Storing the result would bring back entries that deleteProject erases.
    if (!current || deleting_.contains(id)) return;
    // Keeps only names of sessions the project has now, as the read may still name one that was
    // closed in the meantime.
    std::set<std::string> names;
    for (const auto& s : current->sessions) names.insert(s.tmuxName());
    Statuses filtered;
    for (const auto& [name, status] : *read)
        if (names.contains(name)) filtered.emplace(name, status);
    // A copy, because `current` points into projects_ and would dangle if a listener replaced the
    // list.
    const VelmarProject project = *current;
    deps_.toasts->observe(project, filtered);
    // A name with a status counts as live, whatever the status is.
    std::set<std::string> live;
    for (const auto& [name, status] : filtered) live.insert(name);
    // Equal values raise nothing. A project read for the first time gets its entry even when it is
    // empty, so that a first read can be told from none.
    if (auto it = statuses_.find(id); it == statuses_.end() || it->second != filtered) {
        statuses_[id] = filtered;
        emitFor(id, "statuses");
    }
    if (auto it = active_.find(id); it == active_.end() || it->second != live) {
        active_[id] = live;
        emitFor(id, "active");
    }
    eraseFrom(unavailable_, id, "unavailable");
}

// Loads the list for a caller without reading statuses or touching refreshing_ and loaded_. A
// failure goes to the caller as the result and does not set the error key.
void ProjectOverviewModel::controlProjects(std::function<void(Result<std::vector<VelmarProject>>)> done) {
    auto store = deps_.store;
    wait<Result<std::vector<VelmarProject>>>([store] { return store->load(); },
                                             [done = std::move(done)](ProjectOverviewModel& m, auto loaded) {
                                                 if (loaded) m.setProjects(*loaded);
                                                 if (done) done(std::move(loaded));
                                             });
}

void ProjectOverviewModel::deleteProject(const VelmarProject& project, std::function<void(Result<>)> done) {
    const UUID id = project.id();
    // A second request while the first is running gets a success at once, before the project is
    // gone.
    if (!insertInto(deleting_, id, "deleting")) {
        if (done) done({});
        return;
    }
    auto store = deps_.store;
    wait<Result<std::vector<VelmarProject>>>(
        [store, id]() -> Result<std::vector<VelmarProject>> {
            // Deleting and loading are one job, so the list that comes back already lacks the
            // project. If the delete succeeds and the load fails, the caller gets the load's error
            // and the old list stays until a later load.
            if (auto deleted = store->deleteProject(id); !deleted) return std::unexpected(deleted.error());
            return store->load();
        },
        [id, done = std::move(done)](ProjectOverviewModel& m, auto loaded) {
            if (!loaded) {
                m.eraseFrom(m.deleting_, id, "deleting");
                if (done) done(std::unexpected(loaded.error()));
                return;
            }
            // The list goes first, so listeners of the signals below no longer find the project.
            // Each map then announces its loss only if it had an entry.
            m.setProjects(*loaded);
            if (m.statuses_.erase(id)) m.emitFor(id, "statuses");
            if (m.active_.erase(id)) m.emitFor(id, "active");
            if (m.gitStatuses_.erase(id)) m.emitFor(id, "gitStatuses");
            m.eraseFrom(m.unavailable_, id, "unavailable");
            m.deps_.toasts->reconcileProjects(m.projects_);
            // The mark is taken away last, when nothing of the project is left in the maps.
            m.eraseFrom(m.deleting_, id, "deleting");
            if (done) done({});
        });
}

// ---- git --------------------------------------------------------------------------

struct ProjectOverviewModel::GitTask {
    // The list as it was when the pass began. Steps count through this copy, since projects_ may
    // be replaced between two reads.
    std::vector<VelmarProject> projects;
    // The value of gitRefreshRevision_ at the start. A different value later means refreshGit has
    // overtaken this pass.
    UUID revision;
    std::stop_source stop;
};

// None removes the project's entry. Either way the signal goes out only when something changed.
void ProjectOverviewModel::storeGit(const UUID& id, const std::optional<VelmarRuntime::ProjectGitStatus>& status) {
    auto it = gitStatuses_.find(id);
    if (status) {
        if (it != gitStatuses_.end() && it->second == *status) return;
        gitStatuses_.insert_or_assign(id, *status);
    } else {
        if (it == gitStatuses_.end()) return;
        gitStatuses_.erase(it);
    }
    emitFor(id, "gitStatuses");
}

void ProjectOverviewModel::projectCreated(std::vector<VelmarProject> projects) {
    setProjects(std::move(projects));
    // So far in the past that the interval check passes and the new project is read without delay.
    // If a pass is already running it goes on with its old list, and the next refresh after it
    // starts another.
    lastGitRefresh_ = -1e18;
    refreshGitIfNeeded();
}

void ProjectOverviewModel::refreshGitIfNeeded() {
    // At most one pass at a time, with gitRefreshInterval counted from the start of the last one
    // and not from its end.
    if (gitRefresh_) return;
    const double now = deps_.main->now();
    if (now - lastGitRefresh_ < gitRefreshInterval) return;
    lastGitRefresh_ = now;
    auto task = std::make_shared<GitTask>();
    task->projects = projects_;
    task->revision = gitRefreshRevision_;
    gitRefresh_ = task;
    changed.emit("gitRefresh");
    std::weak_ptr<ProjectOverviewModel> weak = weak_from_this();
    // The first step is posted and not called, so the caller finishes its own work before the
    // first git read is handed out.
    deps_.main->post([weak, task] {
        if (auto self = weak.lock()) self->gitNext(task, 0);
    });
}

void ProjectOverviewModel::gitNext(std::shared_ptr<GitTask> task, std::size_t index) {
    // Clears the running mark only if the revision is still this pass's own. After refreshGit took
    // over, gitRefresh_ may already hold a newer pass, which must not be cleared from here.
    const auto finish = [this, &task] {
        if (gitRefreshRevision_ == task->revision && gitRefresh_) {
            gitRefresh_.reset();
            changed.emit("gitRefresh");
        }
    };
    if (task->stop.stop_requested() || gitRefreshRevision_ != task->revision) return finish();
    if (index >= task->projects.size()) {
        // After the last project, states of projects no longer listed are dropped. Their
        // identifiers are gathered first, because storeGit erases from the map this loop walks.
        std::vector<UUID> gone;
        for (const auto& [id, status] : gitStatuses_)
            if (!project(id)) gone.push_back(id);
        for (const auto& id : gone) storeGit(id, std::nullopt);
        return finish();
    }
    const auto asked = task->projects[index];
    auto read = deps_.gitStatus;
    auto stop = task->stop.get_token();
    waitOn<std::optional<VelmarRuntime::ProjectGitStatus>>(
        gitReads_, [read, path = asked.rootPath(), stop] { return read(path, stop); },
        [task, index, asked](ProjectOverviewModel& m, std::optional<VelmarRuntime::ProjectGitStatus> status) {
            // refreshGit may have run during the read, so the checks made before it are repeated
            // and a late result is dropped.
            if (task->stop.stop_requested() || m.gitRefreshRevision_ != task->revision) {
                if (m.gitRefreshRevision_ == task->revision && m.gitRefresh_) {
                    m.gitRefresh_.reset();
                    m.changed.emit("gitRefresh");
                }
                return;
            }
            // A project that was removed or now has another root must not get the state of the old
            // folder.
            if (const auto* current = m.project(asked.id()); current && current->rootPath() == asked.rootPath())
                m.storeGit(asked.id(), status);
            m.gitNext(task, index + 1);
        });
}

void ProjectOverviewModel::refreshGit(const VelmarProject& project, std::function<void()> done) {
    // A request for one project stops the running pass for good. Projects the pass had not reached
    // keep their old states until the next pass.
    if (gitRefresh_) {
        gitRefresh_->stop.request_stop();
        gitRefresh_.reset();
        changed.emit("gitRefresh");
    }
    const UUID revision = UUID::random();
    // The new revision makes the steps of the stopped pass and any earlier refreshGit still
    // reading discard what they bring back.
    gitRefreshRevision_ = revision;
    // Counts as a refresh, so the next full pass waits a whole interval from here.
    lastGitRefresh_ = deps_.main->now();
    auto read = deps_.gitStatus;
    wait<std::optional<VelmarRuntime::ProjectGitStatus>>(
        [read, path = project.rootPath()] { return read(path, {}); },
        [revision, project, done = std::move(done)](ProjectOverviewModel& m, auto status) {
            if (m.gitRefreshRevision_ == revision)
                if (const auto* current = m.project(project.id()); current && current->rootPath() == project.rootPath())
                    m.storeGit(project.id(), status);
            // Runs even when the state was discarded.
            if (done) done();
        });
}

// ---- starts ---------------------------------------------------------------------------

std::string ProjectOverviewModel::missingLaunchComponent(const LaunchSetup& setup, const std::optional<std::string>& harnessID) {
    // The first missing part in this order decides: with neither tmux nor a shell, the key is the
    // runtime's.
    if (!setup.runtime) return "diagnostic.missing.runtime";
    if (!setup.shell) return "diagnostic.missing.shell";
    if (!harnessID) return "projects.start_missing";
    if (!setup.path(*harnessID)) return "diagnostic.missing.harness";
    return "projects.start_missing";
}

// Chooses the message key for a failure by the type the error holds; a type without a key of its
// own gives `fallback`. With launchOnly, which a terminal's start passes, the OpenCode failures
// give the fallback as well.
std::string ProjectOverviewModel::launchErrorKey(const ProjectError& error, std::string_view fallback, bool launchOnly) {
    using VelmarRuntime::OpenCodeCompatibilityFailure;
    using VelmarRuntime::OpenCodeLocalModelFailure;
    using VelmarRuntime::SessionLaunchFailure;
    if (const auto* f = std::get_if<SessionLaunchFailure>(&error)) {
        switch (f->kind) {
            // The executable's name becomes the end of the key: tmux gives
            // diagnostic.missing.tmux.
            case SessionLaunchFailure::Kind::executableMissing: return "diagnostic.missing." + f->executable;
            case SessionLaunchFailure::Kind::projectDirectoryMissing: return "diagnostic.root_missing";
            case SessionLaunchFailure::Kind::endedImmediately: return "diagnostic.ended";
        }
    }
    if (launchOnly) return std::string(fallback);
    if (const auto* f = std::get_if<OpenCodeLocalModelFailure>(&error)) {
        switch (*f) {
            case OpenCodeLocalModelFailure::unavailable: return "projects.local_ai_offline";
            case OpenCodeLocalModelFailure::modelMissing: return "projects.local_model_missing";
            case OpenCodeLocalModelFailure::invalidConfiguration: return "projects.local_ai_incomplete";
            case OpenCodeLocalModelFailure::toolsUnsupported: return "health.no_tools";
        }
    }
    if (const auto* f = std::get_if<OpenCodeCompatibilityFailure>(&error)) {
        switch (*f) {
            case OpenCodeCompatibilityFailure::unsupportedVersion: return "projects.opencode_version";
            case OpenCodeCompatibilityFailure::databaseUnavailable: return "projects.opencode_database_unavailable";
            case OpenCodeCompatibilityFailure::incompatibleDatabase: return "projects.opencode_database_incompatible";
            case OpenCodeCompatibilityFailure::missingConversation: return "projects.opencode_conversation_missing";
        }
    }
    return std::string(fallback);
}

std::string ProjectOverviewModel::activationErrorKey(const ProjectError& error) {
    using VelmarRuntime::OpenCodeLocalModelFailure;
    using VelmarRuntime::PersonaActivationFailure;
    if (const auto* f = std::get_if<PersonaActivationFailure>(&error)) {
        if (*f == PersonaActivationFailure::unsupportedHarness) return "persona.unsupported_resume";
        if (*f == PersonaActivationFailure::missingConversation) return "persona.missing_conversation";
        // The remaining activation failures share this general key.
        return "persona.activation_error";
    }
    // An incomplete local configuration is no launch failure of its own here.
    if (const auto* f = std::get_if<OpenCodeLocalModelFailure>(&error); f && *f == OpenCodeLocalModelFailure::invalidConfiguration)
        return "persona.activation_error";
    // Errors of other types get the same keys as a start, with the persona's own fallback.
    return launchErrorKey(error, "persona.activation_error");
}

void ProjectOverviewModel::collectDiagnostic(const VelmarProject& project, const LaunchSetup& setup,
                                             const std::string& harnessID,
                                             const std::optional<VelmarCore::LocalModelBinding>& localModel,
                                             const std::string& operation, std::optional<std::string> lastLines) {
    // Key and revision are taken now, so the caller has to set the error key before this call.
    // Both then belong to the same error.
    const std::string code = errorKey_.value_or("projects.start_error");
    const UUID revision = diagnosticRevision_;
    assign(diagnosticPending_, true, "diagnosticPending");
    auto collect = deps_.collectDiagnostic;
    wait<VelmarRuntime::LaunchDiagnostic>(
        [collect, operation, code, project, runtime = setup.runtime, shell = setup.shell, harness = setup.path(harnessID),
         harnessID, localModel] { return collect(operation, code, project, runtime, shell, harness, harnessID, localModel); },
        [revision, lastLines = std::move(lastLines)](ProjectOverviewModel& m, VelmarRuntime::LaunchDiagnostic diagnostic) {
            // A newer error has already cleared the diagnostic and may be collecting its own. This
            // late result must touch neither that nor the pending mark.
            if (m.diagnosticRevision_ != revision) return;
            // The collector is not given the pane's last lines, so they are added here.
            diagnostic.lastLines = lastLines;
            m.assign(m.diagnostic_, std::optional(std::move(diagnostic)), "diagnostic");
            m.assign(m.diagnosticPending_, false, "diagnosticPending");
        });
}

void ProjectOverviewModel::start(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& onboarding,
                                 const std::optional<VelmarCore::AgentLaunchConfiguration>& configuration, SessionDone done,
                                 const std::optional<VelmarCore::AgentControlProvenance>& controlProvenance,
                                 const std::optional<std::string>& initialTaskInstructions,
                                 const std::optional<std::string>& agentName,
                                 VelmarProjects::ProjectStore::SessionReserved onSessionReserved) {
    const LaunchSetup setup = LaunchSetup::from(onboarding);
    std::string harnessID;
    std::optional<VelmarCore::LocalModelBinding> localModel;
    // A given configuration decides both harness and model. Without one the project's harness
    // applies, and the setup's local model is used for OpenCode alone.
    if (configuration) {
        harnessID = configuration->harnessID();
        localModel = configuration->localModel();
    } else {
        harnessID = project.harnessID();
        if (harnessID == "opencode") localModel = setup.localModelBinding;
    }
    // The start under way keeps its mark and its report, so this request ends without an error
    // key.
    if (starting_.contains(project.id())) {
        if (done) done(std::nullopt);
        return;
    }
    const auto harness = setup.path(harnessID);
    // Has to come before the store call, which dereferences all three.
    if (!setup.runtime || !harness || !setup.shell) {
        setErrorKey(missingLaunchComponent(setup, harnessID));
        collectDiagnostic(project, setup, harnessID, localModel, "agent-start");
        if (done) done(std::nullopt);
        return;
    }
    // From here on each way out has to erase this mark: the missing model does so just below, the
    // other outcomes in finishStart.
    insertInto(starting_, project.id(), "starting");
    if (harnessID == "opencode" && !localModel) {
        setErrorKey("projects.local_ai_incomplete");
        collectDiagnostic(project, setup, "opencode", std::nullopt, "agent-start");
        eraseFrom(starting_, project.id(), "starting");
        if (done) done(std::nullopt);
        return;
    }
    auto store = deps_.store;
    const VelmarCore::AgentLaunchConfiguration launch(harnessID, localModel);
    wait<Result<AgentSession>>(
        [store, id = project.id(), runtime = *setup.runtime, shell = *setup.shell, harness = *harness, launch,
         controlProvenance, initialTaskInstructions, agentName, onSessionReserved] {
            return store->start({.projectID = id,
                                 .runtime = runtime,
                                 .shell = shell,
                                 .harness = harness,
                                 .configuration = launch,
                                 .controlProvenance = controlProvenance,
                                 .initialTaskInstructions = initialTaskInstructions,
                                 .agentName = agentName,
                                 .onSessionReserved = onSessionReserved});
        },
        [project, setup, harnessID, localModel, done = std::move(done)](ProjectOverviewModel& m, Result<AgentSession> started) mutable {
            // The watch runs beside finishStart on a timer and does not delay it.
            if (started) m.watchStart({project.id(), *started, setup, harnessID, localModel});
            m.finishStart(project.id(), std::move(started), project, setup, harnessID, localModel, false, std::move(done));
        });
}

// Checks after a start whether the session has ended, with one timer at a time. Each round passes
// the watch on to the next. The chain stops when the model or the project is gone, when the
// session has ended, or after the round that reaches startWatchDuration.
void ProjectOverviewModel::watchStart(StartWatch watch) {
    std::weak_ptr<ProjectOverviewModel> weak = weak_from_this();
    deps_.main->postAfter(startWatchInterval, [weak, watch = std::move(watch)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const VelmarProject* current = self->project(watch.projectID);
        if (current == nullptr) return;  // deleted meanwhile
        watch.elapsed += startWatchInterval;
        // `elapsed` adds up timer intervals and leaves out the time the checks take. With an
        // interval of 1 and a duration of 3, say, the third check is the last and passes release
        // to the store.
        const bool release = watch.elapsed >= startWatchDuration;
        auto store = self->deps_.store;
        self->wait<Result<VelmarRuntime::StartCheck>>(
            [store, project = *current, session = watch.session, release] {
                return store->checkStart(project, session, release);
            },
            [watch, release](ProjectOverviewModel& m, Result<VelmarRuntime::StartCheck> check) mutable {
                // A check that fails is not taken as an end: the watch goes on, unless this was
                // the last round.
                if (check && check->ended) return m.reportEndedStart(watch, std::move(check->lastLines));
                if (!release) m.watchStart(std::move(watch));
            });
    });
}

// The path a failed start takes, with what the pane showed last; the
// record stays, as for an ended session.
void ProjectOverviewModel::reportEndedStart(const StartWatch& watch, std::string lastLines) {
    // Looked up again, since the project may have been deleted during the check.
    const VelmarProject* current = project(watch.projectID);
    if (current == nullptr) return;
    const VelmarProject project = *current;
    // Comes before the detail and the diagnostic, because it clears the one and renews the
    // revision the other is tied to.
    setErrorKey("diagnostic.ended");
    if (!lastLines.empty()) assign(errorDetail_, std::optional(lastLines), "errorDetail");
    collectDiagnostic(project, watch.setup, watch.harnessID, watch.localModel, watch.operation,
                      lastLines.empty() ? std::nullopt : std::optional(lastLines));
    // Reads the statuses again, so that the live view catches up with the ended session.
    refresh();
}

// Common end of agent and terminal starts. On success it refreshes, loads the list once more,
// marks the session live, releases starting_ and hands the session to `done`. On failure it
// reports, refreshes, releases the mark and passes none.
void ProjectOverviewModel::finishStart(const UUID& projectID, Result<AgentSession> started, const VelmarProject& project,
                                       const LaunchSetup& setup, const std::string& harnessID,
                                       const std::optional<VelmarCore::LocalModelBinding>& localModel, bool terminal,
                                       SessionDone done) {
    const std::string operation = terminal ? "terminal-start" : "agent-start";
    // Serves a failed start and also a failed load after a good start, so it is copied into the
    // callbacks below. It keeps `this` and may therefore be called only where the model is known
    // to exist, as in an apply step.
    auto fail = [this, projectID, project, setup, harnessID, localModel, terminal, operation](ProjectError error,
                                                                                             SessionDone done) {
        setErrorKey(terminal ? launchErrorKey(error, "terminal.start_error", true) : launchErrorKey(error, "projects.start_error"));
        collectDiagnostic(project, setup, harnessID, localModel, operation);
        std::weak_ptr<ProjectOverviewModel> weak = weak_from_this();
        // The mark is released when the refresh is over, so another start is refused until then.
        refresh([weak, projectID, done = std::move(done)] {
            if (auto self = weak.lock()) self->eraseFrom(self->starting_, projectID, "starting");
            if (done) done(std::nullopt);
        });
    };
    if (!started) return fail(started.error(), std::move(done));
    std::weak_ptr<ProjectOverviewModel> weak = weak_from_this();
    const AgentSession session = *started;
    refresh([weak, projectID, session, fail, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto store = self->deps_.store;
        // The refresh may have returned at once because another pass was running. Loading here
        // makes sure the list is newer than the start.
        self->wait<Result<std::vector<VelmarProject>>>(
            [store] { return store->load(); },
            [projectID, session, fail, done = std::move(done)](ProjectOverviewModel& m, auto loaded) mutable {
                if (!loaded) return fail(loaded.error(), std::move(done));
                // List, live name, mark and callback follow in this order, so `done` finds the new
                // session already in place.
                m.setProjects(*loaded);
                m.insertActive(projectID, session.tmuxName());
                m.eraseFrom(m.starting_, projectID, "starting");
                if (done) done(session);
            });
    });
}

void ProjectOverviewModel::startTerminal(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& onboarding,
                                         SessionDone done) {
    // The mark is set before the setup is checked, unlike in start(), so the early way out below
    // has to erase it.
    if (!insertInto(starting_, project.id(), "starting")) {
        if (done) done(std::nullopt);
        return;
    }
    const LaunchSetup setup = LaunchSetup::from(onboarding);
    if (!setup.runtime || !setup.shell) {
        // A terminal has no harness, and one of runtime and shell is missing here, so the key
        // names one of these two.
        setErrorKey(missingLaunchComponent(setup, std::nullopt));
        collectDiagnostic(project, setup, "terminal", std::nullopt, "terminal-start");
        eraseFrom(starting_, project.id(), "starting");
        if (done) done(std::nullopt);
        return;
    }
    auto store = deps_.store;
    wait<Result<AgentSession>>(
        [store, id = project.id(), runtime = *setup.runtime, shell = *setup.shell] {
            return store->startTerminal(id, runtime, shell);
        },
        [project, setup, done = std::move(done)](ProjectOverviewModel& m, Result<AgentSession> started) mutable {
            // `true` selects the terminal's operation name and error keys. No watch is set on a
            // terminal after its start.
            m.finishStart(project.id(), std::move(started), project, setup, "terminal", std::nullopt, true, std::move(done));
        });
}

// ---- lifecycle ------------------------------------------------------------------------------

void ProjectOverviewModel::activate(const VelmarCore::Persona& persona, const VelmarProject& project,
                                    const VelmarOnboarding::OnboardingModel& onboarding, std::optional<bool> assistant,
                                    std::function<void(std::optional<VelmarProjects::PersonaActivationResult>)> done) {
    // The deleting check stands first, so that a refused persona is not inserted into
    // activatingPersonas_, as this way out erases nothing.
    if (deletingPersonas_.contains(persona.id()) || !insertInto(activatingPersonas_, persona.id(), "activatingPersonas")) {
        if (done) done(std::nullopt);
        return;
    }
    const LaunchSetup setup = LaunchSetup::from(onboarding);
    std::optional<AgentSession> existing;
    // The first session of this persona counts, should there be several.
    for (const auto& s : project.sessions)
        if (s.personaID() == persona.id()) {
            existing = s;
            break;
        }
    auto runtime = setup.runtime;
    auto harness = setup.path(persona.harnessID());
    auto shell = setup.shell;
    // Paths found by the setup win. The ones recorded in the session fill the gaps, so a session
    // can be resumed even when its tool is no longer detected.
    if (existing) {
        if (!runtime) runtime = existing->runtimePath();
        if (!harness) harness = existing->harnessPath();
        if (!shell) shell = existing->shellPath();
    }
    // The store is given the global binding for OpenCode; the diagnostic
    // names the model the store launches with: the existing session's, else
    // the persona's own, else that binding.
    const bool openCode = persona.harnessID() == "opencode";
    const std::optional<VelmarCore::LocalModelBinding> globalModel = openCode ? setup.localModelBinding : std::nullopt;
    std::optional<VelmarCore::LocalModelBinding> localModel;
    if (openCode) {
        if (existing && existing->localModel()) localModel = existing->localModel();
        else if (persona.localModel()) localModel = persona.localModel();
        else localModel = globalModel;
    }
    const UUID personaID = persona.id();
    if (!runtime || !harness || !shell) {
        setErrorKey(missingLaunchComponent(setup, persona.harnessID()));
        collectDiagnostic(project, setup, persona.harnessID(), localModel, "persona-resume");
        eraseFrom(activatingPersonas_, personaID, "activatingPersonas");
        if (done) done(std::nullopt);
        return;
    }
    auto store = deps_.store;
    wait<Result<VelmarProjects::PersonaActivationResult>>(
        [store, projectID = project.id(), personaID, runtime = *runtime, shell = *shell, harness = *harness, globalModel,
         assistant] { return store->activatePersonaResult(projectID, personaID, runtime, shell, harness, globalModel, assistant); },
        [project, setup, persona, localModel, done = std::move(done)](ProjectOverviewModel& m, auto activated) mutable {
            const UUID personaID = persona.id();
            // Holds the model by reference and is called only inside apply steps, where the model
            // exists. The refresh callback it leaves behind runs later and takes a weak pointer
            // instead.
            auto fail = [&m, project, setup, persona, localModel, personaID](const ProjectError& error, auto done) {
                m.setErrorKey(activationErrorKey(error));
                m.collectDiagnostic(project, setup, persona.harnessID(), localModel, "persona-resume");
                std::weak_ptr<ProjectOverviewModel> weak = m.weak_from_this();
                m.refresh([weak, personaID, done = std::move(done)] {
                    if (auto self = weak.lock()) self->eraseFrom(self->activatingPersonas_, personaID, "activatingPersonas");
                    if (done) done(std::nullopt);
                });
            };
            if (!activated) return fail(activated.error(), std::move(done));
            std::weak_ptr<ProjectOverviewModel> weak = m.weak_from_this();
            auto result = *activated;
            // A new session may end at once, as an agent's start may; a
            // resumed one has been running for a while.
            if (result.started)
                m.watchStart({project.id(), result.session, setup, persona.harnessID(), localModel, "persona-resume"});
            m.refresh([weak, project, result, fail, personaID, done = std::move(done)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                auto store = self->deps_.store;
                // As after a start, the list is loaded once more, because the refresh may have
                // returned early or failed.
                self->wait<Result<std::vector<VelmarProject>>>(
                    [store] { return store->load(); },
                    [project, result, fail, personaID, done = std::move(done)](ProjectOverviewModel& m, auto loaded) mutable {
                        if (!loaded) return fail(loaded.error(), std::move(done));
                        m.setProjects(*loaded);
                        m.insertActive(project.id(), result.session.tmuxName());
                        // Released just before `done`, so the caller may activate or delete the
                        // persona again from there.
                        m.eraseFrom(m.activatingPersonas_, personaID, "activatingPersonas");
                        if (done) done(result);
                    });
            });
        });
}

void ProjectOverviewModel::restart(const VelmarProject& project, const AgentSession& session,
                                   const VelmarOnboarding::OnboardingModel& onboarding, std::optional<bool> assistant,
                                   std::function<void(Result<>)> done) {
    // A second restart gets an error and not an empty success, so the caller can tell that its own
    // request did nothing.
    if (!insertInto(restarting_, session.id(), "restarting")) {
        if (done) done(std::unexpected(ProjectError(VelmarRuntime::SessionRestartFailure::alreadyRestarting)));
        return;
    }
    const LaunchSetup setup = LaunchSetup::from(onboarding);
    // The session's own harness counts; the project's stands in for a session that names none.
    const std::string harnessID = session.harnessID().value_or(project.harnessID());
    auto store = deps_.store;
    wait<Result<std::vector<VelmarProject>>>(
        [store, projectID = project.id(), sessionID = session.id(), shell = setup.shell, harness = setup.path(harnessID),
         assistant]() -> Result<std::vector<VelmarProject>> {
            // Shell and harness go to the store as optionals. A missing path is no error on this
            // side, unlike in start().
            if (auto restarted = store->restart(projectID, sessionID, shell, harness, assistant); !restarted)
                return std::unexpected(restarted.error());
            return store->load();
        },
        [sessionID = session.id(), done = std::move(done)](ProjectOverviewModel& m, auto loaded) mutable {
            if (!loaded) {
                // Nothing was replaced in the view, so releasing the mark is all there is to undo.
                m.eraseFrom(m.restarting_, sessionID, "restarting");
                if (done) done(std::unexpected(loaded.error()));
                return;
            }
            m.setProjects(*loaded);
            // Clears the session's toasts before the refresh below observes its statuses again.
            m.dismissToasts(sessionID);
            std::weak_ptr<ProjectOverviewModel> weak = m.weak_from_this();
            // The mark outlives the reload and goes when the refresh has ended, so a further
            // restart is refused until then.
            m.refresh([weak, sessionID, done = std::move(done)] {
                if (auto self = weak.lock()) self->eraseFrom(self->restarting_, sessionID, "restarting");
                if (done) done({});
            });
        });
}

void ProjectOverviewModel::terminate(const UUID& projectID, const UUID& sessionID, std::function<void(Result<>)> done) {
    auto store = deps_.store;
    wait<Result<>>([store, projectID, sessionID] { return store->terminate(projectID, sessionID); },
                   [projectID, sessionID, done = std::move(done)](ProjectOverviewModel& m, Result<> ended) mutable {
                       // A failure goes to the caller alone: view, toasts and error key stay as
                       // they are.
                       if (!ended) {
                           if (done) done(ended);
                           return;
                       }
                       if (const auto* p = m.project(projectID))
                           for (const auto& s : p->sessions)
                               if (s.id() == sessionID) {
                                   // Copied, because dropFromLiveView emits and a listener might
                                   // replace the list this reference points into. The loop ends
                                   // right after for the same reason.
                                   const auto session = s;
                                   m.dropFromLiveView(projectID, session);
                                   break;
                               }
                       m.dismissToasts(sessionID);
                       // The new list comes with this refresh; up to here projects_ is the one
                       // from before the end.
                       m.refresh([done = std::move(done)] {
                           if (done) done({});
                       });
                   });
}

void ProjectOverviewModel::closeAgentSession(const UUID& projectID, const UUID& sessionID, std::function<void(Result<>)> done) {
    // Looked up before the store closes the session, since the list loaded afterwards may no
    // longer have it, and its tmux name is needed to clean the live view.
    std::optional<AgentSession> found;
    if (const auto* p = project(projectID))
        for (const auto& s : p->sessions)
            if (s.id() == sessionID) found = s;
    auto store = deps_.store;
    wait<Result<std::vector<VelmarProject>>>(
        [store, projectID, sessionID]() -> Result<std::vector<VelmarProject>> {
            if (auto closed = store->closeAgentSession(projectID, sessionID); !closed) return std::unexpected(closed.error());
            return store->load();
        },
        [projectID, sessionID, found, done = std::move(done)](ProjectOverviewModel& m, auto loaded) {
            if (!loaded) {
                if (done) done(std::unexpected(loaded.error()));
                return;
            }
            m.setProjects(*loaded);
            // Empty when the session was not listed at the time of the call; then there is no name
            // to remove.
            if (found) m.dropFromLiveView(projectID, *found);
            m.dismissToasts(sessionID);
            m.deps_.toasts->reconcileProjects(m.projects_);
            if (done) done({});
        });
}

void ProjectOverviewModel::deletePersona(const UUID& projectID, const UUID& personaID, std::function<void(Result<>)> done) {
    const auto refused = [&done] {
        if (done) done(std::unexpected(ProjectError(VelmarProjects::ProjectFailure::unavailable)));
    };
    // Activating and deleting a persona exclude each other: activate() makes the matching check on
    // deletingPersonas_.
    if (activatingPersonas_.contains(personaID)) return refused();
    if (!insertInto(deletingPersonas_, personaID, "deletingPersonas")) return refused();
    // Gathered before the delete for the same reason as in closeAgentSession. A persona may have
    // more than one session, so all of them are kept.
    std::vector<AgentSession> sessions;
    if (const auto* p = project(projectID))
        for (const auto& s : p->sessions)
            if (s.personaID() == personaID) sessions.push_back(s);
    auto store = deps_.store;
    wait<Result<std::vector<VelmarProject>>>(
        [store, projectID, personaID]() -> Result<std::vector<VelmarProject>> {
            if (auto deleted = store->deletePersona(projectID, personaID); !deleted) return std::unexpected(deleted.error());
            return store->load();
        },
        [projectID, personaID, sessions, done = std::move(done)](ProjectOverviewModel& m, auto loaded) {
            // A failure leaves list, live view and toasts untouched. The mark below is erased in
            // both cases, so the persona can be tried again.
            if (loaded) {
                m.setProjects(*loaded);
                for (const auto& s : sessions) {
                    m.dropFromLiveView(projectID, s);
                    m.dismissToasts(s.id());
                }
                m.deps_.toasts->reconcileProjects(m.projects_);
            }
            m.eraseFrom(m.deletingPersonas_, personaID, "deletingPersonas");
            if (done) done(loaded ? Result<>{} : Result<>(std::unexpected(loaded.error())));
        });
}

}  // namespace Velmarix
