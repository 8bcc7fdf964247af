#pragma once
// The executor of the application: work runs on the Qt event loop of the
// thread that made the executor (the main thread), delays on precise
// single-shot timers, the clock is the monotonic one.
#include <QObject>

#include <map>
#include <mutex>
#include <set>

#include "VelmarPlatform/Executor.h"

class QTimer;

namespace VelmarQtPlatform {

class QtExecutor final : public VelmarPlatform::Executor {
 public:
  QtExecutor();
  ~QtExecutor() override;
  QtExecutor(const QtExecutor&) = delete;
  QtExecutor& operator=(const QtExecutor&) = delete;

  VelmarPlatform::ExecutorHandle post(std::function<void()> work) override;
  VelmarPlatform::ExecutorHandle postAfter(double seconds, std::function<void()> work) override;
  void cancel(VelmarPlatform::ExecutorHandle handle) override;
  double now() const override;

  // The executor of the running application (made on first use, on the main thread).
  static QtExecutor& main();

 private:
  bool take(VelmarPlatform::ExecutorHandle handle);
  void startTimer(VelmarPlatform::ExecutorHandle handle, int milliseconds, std::function<void()> work);

  QObject context_;
  std::mutex mutex_;
  VelmarPlatform::ExecutorHandle next_ = 0;
  std::set<VelmarPlatform::ExecutorHandle> live_;
  std::map<VelmarPlatform::ExecutorHandle, QTimer*> timers_;  // main thread only
};

}  // namespace VelmarQtPlatform
