#pragma once
// An executor with a virtual clock: tests advance time instead of sleeping,
// so a 0.3 s debounce or a 3 s monitor runs at once and in a known order.
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "VelmarPlatform/Executor.h"

namespace VelmarPlatform {

class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(double start = 0) : now_(start) {}

  ExecutorHandle post(std::function<void()> work) override;
  ExecutorHandle postAfter(double seconds, std::function<void()> work) override;
  void cancel(ExecutorHandle handle) override;
  double now() const override;

  // Runs every item due at the current time, including ones they post for
  // now; returns how many ran.
  std::size_t runPending();
  // Moves the clock forward, running each item at its due time in order.
  std::size_t advance(double seconds);
  // Runs due items, waiting up to `timeout` real seconds for one to be
  // posted from another thread (for results handed back by workers).
  bool waitAndRun(double timeout);
  std::size_t pendingCount() const;

 private:
  bool runOne(double until);
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  double now_;
  ExecutorHandle next_ = 0;
  // Ordered by due time, then by posting order.
  std::map<std::pair<double, ExecutorHandle>, std::function<void()>> queue_;
  std::map<ExecutorHandle, double> due_;
};

}  // namespace VelmarPlatform
