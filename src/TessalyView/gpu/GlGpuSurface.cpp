/*
 * Joins a GlFrameView to a terminal view. make builds the pipelines, the renderer, the buffer pool
 * and the widget in that order, then wires the widget's callbacks to the surface. During a paint,
 * control comes back for prepareFrame, buildDrawData and encode, with frameData_ carrying the
 * result from the second to the third. The callbacks hold the surface weakly, so it may go while
 * the widget or a posted call is still around. The blink timer is reconsidered in prepareFrame; it
 * flips the renderer's cursor flag and asks for another frame.
 */
#include "TessalyView/gpu/GlGpuSurface.h"

#include <QGuiApplication>

#include "TessalyView/CaretView.h"
#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/GlFrameEncoding.h"
#include "VelmarPlatform/Executor.h"

namespace TessalyView {

namespace {
// The time between two flips, in the unit postAfter takes; a full on and off cycle is two of them,
// 1.4.
constexpr double kCursorBlinkInterval = 0.7;
}

std::expected<std::shared_ptr<GlGpuSurface>, GpuError> GlGpuSurface::make(TerminalView& view,
                                                                            std::shared_ptr<GlDevice> device) {
    if (!device || !device->makeCurrent()) return std::unexpected(GpuError{GpuError::Kind::deviceUnavailable, ""});
    // Owned from the start, so an early error return destroys the half-built surface; the
    // destructor copes with a missing widget and a zero timer.
    std::shared_ptr<GlGpuSurface> surface(new GlGpuSurface(view, device));
    auto pipelines = GlPipelines::make(device);
    if (!pipelines) return std::unexpected(pipelines.error());
    surface->pipelines_ = std::move(*pipelines);
    auto renderer = GlTerminalRenderer::make(view, *device);
    if (!renderer) return std::unexpected(renderer.error());
    surface->renderer_ = std::move(*renderer);
    surface->pool_ = std::make_shared<BufferPool>(*device);

    // The coordinator's callbacks run with its lock held: reports go through the executor.
    std::weak_ptr<GlGpuSurface> weak = surface;
    // The callbacks keep this by reference, so the executor must outlive them.
    VelmarPlatform::Executor& executor = view.executor();
    GpuFrameCoordinator::Callbacks callbacks;
    // This one has to return an answer at once, so it cannot be posted like the others. It says no
    // when the surface or its view is gone.
    callbacks.isRetryEligible = [weak] {
        auto s = weak.lock();
        return s && s->view() && s->view()->gpu().isGpuRendererEligibleForRetry();
    };
    callbacks.requestDraw = [weak, &executor](GpuFrameRefusalReason) {
        executor.post([weak] {
            if (auto s = weak.lock()) s->setNeedsDisplay();
        });
    };
    callbacks.requestRecovery = [weak, &executor](const GpuRendererRecoveryReport& report) {
        executor.post([weak, report] {
            if (auto s = weak.lock(); s && s->view()) s->view()->gpu().requiresRecovery(*s, report);
        });
    };
    callbacks.becameIdle = [weak, &executor] {
        executor.post([weak] {
            if (auto s = weak.lock(); s && s->view()) s->view()->gpu().didBecomeIdle(*s);
        });
    };
    // The terminal view is the Qt parent and may delete the widget first; the QPointer then turns
    // null. The widget refers to *pipelines_, so it must not outlive the surface's pipelines.
    auto* frameView = new GlFrameView(device, *surface->pipelines_, executor, std::move(callbacks), &view);
    surface->frameView_ = frameView;
    // A strong capture would let the widget keep the surface alive, and the destructor that
    // deletes the widget would then not run.
    frameView->encode = [weak](GlEncoder& encoder, Float2 viewport) {
        if (auto s = weak.lock()) s->encode(encoder, viewport);
    };
    frameView->prepare = [weak] {
        if (auto s = weak.lock()) s->prepareFrame();
    };
    frameView->buildDrawData = [weak] {
        if (auto s = weak.lock()) s->buildDrawData();
    };
    frameView->dropDrawData = [weak] {
        if (auto s = weak.lock()) s->frameData_.reset();
    };
    frameView->pool = surface->pool_;
    // The host's scale: its override when finite, else the backing scale, at least 1.
    frameView->frameScale = [weak] {
        auto s = weak.lock();
        return s && s->view() ? s->view()->gpu().frameScaleFactor() : 1.0;
    };
    frameView->presented = [weak, &executor] {
        if (auto s = weak.lock(); s && s->view()) s->view()->gpu().didPresent(*s, executor.now());
    };
    // It never takes input: keys and the pointer stay with the terminal view.
    frameView->setAttribute(Qt::WA_TransparentForMouseEvents);
    frameView->setFocusPolicy(Qt::NoFocus);
    // Geometry and stacking are set before the widget is first shown.
    surface->layout();
    frameView->show();
    // Below the caret view and the scroll bar, never over them.
    frameView->lower();
    return surface;
}

GlGpuSurface::GlGpuSurface(TerminalView& view, std::shared_ptr<GlDevice> device)
    : view_(&view), device_(std::move(device)) {}

GlGpuSurface::~GlGpuSurface() {
    *alive_ = false;
    // The executor is reached through the view, so there is nothing to cancel with once the view
    // is gone. A tick that still fires finds alive_ false and returns before touching the surface.
    if (blinkTimer_ && view()) view()->executor().cancel(blinkTimer_);
    // Deleted in the destructor body, before the members go, because the widget still refers to
    // the pipelines. Deleting a null pointer does nothing.
    delete frameView_.data();
}

TerminalView* GlGpuSurface::view() const { return static_cast<TerminalView*>(view_.data()); }

void GlGpuSurface::layout() {
    TerminalView* v = view();
    if (!v || !frameView_) return;
    frameView_->setGeometry(0, 0, v->width(), v->height());
    // Opaque exactly when the background is.
    frameView_->setAttribute(Qt::WA_AlwaysStackOnTop, v->nativeBackgroundColor().alphaF() < 1);
}

void GlGpuSurface::setNeedsDisplay() {
    // Only schedules a paint, so several requests can merge into one; drawNow paints before it
    // returns.
    if (frameView_) frameView_->update();
}

void GlGpuSurface::drawNow() {
    if (frameView_) frameView_->repaint();
}

void GlGpuSurface::invalidate() {
    if (frameView_) frameView_->coordinator().invalidate();
    updateCursorBlinkTimer(false);
}

bool GlGpuSurface::hasFrameInFlight() const { return frameView_ && frameView_->coordinator().hasActiveFrame(); }

void GlGpuSurface::removeFromView() {
    updateCursorBlinkTimer(false);
    if (frameView_) {
        frameView_->hide();
        // A frame in flight ends with the widget's context and reports idleness.
        frameView_->deleteLater();
    }
}

void GlGpuSurface::updateCursorBlinkTimer(bool shouldBlink) {
    TerminalView* v = view();
    if (!v) return;
    if (!shouldBlink) {
        if (blinkTimer_) v->executor().cancel(blinkTimer_);
        blinkTimer_ = 0;
        // Stopping always leaves the cursor shown, even if the last flip had hidden it.
        renderer_->cursorBlinkOn = true;
        return;
    }
    // prepareFrame calls this for each frame, including those the tick itself requests. Restarting
    // here would push the next flip back at every draw.
    if (blinkTimer_) return;
    std::weak_ptr<bool> alive = alive_;
    // Only the pending post holds the tick: it goes when the timer is cancelled.
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakTick = tick;
    *tick = [this, alive, weakTick] {
        auto a = alive.lock();
        // The tick captures this as a raw pointer, so the shared flag is checked before any member
        // is used.
        if (!a || !*a || !view()) return;
        renderer_->cursorBlinkOn = !renderer_->cursorBlinkOn;
        setNeedsDisplay();
        // The lock gives the next post its own strong reference. blinkTimer_ takes the new handle,
        // so a later cancel reaches the pending post and not the one that just ran.
        if (auto next = weakTick.lock())
            blinkTimer_ = view()->executor().postAfter(kCursorBlinkInterval, [next] { (*next)(); });
    };
    blinkTimer_ = v->executor().postAfter(kCursorBlinkInterval, [tick] { (*tick)(); });
}

void GlGpuSurface::prepareFrame() {
    TerminalView* v = view();
    if (!v || !frameView_) return;
    frameView_->clearColor = colorToSIMD(v->effectiveNativeBackgroundColor());
    using Style = Tessaly::CursorStyle;
    const Style style = v->terminal().options().cursorStyle;
    const bool blinkingStyle = style == Style::blinkBlock || style == Style::blinkUnderline || style == Style::blinkBar;
    // Focus matters only when the caret view tracks it; otherwise a visible cursor with a blinking
    // style blinks without focus too.
    updateCursorBlinkTimer(blinkingStyle && !v->terminal().cursorHidden() &&
                           (!v->caretView().tracksFocus || v->hasFocus()));
}

void GlGpuSurface::buildDrawData() {
    if (!view() || !frameView_) return;
    // The scale was stored by the widget's prepare step earlier in the same paint.
    frameData_ = renderer_->buildFrameDrawData(frameView_->lastFrameScale());
}

void GlGpuSurface::encode(GlEncoder& encoder, Float2) {
    if (!frameView_ || !frameData_) return;
    // Moving out of an optional leaves it engaged, so it is also reset; otherwise a later encode
    // could draw the emptied data.
    const DrawData data = std::move(*frameData_);
    frameData_.reset();
    frameView_->bindFrameTarget();
    encodeDrawData(data, encoder, *pipelines_, *pool_, renderer_->glyphs());
}

bool GlGpuSurfaceFactory::hasDevice() const {
    if (!GlDevice::platformHostsGlWidgets(QGuiApplication::platformName())) return false;
    // The first call may create the device, so this is more than a plain query.
    return GlDevice::shared() != nullptr;
}

// The rectangle is ignored, as layout sizes the widget from the terminal view.
std::expected<std::shared_ptr<GpuSurface>, GpuError> GlGpuSurfaceFactory::makeSurface(const QRectF&) {
    if (!hasDevice()) return std::unexpected(GpuError{GpuError::Kind::deviceUnavailable, ""});
    auto made = GlGpuSurface::make(view_, GlDevice::shared());
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<GpuSurface>(*made);
}

}  // namespace TessalyView
