/*
 * Keeps unfinished work in a registry, so that a caller can cancel what is running and be called
 * back after its end. start() files a task before its work runs, finish() takes it out and then
 * calls its waiters, and cancelAndWait() marks a snapshot of the tasks and steps through it.
 */
#include "Velmarix/Sheets/ProjectCreationTasks.h"

namespace Velmarix {

void ProjectCreationTask::finish() {
    if (finished_) return;
    finished_ = true;
    auto keep = shared_from_this();  // the registry may hold the last reference
    if (registry_) registry_->remove(key_);
    // Moved out first, so that a waiter cannot change the list being walked; finished_ is already
    // set, so a whenFinished() made by a waiter runs at once.
    auto waiters = std::move(waiters_);
    for (auto& waiter : waiters) waiter();
}

void ProjectCreationTask::whenFinished(std::function<void()> done) {
    if (finished_) done();
    else waiters_.push_back(std::move(done));
}

ProjectCreationTasks& ProjectCreationTasks::shared() {
    static ProjectCreationTasks registry;
    return registry;
}

std::shared_ptr<ProjectCreationTask> ProjectCreationTasks::start(Work work) {
    const auto key = VelmarCore::UUID::random();
    auto task = std::shared_ptr<ProjectCreationTask>(new ProjectCreationTask(*this, key));
    pending_.emplace(key, task);
    if (work) work(task);
    else task->finish();
    return task;
}

namespace {

// Waits for the tasks one after the other, in the snapshot's order.
struct SnapshotWait : std::enable_shared_from_this<SnapshotWait> {
    std::vector<std::shared_ptr<ProjectCreationTask>> tasks;
    std::function<void()> done;
    std::size_t index = 0;

    void step() {
        while (index < tasks.size() && tasks[index]->finished()) ++index;
        if (index >= tasks.size()) {
            tasks.clear();
            if (auto finish = std::move(done)) finish();
            return;
        }
        // The waiter's copy of self keeps the snapshot alive between steps.
        auto self = shared_from_this();
        tasks[index]->whenFinished([self] { self->step(); });
    }
};

}  // namespace

void ProjectCreationTasks::cancelAndWait(std::function<void()> done) {
    auto wait = std::make_shared<SnapshotWait>();
    for (const auto& [key, task] : pending_) wait->tasks.push_back(task);
    // Loops over the copy: a cancel may run a stop callback that finishes its task, and that
    // erases it from pending_.
    for (const auto& task : wait->tasks) task->cancel();
    wait->done = std::move(done);
    wait->step();
}

}  // namespace Velmarix
