#pragma once
// The registry of the project creation sheet's running work (a creation
// with its clone, a listing of remote branches), so that quitting can cancel
// it and wait for its end: a clone is stopped cleanly and a store write
// completes before the process ends. One registry for the whole process,
// used on the main thread only.
//
// The work is asynchronous: `start` runs it at once with its task, and the
// work reports its end with `task.finish()` (on the main thread) once it has
// returned from every wait. A cancelled task only carries the mark; the work
// decides where to stop (it reads `stopToken()`).
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <vector>

#include "VelmarCore/UUID.h"

namespace Velmarix {

class ProjectCreationTasks;

class ProjectCreationTask : public std::enable_shared_from_this<ProjectCreationTask> {
public:
    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    std::stop_token stopToken() const { return stop_.get_token(); }
    bool finished() const { return finished_; }
    // The work has ended; later calls change nothing.
    void finish();
    // Runs `done` once the task has finished (at once when it has).
    void whenFinished(std::function<void()> done);

private:
    friend class ProjectCreationTasks;
    ProjectCreationTask(ProjectCreationTasks& registry, VelmarCore::UUID key) : registry_(&registry), key_(key) {}

    ProjectCreationTasks* registry_;
    VelmarCore::UUID key_;
    std::stop_source stop_;
    bool finished_ = false;
    std::vector<std::function<void()>> waiters_;
};

class ProjectCreationTasks {
public:
    using Work = std::function<void(const std::shared_ptr<ProjectCreationTask>& task)>;

    ProjectCreationTasks() = default;
    ProjectCreationTasks(const ProjectCreationTasks&) = delete;
    ProjectCreationTasks& operator=(const ProjectCreationTasks&) = delete;

    static ProjectCreationTasks& shared();

    // Registers the task before its work runs; the caller keeps the handle
    // to cancel it.
    std::shared_ptr<ProjectCreationTask> start(Work work);

    // Cancels every task registered now and calls `done` once each of them
    // has finished (at once when none is). Tasks started meanwhile are
    // neither cancelled nor awaited.
    void cancelAndWait(std::function<void()> done);

    std::size_t pendingCount() const { return pending_.size(); }

private:
    friend class ProjectCreationTask;
    void remove(const VelmarCore::UUID& key) { pending_.erase(key); }

    std::map<VelmarCore::UUID, std::shared_ptr<ProjectCreationTask>> pending_;
};

}  // namespace Velmarix
