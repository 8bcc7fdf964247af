/*
 * Runs posted work on the thread that context_ lives on, at once or after a delay, and lets any
 * thread cancel it by handle. A handle stays in live_ until its work starts or is cancelled;
 * whoever erases it first decides whether the work runs. mutex_ guards live_ and next_, while
 * timers_ is touched without it and so belongs to context_'s thread.
 */
#include "VelmarQtPlatform/QtExecutor.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <ctime>

namespace VelmarQtPlatform {

QtExecutor::QtExecutor() = default;

QtExecutor::~QtExecutor() {
  for (auto& [handle, timer] : timers_) delete timer;
}

QtExecutor& QtExecutor::main() {
  static QtExecutor* executor = [] {
    auto* e = new QtExecutor();
    // Without an application at the first call, context_ stays on the calling thread for good.
    if (auto* app = QCoreApplication::instance()) e->context_.moveToThread(app->thread());
    return e;
  }();
  return *executor;
}

// The lock is released before the caller runs the work, so work may itself post or cancel.
bool QtExecutor::take(VelmarPlatform::ExecutorHandle handle) {
  std::lock_guard lock(mutex_);
  return live_.erase(handle) > 0;
}

VelmarPlatform::ExecutorHandle QtExecutor::post(std::function<void()> work) {
  VelmarPlatform::ExecutorHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = ++next_;
    live_.insert(handle);
  }
  QMetaObject::invokeMethod(
      &context_,
      [this, handle, work = std::move(work)] {
        if (take(handle)) work();
      },
      Qt::QueuedConnection);
  return handle;
}

void QtExecutor::startTimer(VelmarPlatform::ExecutorHandle handle, int milliseconds, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // A cancel may have come while the start was queued from another thread.
    if (!live_.count(handle)) return;
  }
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  timers_[handle] = timer;
  QObject::connect(timer, &QTimer::timeout, &context_, [this, handle, timer, work = std::move(work)] {
    timers_.erase(handle);
    // The timer is still emitting its signal here, so it can't be deleted directly.
    timer->deleteLater();
    if (take(handle)) work();
  });
  timer->start(milliseconds);
}

VelmarPlatform::ExecutorHandle QtExecutor::postAfter(double seconds, std::function<void()> work) {
  // NaN and infinity also become 0. Below, 0.0012 s gives 2 ms, and the cap keeps the value within
  // int.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  VelmarPlatform::ExecutorHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = ++next_;
    live_.insert(handle);
  }
  // Timers resolve whole milliseconds; round up so nothing runs early.
  const int ms = static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2.0e9));
  if (QThread::currentThread() == context_.thread()) {
    startTimer(handle, ms, std::move(work));
  } else {
    QMetaObject::invokeMethod(
        &context_, [this, handle, ms, work = std::move(work)]() mutable { startTimer(handle, ms, std::move(work)); },
        Qt::QueuedConnection);
  }
  return handle;
}

void QtExecutor::cancel(VelmarPlatform::ExecutorHandle handle) {
  {
    std::lock_guard lock(mutex_);
    live_.erase(handle);
  }
  // From another thread the timer keeps running, but take() then fails and the work is dropped.
  if (QThread::currentThread() == context_.thread()) {
    auto it = timers_.find(handle);
    if (it != timers_.end()) {
      it->second->stop();
      it->second->deleteLater();
      timers_.erase(it);
    }
  }
}

double QtExecutor::now() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace VelmarQtPlatform
