#pragma once
// How the terminal view hosts a GPU renderer: switching the GPU path on and
// off, rebinding to a new window, answering the renderer's reports, and the
// recovery throttle that replaces a failed renderer at most once per 30 s
// and otherwise falls back to CPU drawing. The surface (a GPU view with its
// renderer) comes from a factory; nothing in the application switches the
// GPU path on, and the tests drive the state machine over a fake surface.
#include <QRectF>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarPlatform/Signal.h"

namespace TessalyView {

class TerminalView;

enum class GpuRendererState { disabled, waitingForFirstFrame, healthy, recovering, fellBackToCpu };

struct GpuRendererStatus {
    GpuRendererState state = GpuRendererState::disabled;
    uint64_t presentedFrameCount = 0;
    std::optional<double> lastFramePresentedAt;
    bool operator==(const GpuRendererStatus&) const = default;
};

enum class GpuFrameRefusalReason {
    activeFrame,
    missingDrawable,
    missingRenderPassDescriptor,
    missingCommandBuffer,
    missingRenderEncoder
};
enum class GpuTrackedCommandBufferStatus { notEnqueued, enqueued, committed, scheduled, completed, error };

// Raw texts match exactly, letter case included; anything else is no value.
const char* rawValue(GpuFrameRefusalReason reason);
std::optional<GpuFrameRefusalReason> gpuFrameRefusalReason(std::string_view raw);
const char* rawValue(GpuTrackedCommandBufferStatus status);
std::optional<GpuTrackedCommandBufferStatus> gpuTrackedCommandBufferStatus(std::string_view raw);
// A command buffer's numeric status: 0 to 4 in order, anything above is an error.
GpuTrackedCommandBufferStatus trackedCommandBufferStatus(uint64_t value);

// How row vertex data is kept on the GPU.
enum class GpuBufferingMode { perRowPersistent, perFrameAggregated };

// TESSALY_PROFILE exactly "1" switches the renderer's profiling lines on.
bool gpuProfilingEnabled(const char* environmentValue);

struct GpuRendererRecoveryReport {
    GpuFrameRefusalReason reason = GpuFrameRefusalReason::missingDrawable;
    double failureDuration = 0;
    std::optional<GpuTrackedCommandBufferStatus> commandBufferStatus;
    std::optional<std::string> commandBufferError;
};

struct GpuError {
    enum class Kind {
        shaderLibraryLoadFailed,
        shaderFunctionMissing,
        shaderSourceMissing,
        shaderCompilationFailed,
        pipelineCreationFailed,
        glWidgetsUnavailable,
        deviceUnavailable,
        commandQueueUnavailable,
        atlasUnavailable,
        shaderLibraryMissing,
        samplerUnavailable
    };
    Kind kind;
    std::string detail;
    std::string description() const;
    bool operator==(const GpuError&) const = default;
};

// A GPU view with its renderer.
class GpuSurface {
public:
    virtual ~GpuSurface() = default;
    virtual void setNeedsDisplay() = 0;
    virtual void drawNow() = 0;
    // Invalidates the frame coordinator; a frame in flight stays until done.
    virtual void invalidate() = 0;
    virtual bool hasFrameInFlight() const = 0;
    virtual void removeFromView() = 0;
};

class GpuSurfaceFactory {
public:
    virtual ~GpuSurfaceFactory() = default;
    virtual bool hasDevice() const = 0;
    virtual std::expected<std::shared_ptr<GpuSurface>, GpuError> makeSurface(const QRectF& frame) = 0;
};

class GpuRendererHost {
public:
    explicit GpuRendererHost(TerminalView& view);

    static constexpr const char* statusDidChangeNotification = "Tessaly.TerminalView.metalRendererStatusDidChange";
    // TESSALY_METAL_LIVE_RESIZE_THROTTLE: absent or anything but "0", "false", "FALSE" is on.
    static bool liveResizeThrottleEnabled();
    static bool liveResizeThrottle(const char* environmentValue);

    // None means no GPU device on this machine.
    void setFactory(GpuSurfaceFactory* factory) { factory_ = factory; }
    std::expected<void, GpuError> setUseGpu(bool enabled);
    bool isUsingGpuRenderer() const { return useGpuRenderer_; }
    const GpuRendererStatus& status() const { return status_; }
    VelmarPlatform::Signal<GpuRendererStatus> statusDidChange;

    // A forced drawing scale; a change while the GPU path is on redraws the surface.
    std::optional<double> scaleFactorOverride() const { return scaleFactorOverride_; }
    void setScaleFactorOverride(std::optional<double> value);
    // The override when it is finite, else the view's backing scale.
    double renderingScaleFactor() const;
    // The scale a frame is drawn at: the above, raised to at least 1.
    double frameScaleFactor() const;

    GpuSurface* surface() const { return surface_.get(); }
    const std::vector<std::shared_ptr<GpuSurface>>& retired() const { return retired_; }
    std::optional<double> lastReplacementAt() const { return lastReplacementAt_; }
    bool recoveryIntervalOpen() const { return recoveryIntervalOpen_; }
    bool signpostsEnabled;

    // The window the surface was made for; a move to another one rebinds.
    void viewMovedToWindow(const void* window);
    // What the window system says about the view's window.
    struct Visibility {
        bool hasWindow = false, windowVisible = false, miniaturized = false, occluded = false, viewHidden = false;
    };
    Visibility visibility;
    bool isGpuRendererEligibleForRetry() const;

    // The renderer's reports.
    void didPresent(GpuSurface& surface, double at);
    void requiresRecovery(GpuSurface& surface, const GpuRendererRecoveryReport& report);
    void didBecomeIdle(GpuSurface& surface);

private:
    void setStatus(GpuRendererStatus status);
    void retire(const std::shared_ptr<GpuSurface>& surface);
    void replaceAfterFailure();
    void fallBack(const GpuError& error);
    void openRecoveryInterval();
    void closeRecoveryInterval();
    void detachSurface();

    TerminalView& view_;
    GpuSurfaceFactory* factory_ = nullptr;
    bool useGpuRenderer_ = false;
    std::shared_ptr<GpuSurface> surface_;
    std::vector<std::shared_ptr<GpuSurface>> retired_;
    std::optional<double> lastReplacementAt_;
    GpuRendererStatus status_;
    const void* boundWindow_ = nullptr;
    bool recoveryIntervalOpen_ = false;
    std::optional<double> scaleFactorOverride_;
};

}  // namespace TessalyView
