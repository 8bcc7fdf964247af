#pragma once
// Main-thread work, delays and debounces go through one executor on the
// monotonic clock: the Qt one in the application, a manual one with a
// virtual clock in tests. post and postAfter may be called from any thread;
// the work runs on the executor's thread.
#include <cstdint>
#include <functional>

namespace VelmarPlatform {

using ExecutorHandle = std::uint64_t;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual ExecutorHandle post(std::function<void()> work) = 0;
  // A negative or non-finite delay counts as zero.
  virtual ExecutorHandle postAfter(double seconds, std::function<void()> work) = 0;
  // Cancelling a handle that ran or never existed does nothing.
  virtual void cancel(ExecutorHandle handle) = 0;
  // Seconds on the executor's monotonic clock.
  virtual double now() const = 0;
};

// A delay that restarts on every schedule(): the last call wins.
class Debouncer {
 public:
  Debouncer(Executor& executor, double seconds) : executor_(executor), seconds_(seconds) {}
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  ~Debouncer() { cancel(); }

  void schedule(std::function<void()> work) {
    cancel();
    handle_ = executor_.postAfter(seconds_, [this, work = std::move(work)] {
      handle_ = 0;
      work();
    });
  }
  void cancel() {
    if (handle_ != 0) executor_.cancel(handle_);
    handle_ = 0;
  }
  bool pending() const { return handle_ != 0; }

 private:
  Executor& executor_;
  double seconds_;
  ExecutorHandle handle_ = 0;
};

}  // namespace VelmarPlatform
