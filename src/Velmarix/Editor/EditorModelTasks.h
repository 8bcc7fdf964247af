#pragma once
// Where the editor model's waiting work runs: a serial worker per file
// service, one for the recovery store and one for the search, unless the
// model was given one runner for all (tests run it inline). Only the model's own sources include this.
#include <map>
#include <memory>
#include <string>

#include "Velmarix/Editor/EditorSerialWorker.h"
#include "Velmarix/Editor/ProjectEditorModel.h"

namespace Velmarix {

struct ProjectEditorModel::Tasks {
    explicit Tasks(RunWaitingWork given) : given(std::move(given)) {}

    // False once the model is gone: results that come back later are dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    RunWaitingWork given;
    std::map<std::string, std::unique_ptr<EditorSerialWorker>> fileWorkers;
    std::unique_ptr<EditorSerialWorker> recoveryWorker, searchWorker;

    RunWaitingWork on(std::unique_ptr<EditorSerialWorker>& worker) {
        if (given) return given;
        if (!worker) worker = std::make_unique<EditorSerialWorker>();
        EditorSerialWorker* w = worker.get();
        return [w](std::function<void()> job) { w->submit(std::move(job)); };
    }
    RunWaitingWork files(const std::string& key) { return on(fileWorkers[key]); }
    RunWaitingWork recovery() { return on(recoveryWorker); }
    RunWaitingWork search() { return on(searchWorker); }
};

template <typename Result>
void ProjectEditorModel::await(const RunWaitingWork& run, std::function<Result()> work,
                               std::function<void(Result)> apply) {
    auto alive = tasks_->alive;
    if (!deps_.main) {
        // A model without an executor works on the caller's thread.
        apply(work());
        return;
    }
    VelmarPlatform::Executor* main = deps_.main;
    run([alive, main, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = std::make_shared<Result>(work());
        main->post([alive, result, apply = std::move(apply)]() mutable {
            if (*alive) apply(std::move(*result));
        });
    });
}

}  // namespace Velmarix
