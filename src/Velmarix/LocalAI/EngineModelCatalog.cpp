/*
 * Queues requests for an engine's installed models and answers them on a single background thread.
 * Each call to installed wraps its arguments in a closure and wakes the worker, which takes
 * closures in arrival order and runs them without holding the mutex. The worker's stop token is
 * passed through each closure into the catalogue query, so destroying the object also signals a
 * query under way.
 */
#include "Velmarix/LocalAI/EngineModelCatalog.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Velmarix {

namespace {

// One worker that asks the engines, one request after the other.
class LocalEngineModelCatalog final : public EngineModelCatalog {
public:
    LocalEngineModelCatalog() : worker_([this](std::stop_token stop) { run(stop); }) {}

    void installed(std::string engineID, std::optional<std::filesystem::path> executable,
                   std::function<void(Inventory)> done) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back([this, engineID = std::move(engineID), executable = std::move(executable),
                              done = std::move(done)](std::stop_token stop) {
                std::optional<std::string> program;
                if (executable) program = executable->string();
                auto models = catalog_.installed(engineID, program, stop);
                // Calling an empty std::function throws, so a request without a callback ends
                // here, after its query has run.
                if (!done) return;
                if (models) return done(std::move(*models));
                done(std::unexpected("engine " + engineID + " cannot be asked"));
            });
        }
        wake_.notify_one();
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::function<void(std::stop_token)> work;
            {
                std::unique_lock lock(mutex_);
                // The stop token ends this wait even if no request ever comes. Requests still
                // queued at that moment are worked off first, with a token already stopped,
                // because only an empty queue ends the loop.
                wake_.wait(lock, stop, [&] { return !queue_.empty(); });
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work(stop);
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void(std::stop_token)>> queue_;
    VelmarLocalAI::EngineModelCatalog catalog_;
    std::jthread worker_;  // last: it stops before the queue goes
};

}  // namespace

std::shared_ptr<EngineModelCatalog> EngineModelCatalog::makeDefault() {
    return std::make_shared<LocalEngineModelCatalog>();
}

std::string fitKey(const VelmarLocalAI::CatalogModel& model, const VelmarLocalAI::LocalHardware& hardware) {
    return model.fitKey(hardware);
}

}  // namespace Velmarix
