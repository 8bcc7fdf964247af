/*
 * Lets one frame be in flight at a time and drives retries and recovery when frames are refused or
 * hang. A frame runs from beginFrame either to refuse or through didSubmit to complete, and its
 * token makes late calls for an older frame harmless. Refusals open a failure episode with growing
 * retry steps and a watchdog; a submit closes it. lock_ guards the shared state: isRetryEligible
 * is called with it held, the other callbacks after it is released, so they may call back in.
 */
#include "TessalyView/gpu/GpuFrameCoordinator.h"

#include <time.h>

#include <algorithm>

#include "VelmarPlatform/Executor.h"

namespace TessalyView {

// Seconds on the monotonic clock, which setting the wall clock does not move; 5 s and 250000000 ns
// give 5.25.
double SystemGpuRecoveryClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {
class ExecutorTask final : public GpuRecoveryScheduledTask {
public:
    ExecutorTask(VelmarPlatform::Executor& executor, VelmarPlatform::ExecutorHandle handle)
        : executor_(executor), handle_(handle) {}
    void cancel() override { executor_.cancel(handle_); }

private:
    // Held by reference, so the executor has to outlive the task.
    VelmarPlatform::Executor& executor_;
    VelmarPlatform::ExecutorHandle handle_;
};
}  // namespace

std::shared_ptr<GpuRecoveryScheduledTask> ExecutorGpuRecoveryScheduler::schedule(double after,
                                                                                    std::function<void()> work) {
    return std::make_shared<ExecutorTask>(executor_, executor_.postAfter(after, std::move(work)));
}

// The timers use weak_from_this, which needs an owning shared_ptr; without one they would find no
// coordinator and do nothing.
std::shared_ptr<GpuFrameCoordinator> GpuFrameCoordinator::make(std::shared_ptr<GpuRecoveryClock> clock,
                                                                   std::shared_ptr<GpuRecoveryScheduler> scheduler,
                                                                   Callbacks callbacks) {
    return std::make_shared<GpuFrameCoordinator>(std::move(clock), std::move(scheduler), std::move(callbacks));
}

GpuFrameCoordinator::GpuFrameCoordinator(std::shared_ptr<GpuRecoveryClock> clock,
                                             std::shared_ptr<GpuRecoveryScheduler> scheduler, Callbacks callbacks)
    : clock_(std::move(clock)), scheduler_(std::move(scheduler)), callbacks_(std::move(callbacks)) {}

double GpuFrameCoordinator::since(double start) const { return std::max(0.0, clock_->now() - start); }

// Also empties the slot, because an empty slot is how the other methods see that no timer is
// armed.
void GpuFrameCoordinator::cancel(std::shared_ptr<GpuRecoveryScheduledTask>& task) {
    if (task) task->cancel();
    task.reset();
}

void GpuFrameCoordinator::armWatchdogLocked(ActiveFrame& frame) {
    // The weak pointer keeps a waiting timer from holding the coordinator alive, and the token
    // lets it recognise that its frame is over.
    std::weak_ptr<GpuFrameCoordinator> weak = weak_from_this();
    Token token = frame.token;
    frame.watchdog = scheduler_->schedule(frameWatchdogDelay, [weak, token] {
        if (auto self = weak.lock()) self->frameWatchdogFired(token);
    });
}

std::optional<GpuFrameCoordinator::Token> GpuFrameCoordinator::beginFrame() {
    std::unique_lock guard(lock_);
    if (!activeFrame_) {
        if (invalidated_) return std::nullopt;
        Token token{nextToken_++};
        activeFrame_ = ActiveFrame{token, clock_->now(), std::nullopt, false, false, nullptr};
        if (callbacks_.isRetryEligible()) armWatchdogLocked(*activeFrame_);
        return token;
    }
    // The refused draw is remembered here, and complete asks for it again.
    activeFrame_->pendingRedraw = true;
    // The frame may have begun while retries were not eligible and so have no watchdog. One is
    // armed now, unless recovery was already requested for this frame.
    if (!activeFrame_->watchdog && !activeFrame_->recoveryRequested && callbacks_.isRetryEligible())
        armWatchdogLocked(*activeFrame_);
    scheduleRetryLocked(GpuFrameRefusalReason::activeFrame);
    return std::nullopt;
}

void GpuFrameCoordinator::refuse(Token token, GpuFrameRefusalReason reason) {
    {
        std::unique_lock guard(lock_);
        if (!activeFrame_ || activeFrame_->token != token) return;
        cancel(activeFrame_->watchdog);
        activeFrame_.reset();
        // The episode comes before the retry, since it sets retryIndex_ back to 0 when retries are
        // not eligible.
        startFailureEpisodeLocked(reason);
        scheduleRetryLocked(reason);
    }
    callbacks_.becameIdle();
}

void GpuFrameCoordinator::didSubmit(Token token, std::function<GpuTrackedCommandBufferStatus()> status,
                                      std::function<std::optional<std::string>()> error) {
    std::unique_lock guard(lock_);
    if (!activeFrame_ || activeFrame_->token != token) return;
    // From here on the frame counts as submitted: invalidate leaves it to complete, and the
    // watchdog can ask for its status.
    activeFrame_->commandBuffer = CommandBufferProbe{std::move(status), std::move(error)};
    // This also cancels a retry that a blocked beginFrame scheduled; pendingRedraw still covers
    // that draw.
    resetFailureEpisodeLocked();
}

void GpuFrameCoordinator::complete(Token token, GpuTrackedCommandBufferStatus status,
                                     std::optional<std::string> error) {
    std::optional<GpuRendererRecoveryReport> report;
    bool pendingRedraw = false;
    {
        std::unique_lock guard(lock_);
        if (!activeFrame_ || activeFrame_->token != token) return;
        cancel(activeFrame_->watchdog);
        // Copied out because the reset below destroys the frame.
        double startedAt = activeFrame_->startedAt;
        pendingRedraw = activeFrame_->pendingRedraw;
        activeFrame_.reset();
        if (status == GpuTrackedCommandBufferStatus::error && !invalidated_)
            report = GpuRendererRecoveryReport{GpuFrameRefusalReason::activeFrame, since(startedAt),
                                                 GpuTrackedCommandBufferStatus::error, std::move(error)};
    }
    callbacks_.becameIdle();
    // A failed frame asks for recovery instead of the pending redraw.
    if (report) {
        callbacks_.requestRecovery(*report);
        return;
    }
    if (pendingRedraw) {
        bool invalidated;
        {
            // Read afresh, as invalidate may have run while the lock was free, even from within
            // becameIdle.
            std::unique_lock guard(lock_);
            invalidated = invalidated_;
        }
        if (!invalidated) callbacks_.requestDraw(GpuFrameRefusalReason::activeFrame);
    }
}

void GpuFrameCoordinator::invalidate() {
    {
        std::unique_lock guard(lock_);
        invalidated_ = true;
        cancel(retryTask_);
        cancel(failureWatchdog_);
        // A submitted frame stays active until complete, which then reports idle. One not yet
        // submitted is dropped here and reported idle below.
        if (!activeFrame_ || activeFrame_->commandBuffer) return;
        cancel(activeFrame_->watchdog);
        activeFrame_.reset();
    }
    callbacks_.becameIdle();
}

bool GpuFrameCoordinator::hasActiveFrame() const {
    std::unique_lock guard(lock_);
    return activeFrame_.has_value();
}

void GpuFrameCoordinator::scheduleRetryLocked(GpuFrameRefusalReason reason) {
    // At most one retry waits at a time; further refusals neither add one nor advance the delay.
    if (invalidated_ || retryTask_ || !callbacks_.isRetryEligible()) return;
    int i = retryIndex_;
    // Successive retries use entries 0, 1, 2, 3, 4 and then 4 again, until the index is reset.
    double delay = retryDelays[std::min(i, 4)];
    retryIndex_ = std::min(i + 1, 4);
    std::weak_ptr<GpuFrameCoordinator> weak = weak_from_this();
    retryTask_ = scheduler_->schedule(delay, [weak, reason] {
        if (auto self = weak.lock()) self->retryFired(reason);
    });
}

void GpuFrameCoordinator::retryFired(GpuFrameRefusalReason reason) {
    std::unique_lock guard(lock_);
    // Emptied first, or scheduleRetryLocked would take this finished timer for a waiting one.
    retryTask_.reset();
    if (invalidated_ || !callbacks_.isRetryEligible()) return;
    // The draw request can lead straight into beginFrame, which takes the lock itself.
    guard.unlock();
    callbacks_.requestDraw(reason);
    guard.lock();
    // State may have changed meanwhile, so this call checks it again and keeps a retry that the
    // draw already scheduled.
    scheduleRetryLocked(reason);
}

void GpuFrameCoordinator::startFailureEpisodeLocked(GpuFrameRefusalReason reason) {
    lastFailureReason_ = reason;
    if (!callbacks_.isRetryEligible()) {
        failureStartedAt_.reset();
        cancel(failureWatchdog_);
        failureRecoveryRequested_ = false;
        retryIndex_ = 0;
        return;
    }
    // Later failures only update the reason; the start time and watchdog stay those of the first,
    // so the reported duration spans the whole episode.
    if (failureStartedAt_) return;
    failureStartedAt_ = clock_->now();
    failureRecoveryRequested_ = false;
    std::weak_ptr<GpuFrameCoordinator> weak = weak_from_this();
    failureWatchdog_ = scheduler_->schedule(failureWatchdogDelay, [weak] {
        if (auto self = weak.lock()) self->failureWatchdogFired();
    });
}

void GpuFrameCoordinator::resetFailureEpisodeLocked() {
    cancel(retryTask_);
    retryIndex_ = 0;
    cancel(failureWatchdog_);
    failureStartedAt_.reset();
    lastFailureReason_.reset();
    failureRecoveryRequested_ = false;
}

void GpuFrameCoordinator::frameWatchdogFired(Token token) {
    std::unique_lock guard(lock_);
    if (!activeFrame_ || activeFrame_->token != token || activeFrame_->recoveryRequested || invalidated_) return;
    // Cleared before the eligibility test, so that a later beginFrame can arm a new watchdog for
    // the same frame.
    activeFrame_->watchdog.reset();
    if (!callbacks_.isRetryEligible()) return;
    activeFrame_->recoveryRequested = true;
    // The probe is copied because the frame may end once the lock is released, and the status
    // calls run without it.
    std::optional<CommandBufferProbe> probe = activeFrame_->commandBuffer;
    double startedAt = activeFrame_->startedAt;
    guard.unlock();
    if (!probe) {
        callbacks_.requestRecovery({GpuFrameRefusalReason::activeFrame, since(startedAt), std::nullopt, std::nullopt});
        return;
    }
    GpuTrackedCommandBufferStatus status = probe->status();
    std::optional<std::string> error = probe->error();
    // The buffer has finished but complete has not been called for it, so the frame is ended here.
    // A later complete with this token finds no match and returns.
    if (status == GpuTrackedCommandBufferStatus::error) {
        complete(token, status, std::move(error));
    } else if (status == GpuTrackedCommandBufferStatus::completed) {
        complete(token, status, std::nullopt);
    } else {
        // The buffer is still unfinished, so recovery is requested and the frame stays active.
        callbacks_.requestRecovery({GpuFrameRefusalReason::activeFrame, since(startedAt), status, std::move(error)});
    }
}

void GpuFrameCoordinator::failureWatchdogFired() {
    std::unique_lock guard(lock_);
    failureWatchdog_.reset();
    if (invalidated_) return;
    // Forgetting the episode lets the next failure start a new one with its own start time and
    // watchdog.
    if (!callbacks_.isRetryEligible()) {
        failureStartedAt_.reset();
        lastFailureReason_.reset();
        failureRecoveryRequested_ = false;
        retryIndex_ = 0;
        return;
    }
    if (failureRecoveryRequested_ || !failureStartedAt_ || !lastFailureReason_) return;
    // Asks once per episode: failureStartedAt_ stays set, so further refusals do not arm this
    // watchdog again until the episode is reset.
    failureRecoveryRequested_ = true;
    GpuRendererRecoveryReport report{*lastFailureReason_, since(*failureStartedAt_), std::nullopt, std::nullopt};
    guard.unlock();
    callbacks_.requestRecovery(report);
}

}  // namespace TessalyView
