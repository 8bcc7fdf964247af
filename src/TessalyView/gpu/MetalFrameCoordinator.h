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

class MetalRecoveryClock {
public:
    virtual ~MetalRecoveryClock() = default;
    // Monotonic seconds.
    virtual double now() const = 0;
};

class MetalRecoveryScheduledTask {
public:
    virtual ~MetalRecoveryScheduledTask() = default;
    virtual void cancel() = 0;
};

class MetalRecoveryScheduler {
public:
    virtual ~MetalRecoveryScheduler() = default;
    virtual std::shared_ptr<MetalRecoveryScheduledTask> schedule(double after, std::function<void()> work) = 0;
};

// CLOCK_MONOTONIC: it stops while the machine sleeps.
class SystemMetalRecoveryClock final : public MetalRecoveryClock {
public:
    double now() const override;
};

// Delayed work on the main thread's executor, cancellable by its handle.
class ExecutorMetalRecoveryScheduler final : public MetalRecoveryScheduler {
public:
    explicit ExecutorMetalRecoveryScheduler(VelmarPlatform::Executor& executor) : executor_(executor) {}
    std::shared_ptr<MetalRecoveryScheduledTask> schedule(double after, std::function<void()> work) override;

private:
    VelmarPlatform::Executor& executor_;
};

class MetalFrameCoordinator : public std::enable_shared_from_this<MetalFrameCoordinator> {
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
        std::function<void(MetalFrameRefusalReason)> requestDraw;
        std::function<void(const MetalRendererRecoveryReport&)> requestRecovery;
        std::function<void()> becameIdle;
    };

    // Timers hold the coordinator weakly, so it is always made shared.
    static std::shared_ptr<MetalFrameCoordinator> make(std::shared_ptr<MetalRecoveryClock> clock,
                                                       std::shared_ptr<MetalRecoveryScheduler> scheduler,
                                                       Callbacks callbacks);

    std::optional<Token> beginFrame();
    void refuse(Token token, MetalFrameRefusalReason reason);
    void didSubmit(Token token, std::function<MetalTrackedCommandBufferStatus()> status,
                   std::function<std::optional<std::string>()> error);
    // Any thread: the GPU's completion as well as the frame watchdog.
    void complete(Token token, MetalTrackedCommandBufferStatus status, std::optional<std::string> error);
    void invalidate();
    bool hasActiveFrame() const;

    MetalFrameCoordinator(std::shared_ptr<MetalRecoveryClock> clock, std::shared_ptr<MetalRecoveryScheduler> scheduler,
                          Callbacks callbacks);

private:
    struct CommandBufferProbe {
        std::function<MetalTrackedCommandBufferStatus()> status;
        std::function<std::optional<std::string>()> error;
    };
    struct ActiveFrame {
        Token token;
        double startedAt = 0;
        std::optional<CommandBufferProbe> commandBuffer;
        bool pendingRedraw = false;
        bool recoveryRequested = false;
        std::shared_ptr<MetalRecoveryScheduledTask> watchdog;
    };

    double since(double start) const;
    void armWatchdogLocked(ActiveFrame& frame);
    void scheduleRetryLocked(MetalFrameRefusalReason reason);
    void retryFired(MetalFrameRefusalReason reason);
    void startFailureEpisodeLocked(MetalFrameRefusalReason reason);
    void resetFailureEpisodeLocked();
    void frameWatchdogFired(Token token);
    void failureWatchdogFired();
    static void cancel(std::shared_ptr<MetalRecoveryScheduledTask>& task);

    mutable std::mutex lock_;
    const std::shared_ptr<MetalRecoveryClock> clock_;
    const std::shared_ptr<MetalRecoveryScheduler> scheduler_;
    const Callbacks callbacks_;
    uint64_t nextToken_ = 1;
    std::optional<ActiveFrame> activeFrame_;
    int retryIndex_ = 0;
    std::shared_ptr<MetalRecoveryScheduledTask> retryTask_;
    std::optional<double> failureStartedAt_;
    std::optional<MetalFrameRefusalReason> lastFailureReason_;
    std::shared_ptr<MetalRecoveryScheduledTask> failureWatchdog_;
    bool failureRecoveryRequested_ = false;
    bool invalidated_ = false;
};

}  // namespace TessalyView
