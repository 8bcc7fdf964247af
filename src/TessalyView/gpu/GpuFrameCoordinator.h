#pragma once
// Admits one GPU frame at a time, retries with a short back-off while frames
// cannot be started, and watches for frames that never finish and for
// episodes in which no frame can start. Free of Qt: the clock and the timer
// service are interfaces, so the tests run it in virtual time.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TessalyView/GpuRendererHost.h"

namespace VelmarPlatform {
class Executor;
}

namespace TessalyView {

class GpuRecoveryClock {
public:
    virtual ~GpuRecoveryClock() = default;
    // Monotonic seconds.
    virtual double now() const = 0;
};

class GpuRecoveryScheduledTask {
public:
    virtual ~GpuRecoveryScheduledTask() = default;
    virtual void cancel() = 0;
};

class GpuRecoveryScheduler {
public:
    virtual ~GpuRecoveryScheduler() = default;
    virtual std::shared_ptr<GpuRecoveryScheduledTask> schedule(double after, std::function<void()> work) = 0;
};

// CLOCK_MONOTONIC: it stops while the machine sleeps.
class SystemGpuRecoveryClock final : public GpuRecoveryClock {
public:
    double now() const override;
};

// Delayed work on the main thread's executor, cancellable by its handle.
class ExecutorGpuRecoveryScheduler final : public GpuRecoveryScheduler {
public:
    explicit ExecutorGpuRecoveryScheduler(VelmarPlatform::Executor& executor) : executor_(executor) {}
    std::shared_ptr<GpuRecoveryScheduledTask> schedule(double after, std::function<void()> work) override;

private:
    VelmarPlatform::Executor& executor_;
};

class GpuFrameCoordinator : public std::enable_shared_from_this<GpuFrameCoordinator> {
public:
    struct Token {
        uint64_t value = 0;
        bool operator==(const Token&) const = default;
    };
    static constexpr double retryDelays[5] = {0.016, 0.033, 0.066, 0.125, 0.25};
    static constexpr double frameWatchdogDelay = 1.0;
    static constexpr double failureWatchdogDelay = 1.0;

    struct Callbacks {
        // Called with the lock held, on the main thread; must not call back in.
        std::function<bool()> isRetryEligible;
        std::function<void(GpuFrameRefusalReason)> requestDraw;
        std::function<void(const GpuRendererRecoveryReport&)> requestRecovery;
        std::function<void()> becameIdle;
    };

    // Timers hold the coordinator weakly, so it is always made shared.
    static std::shared_ptr<GpuFrameCoordinator> make(std::shared_ptr<GpuRecoveryClock> clock,
                                                       std::shared_ptr<GpuRecoveryScheduler> scheduler,
                                                       Callbacks callbacks);

    std::optional<Token> beginFrame();
    void refuse(Token token, GpuFrameRefusalReason reason);
    void didSubmit(Token token, std::function<GpuTrackedCommandBufferStatus()> status,
                   std::function<std::optional<std::string>()> error);
    // Any thread: the GPU's completion as well as the frame watchdog.
    void complete(Token token, GpuTrackedCommandBufferStatus status, std::optional<std::string> error);
    void invalidate();
    bool hasActiveFrame() const;

    GpuFrameCoordinator(std::shared_ptr<GpuRecoveryClock> clock, std::shared_ptr<GpuRecoveryScheduler> scheduler,
                          Callbacks callbacks);

private:
    struct CommandBufferProbe {
        std::function<GpuTrackedCommandBufferStatus()> status;
        std::function<std::optional<std::string>()> error;
    };
    struct ActiveFrame {
        Token token;
        double startedAt = 0;
        std::optional<CommandBufferProbe> commandBuffer;
        bool pendingRedraw = false;
        bool recoveryRequested = false;
        std::shared_ptr<GpuRecoveryScheduledTask> watchdog;
    };

    double since(double start) const;
    void armWatchdogLocked(ActiveFrame& frame);
    void scheduleRetryLocked(GpuFrameRefusalReason reason);
    void retryFired(GpuFrameRefusalReason reason);
    void startFailureEpisodeLocked(GpuFrameRefusalReason reason);
    void resetFailureEpisodeLocked();
    void frameWatchdogFired(Token token);
    void failureWatchdogFired();
    static void cancel(std::shared_ptr<GpuRecoveryScheduledTask>& task);

    mutable std::mutex lock_;
    const std::shared_ptr<GpuRecoveryClock> clock_;
    const std::shared_ptr<GpuRecoveryScheduler> scheduler_;
    const Callbacks callbacks_;
    uint64_t nextToken_ = 1;
    std::optional<ActiveFrame> activeFrame_;
    int retryIndex_ = 0;
    std::shared_ptr<GpuRecoveryScheduledTask> retryTask_;
    std::optional<double> failureStartedAt_;
    std::optional<GpuFrameRefusalReason> lastFailureReason_;
    std::shared_ptr<GpuRecoveryScheduledTask> failureWatchdog_;
    bool failureRecoveryRequested_ = false;
    bool invalidated_ = false;
};

}  // namespace TessalyView
