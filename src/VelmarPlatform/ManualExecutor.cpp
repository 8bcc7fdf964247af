/*
 * Holds posted work in a map ordered by due time and handle, and runs it on whichever thread calls
 * runPending(), advance() or waitAndRun(). The virtual clock moves only in runOne() and advance();
 * one mutex guards it and both maps. The second map gives cancel() the due time it needs to
 * rebuild a queue key.
 */
#include "VelmarPlatform/ManualExecutor.h"

#include <chrono>
#include <cmath>

namespace VelmarPlatform {

ExecutorHandle ManualExecutor::post(std::function<void()> work) { return postAfter(0, std::move(work)); }

ExecutorHandle ManualExecutor::postAfter(double seconds, std::function<void()> work) {
  // A NaN in the key would break the map's ordering, so odd delays count as zero.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  std::lock_guard lock(mutex_);
  const auto handle = ++next_;
  const double due = now_ + seconds;
  queue_.emplace(std::pair{due, handle}, std::move(work));
  due_.emplace(handle, due);
  posted_.notify_all();
  return handle;
}

void ManualExecutor::cancel(ExecutorHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = due_.find(handle);
  if (it == due_.end()) return;
  queue_.erase({it->second, handle});
  due_.erase(it);
}

double ManualExecutor::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualExecutor::runOne(double until) {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    auto it = queue_.begin();
    if (it->first.first > until) return false;
    if (it->first.first > now_) now_ = it->first.first;
    // The item leaves both maps before it runs, so cancelling it now does nothing. It runs after
    // the lock is released, so it may itself post or cancel.
    work = std::move(it->second);
    due_.erase(it->first.second);
    queue_.erase(it);
  }
  work();
  return true;
}

std::size_t ManualExecutor::runPending() {
  std::size_t n = 0;
  while (runOne(now())) ++n;
  return n;
}

std::size_t ManualExecutor::advance(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // The end is fixed first: from 10, advance(3) runs an item due at 11, then one which that item
  // posts with delay 1 at 12, and stops at 13.
  const double until = now() + seconds;
  std::size_t n = 0;
  while (runOne(until)) ++n;
  std::lock_guard lock(mutex_);
  if (now_ < until) now_ = until;
  return n;
}

bool ManualExecutor::waitAndRun(double timeout) {
  {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
      return !queue_.empty() && queue_.begin()->first.first <= now_;
    });
  }
  return runPending() > 0;
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace VelmarPlatform
