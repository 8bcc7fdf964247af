/*
 * Switches a terminal view between a GPU surface and its ordinary CPU drawing, and recovers when
 * the surface fails. The factory makes surfaces; the current one reports back through didPresent,
 * requiresRecovery and didBecomeIdle, and the first two ignore a surface that has been replaced. A
 * failure leads to a new surface, or to CPU drawing if one was tried shortly before. Replaced
 * surfaces with a frame in flight are held until they report idle. Status changes go out through
 * one signal.
 */
#include "TessalyView/GpuRendererHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "TessalyView/CaretView.h"
#include "TessalyView/TerminalView.h"
#include "VelmarPlatform/SystemLog.h"

namespace TessalyView {

namespace {
const VelmarPlatform::SystemLog& defaultLog() {
    static const VelmarPlatform::SystemLog log("", "");
    return log;
}
}  // namespace

// These names are also parsed back by the functions below, so they must stay distinct. The empty
// string is reached just for a value outside the enumerators.
const char* rawValue(GpuFrameRefusalReason r) {
    switch (r) {
        case GpuFrameRefusalReason::activeFrame: return "activeFrame";
        case GpuFrameRefusalReason::missingDrawable: return "missingDrawable";
        case GpuFrameRefusalReason::missingRenderPassDescriptor: return "missingRenderPassDescriptor";
        case GpuFrameRefusalReason::missingCommandBuffer: return "missingCommandBuffer";
        case GpuFrameRefusalReason::missingRenderEncoder: return "missingRenderEncoder";
    }
    return "";
}
const char* rawValue(GpuTrackedCommandBufferStatus s) {
    switch (s) {
        case GpuTrackedCommandBufferStatus::notEnqueued: return "notEnqueued";
        case GpuTrackedCommandBufferStatus::enqueued: return "enqueued";
        case GpuTrackedCommandBufferStatus::committed: return "committed";
        case GpuTrackedCommandBufferStatus::scheduled: return "scheduled";
        case GpuTrackedCommandBufferStatus::completed: return "completed";
        case GpuTrackedCommandBufferStatus::error: return "error";
    }
    return "";
}

std::optional<GpuFrameRefusalReason> gpuFrameRefusalReason(std::string_view raw) {
    // The list is written out by hand: a new reason must be added here too, or its name will not
    // be recognised.
    for (auto r : {GpuFrameRefusalReason::activeFrame, GpuFrameRefusalReason::missingDrawable,
                   GpuFrameRefusalReason::missingRenderPassDescriptor, GpuFrameRefusalReason::missingCommandBuffer,
                   GpuFrameRefusalReason::missingRenderEncoder})
        if (raw == rawValue(r)) return r;
    return std::nullopt;
}

std::optional<GpuTrackedCommandBufferStatus> gpuTrackedCommandBufferStatus(std::string_view raw) {
    // 0 to 4 cast straight to a status, and 5 goes past that range to reach error, so the loop
    // covers all six names.
    for (uint64_t i = 0; i <= 5; ++i)
        if (raw == rawValue(trackedCommandBufferStatus(i))) return trackedCommandBufferStatus(i);
    return std::nullopt;
}

GpuTrackedCommandBufferStatus trackedCommandBufferStatus(uint64_t value) {
    // Numbers above 4 become error, so an unknown value such as 9 does not turn into an invalid
    // enumerator.
    return value <= 4 ? static_cast<GpuTrackedCommandBufferStatus>(value) : GpuTrackedCommandBufferStatus::error;
}

// Just the exact text "1" switches profiling on; "true" or an unset variable does not.
bool gpuProfilingEnabled(const char* value) { return value && std::strcmp(value, "1") == 0; }

std::string GpuError::description() const {
    switch (kind) {
        case Kind::shaderLibraryLoadFailed: return "Failed to load Metal library: " + detail;
        case Kind::shaderFunctionMissing: return "Metal library missing required function: " + detail;
        case Kind::shaderSourceMissing: return "Failed to load Metal shader source: " + detail;
        case Kind::shaderCompilationFailed: return "Failed to compile Metal shader source: " + detail;
        case Kind::pipelineCreationFailed: return "Failed to create Metal pipeline: " + detail;
        case Kind::glWidgetsUnavailable: return "MetalKit is unavailable.";
        case Kind::deviceUnavailable: return "No Metal device is available.";
        case Kind::commandQueueUnavailable: return "Failed to create Metal command queue.";
        case Kind::atlasUnavailable: return "Failed to create the glyph atlas.";
        case Kind::shaderLibraryMissing: return "Failed to locate a Metal library in bundle resources.";
        case Kind::samplerUnavailable: return "Failed to create Metal sampler state.";
    }
    return "";
}

GpuRendererHost::GpuRendererHost(TerminalView& view) : view_(view) {
    signpostsEnabled = gpuProfilingEnabled(std::getenv("TESSALY_PROFILE"));
}

// On by default: an unset variable, an empty one or any spelling other than the three below, such
// as "False", leaves the throttle on.
bool GpuRendererHost::liveResizeThrottle(const char* value) {
    if (!value) return true;
    return !(std::strcmp(value, "0") == 0 || std::strcmp(value, "false") == 0 || std::strcmp(value, "FALSE") == 0);
}

bool GpuRendererHost::liveResizeThrottleEnabled() {
    // Read once per process, so later changes to the environment have no effect.
    static const bool enabled = liveResizeThrottle(std::getenv("TESSALY_METAL_LIVE_RESIZE_THROTTLE"));
    return enabled;
}

// Stores the status before emitting, so listeners that look at the host see the new one. It emits
// on every call; callers that want a signal on transitions alone test the state first.
void GpuRendererHost::setStatus(GpuRendererStatus status) {
    status_ = status;
    statusDidChange.emit(status_);
}

// Turning on what is already on does nothing. If no surface can be made, the error is returned
// before any state has changed. After a fallback the flag is false, so a new call with true tries
// the GPU again.
std::expected<void, GpuError> GpuRendererHost::setUseGpu(bool enabled) {
    if (enabled) {
        if (useGpuRenderer_) return {};
        if (!surface_) {
            if (!factory_ || !factory_->hasDevice()) return std::unexpected(GpuError{GpuError::Kind::deviceUnavailable, ""});
            auto made = factory_->makeSurface(QRectF(0, 0, view_.width(), view_.height()));
            if (!made) return std::unexpected(made.error());
            surface_ = *made;
            boundWindow_ = view_.window();
            // The caret widget is hidden while the surface is in use; detachSurface shows it
            // again.
            view_.caretView().hide();
            surface_->setNeedsDisplay();
        }
        useGpuRenderer_ = true;
        // Forgets earlier trouble, so the first failure after switching on gets a replacement
        // surface. The frame count restarts at 0 as well.
        lastReplacementAt_.reset();
        setStatus({GpuRendererState::waitingForFirstFrame, 0, std::nullopt});
        return {};
    }
    if (useGpuRenderer_) {
        detachSurface();
        useGpuRenderer_ = false;
    }
    // Also reached after a fallback, when the surface is already gone and just the status has to
    // change. The count and time of the last frame are kept.
    if (status_.state != GpuRendererState::disabled)
        setStatus({GpuRendererState::disabled, status_.presentedFrameCount, status_.lastFramePresentedAt});
    return {};
}

// Returns the view to CPU drawing but leaves useGpuRenderer_ set; both callers clear it
// afterwards.
void GpuRendererHost::detachSurface() {
    // Must come before the reset: if a frame is in flight, retire takes the shared ownership that
    // keeps the surface alive.
    retire(surface_);
    if (surface_) surface_->removeFromView();
    surface_.reset();
    boundWindow_ = nullptr;
    view_.caretView().show();
    view_.caretView().updateCursorStyle();
    view_.update();
}

void GpuRendererHost::retire(const std::shared_ptr<GpuSurface>& surface) {
    if (!surface) return;
    surface->invalidate();
    // A surface without a frame in flight is not kept and dies with its last other owner. The
    // search prevents a second entry for the same one.
    if (surface->hasFrameInFlight() && std::find(retired_.begin(), retired_.end(), surface) == retired_.end())
        retired_.push_back(surface);
}

void GpuRendererHost::didBecomeIdle(GpuSurface& surface) {
    // This can release the last owner, so the reference must not be used after the erase.
    std::erase_if(retired_, [&](const auto& s) { return s.get() == &surface; });
}

void GpuRendererHost::didPresent(GpuSurface& surface, double at) {
    // A late frame from a replaced surface must not mark its successor healthy or add to the
    // count.
    if (&surface != surface_.get() || !useGpuRenderer_) return;
    setStatus({GpuRendererState::healthy, status_.presentedFrameCount + 1, at});
    closeRecoveryInterval();
}

void GpuRendererHost::openRecoveryInterval() {
    // Tracked just when profiling is on; an interval already open stays as it is.
    if (!recoveryIntervalOpen_ && signpostsEnabled) recoveryIntervalOpen_ = true;
}
void GpuRendererHost::closeRecoveryInterval() { recoveryIntervalOpen_ = false; }

void GpuRendererHost::requiresRecovery(GpuSurface& surface, const GpuRendererRecoveryReport& report) {
    if (&surface != surface_.get() || !useGpuRenderer_) return;
    const double now = view_.executor().now();
    bool replace = false;
    // Allows one replacement per 30 seconds. After one at 100 s, a failure at 120 s falls back to
    // the CPU, while one at 130 s is replaced again. The time is noted before the attempt, so a
    // failed attempt counts too.
    if (!lastReplacementAt_ || now - *lastReplacementAt_ >= 30) {
        lastReplacementAt_ = now;
        replace = true;
    }
    defaultLog().error(fmt::format(
        "Tessaly Metal recovery reason={} duration={:.3f} status={} error={} action={}", rawValue(report.reason),
        report.failureDuration, report.commandBufferStatus ? rawValue(*report.commandBufferStatus) : "none",
        report.commandBufferError.value_or("none"), replace ? "replace-metal" : "core-graphics"));
    // Repeated failures during one recovery do not emit the same state again.
    if (status_.state != GpuRendererState::recovering)
        setStatus({GpuRendererState::recovering, status_.presentedFrameCount, status_.lastFramePresentedAt});
    openRecoveryInterval();
    if (replace) replaceAfterFailure();
    else fallBack(GpuError{GpuError::Kind::commandQueueUnavailable, ""});
}

void GpuRendererHost::replaceAfterFailure() {
    if (!surface_ || !factory_ || !factory_->hasDevice()) {
        fallBack(GpuError{GpuError::Kind::deviceUnavailable, ""});
        return;
    }
    // The new surface is made before the old one is given up; on failure fallBack still finds the
    // old one to detach.
    auto made = factory_->makeSurface(QRectF(0, 0, view_.width(), view_.height()));
    if (!made) {
        fallBack(made.error());
        return;
    }
    // surface_ must name the new surface before it draws, or its reports would be ignored as
    // stale. The local `old` keeps the previous one alive until it has left the view.
    auto old = std::exchange(surface_, *made);
    boundWindow_ = view_.window();
    retire(old);
    old->removeFromView();
    surface_->drawNow();
    surface_->setNeedsDisplay();
}

// The error serves the log line alone; listeners see the state fellBackToCpu, with the frame count
// and time preserved.
void GpuRendererHost::fallBack(const GpuError& error) {
    defaultLog().error("Tessaly: Metal renderer rebind failed; falling back to CoreGraphics: " + error.description());
    detachSurface();
    useGpuRenderer_ = false;
    if (status_.state != GpuRendererState::fellBackToCpu)
        setStatus({GpuRendererState::fellBackToCpu, status_.presentedFrameCount, status_.lastFramePresentedAt});
    closeRecoveryInterval();
}

void GpuRendererHost::viewMovedToWindow(const void* window) {
    // A null window, as when the view leaves one, keeps the current surface, and so does a return
    // to the same window.
    if (!useGpuRenderer_ || !surface_ || !window || window == boundWindow_) return;
    if (!factory_ || !factory_->hasDevice()) {
        fallBack(GpuError{GpuError::Kind::deviceUnavailable, ""});
        return;
    }
    auto made = factory_->makeSurface(QRectF(0, 0, view_.width(), view_.height()));
    if (!made) {
        fallBack(made.error());
        return;
    }
    if (status_.state != GpuRendererState::recovering)
        setStatus({GpuRendererState::recovering, status_.presentedFrameCount, status_.lastFramePresentedAt});
    openRecoveryInterval();
    auto old = std::exchange(surface_, *made);
    // The new surface draws before the old one is removed, the reverse of replaceAfterFailure.
    // lastReplacementAt_ is untouched, so a move between windows does not use up the replacement
    // allowed after a failure.
    surface_->drawNow();
    surface_->setNeedsDisplay();
    old->removeFromView();
    boundWindow_ = window;
    retire(old);
}

void GpuRendererHost::setScaleFactorOverride(std::optional<double> value) {
    // NaN differs from itself, so setting it twice counts as a change and costs one extra redraw.
    const bool changed = value != scaleFactorOverride_;
    scaleFactorOverride_ = value;
    if (changed && useGpuRenderer_ && surface_) surface_->setNeedsDisplay();
}

double GpuRendererHost::renderingScaleFactor() const {
    // A host's NaN or infinity would reach pixel rounding; it counts as no override.
    if (scaleFactorOverride_ && std::isfinite(*scaleFactorOverride_)) return *scaleFactorOverride_;
    return view_.backingScale();
}

// Keeps frames at a scale of 1 or more: an override of 0.5 is returned as is by
// renderingScaleFactor but gives 1 here.
double GpuRendererHost::frameScaleFactor() const { return std::max(renderingScaleFactor(), 1.0); }

// A retry makes sense just for a surface that can be seen: any one hidden, covered or minimised
// flag, or a side of zero length, rules it out.
bool GpuRendererHost::isGpuRendererEligibleForRetry() const {
    return useGpuRenderer_ && surface_ && visibility.hasWindow && visibility.windowVisible &&
           !visibility.miniaturized && !visibility.occluded && !visibility.viewHidden && view_.width() > 0 &&
           view_.height() > 0;
}

}  // namespace TessalyView
