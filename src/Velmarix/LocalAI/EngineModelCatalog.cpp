#include "Velmarix/LocalAI/EngineModelCatalog.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Velmarix {

namespace {

// One worker that answers the requests in order.
class UnavailableEngineModelCatalog final : public EngineModelCatalog {
public:
    UnavailableEngineModelCatalog() : worker_([this](std::stop_token stop) { run(stop); }) {}

    void installed(std::string engineID, std::optional<std::filesystem::path>,
                   std::function<void(Inventory)> done) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back([engineID = std::move(engineID), done = std::move(done)] {
                if (done)
                    done(std::unexpected(engineID.empty() ? std::string("no engine") : "engine " + engineID + " cannot be asked"));
            });
        }
        wake_.notify_one();
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, stop, [&] { return !queue_.empty(); });
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::jthread worker_;  // last: it stops before the queue goes
};

}  // namespace

std::shared_ptr<EngineModelCatalog> EngineModelCatalog::makeDefault() {
    return std::make_shared<UnavailableEngineModelCatalog>();
}

std::string fitKey(const VelmarLocalAI::CatalogModel&, const VelmarLocalAI::LocalHardware&) {
    return "catalog.fit.unknown";
}

}  // namespace Velmarix
