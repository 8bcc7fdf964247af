/*
 * Draws the widget's frames one at a time. paintGL wraps the view in a Backend and passes it, with
 * the prepare, build and drop steps, to drawFrame. A commit leaves the command buffer in
 * inFlight_, and the next swap takes it out and starts polling it for completion. When the frame's
 * scale differs from the widget's pixel ratio, the picture is drawn into a separate offscreen
 * framebuffer and then blitted into the widget's.
 */
#include "TessalyView/gpu/GlFrameView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <cmath>

#include "TessalyView/gpu/FrameLoop.h"
#include "TessalyView/gpu/ProfileIntervals.h"
#include "VelmarPlatform/Executor.h"

namespace TessalyView {

namespace {
// Gives the coordinator the executor's time, so recovery is timed by the same clock that its
// scheduler is built on. It holds a reference, so the executor must outlive it.
class ExecutorClock final : public GpuRecoveryClock {
public:
    explicit ExecutorClock(VelmarPlatform::Executor& executor) : executor_(executor) {}
    double now() const override { return executor_.now(); }

private:
    VelmarPlatform::Executor& executor_;
};
}  // namespace

GlFrameView::GlFrameView(std::shared_ptr<GlDevice> device, const GlPipelines& pipelines,
                         VelmarPlatform::Executor& executor, GpuFrameCoordinator::Callbacks callbacks,
                         QWidget* parent)
    : QOpenGLWidget(parent), device_(std::move(device)), pipelines_(pipelines), executor_(executor) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    setFormat(format);
    // A refused frame leaves the last picture in place.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    coordinator_ = GpuFrameCoordinator::make(std::make_shared<ExecutorClock>(executor_),
                                               std::make_shared<ExecutorGpuRecoveryScheduler>(executor_),
                                               std::move(callbacks));
    // Completion polling starts from this signal; without it a committed command buffer would just
    // stay in inFlight_.
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] { swapped(); });
}

GlFrameView::~GlFrameView() {
    // The vertex array and the offscreen objects belong to this widget's context, so they are
    // released by hand while it is current. Left to member destruction, the encoder would go after
    // doneCurrent.
    makeCurrent();
    encoder_.reset();
    releaseOffscreen();
    doneCurrent();
    // A frame still in flight ends with its context.
    if (inFlight_) inFlight_->contextLost();
}

QSize GlFrameView::drawableSize(QSize bounds, double scale) {
    // Rounds up so that no partial pixel is cut off: 101 × 51 points at scale 1.25 give 126.25 ×
    // 63.75, hence 127 × 64 pixels.
    return QSize(int(std::ceil(scale * bounds.width())), int(std::ceil(scale * bounds.height())));
}

// The frame's steps on this view's context and framebuffer.
class GlFrameView::Backend final : public FrameBackend {
public:
    // Made anew for each paint. The steps depend on their order: currentDrawable sets context_,
    // currentRenderPass sets f_ from it, and the later steps use both.
    explicit Backend(GlFrameView& view) : v_(view) {}

    bool currentDrawable() override {
        context_ = QOpenGLContext::currentContext();
        // A framebuffer name of 0 means that the widget has not set up its own framebuffer yet, so
        // there is nothing to draw into.
        return context_ && context_->isValid() && v_.defaultFramebufferObject() != 0;
    }
    bool currentRenderPass() override {
        f_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context_);
        // Another context's framebuffer says nothing of ours: the command buffer step refuses it.
        if (!f_ || context_ != v_.context()) return true;
        // Checks the framebuffer bound at this moment, which during a paint is the widget's.
        return f_->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    std::shared_ptr<FrameCommandBuffer> makeCommandBuffer() override {
        if (!f_ || context_ != v_.context() || (v_.resetReported && v_.resetReported())) return nullptr;
        // Each glGetError call returns and clears one recorded error, so the loop empties them
        // all. Otherwise an error from earlier work would make makeRenderEncoder refuse this
        // frame.
        while (f_->glGetError() != GL_NO_ERROR) {
        }
        commandBuffer_ = std::make_shared<GlCommandBuffer>(v_.device_);
        return commandBuffer_;
    }
    bool makeRenderEncoder(FrameCommandBuffer&) override {
        // The vertex array belongs to this view's context, made on first use.
        if (!v_.encoder_) v_.encoder_ = std::make_unique<GlEncoder>(*f_, v_.pipelines_);
        if (!v_.encoder_->valid() || f_->glGetError() != GL_NO_ERROR) {
            // Dropping the encoder makes the next frame build a new one instead of meeting the
            // same invalid one again.
            v_.encoder_.reset();
            return false;
        }
        return true;
    }
    void encode() override { v_.encodeFrame(*f_); }
    void commit(const std::shared_ptr<FrameCommandBuffer>&) override {
        // Uses the typed pointer kept by makeCommandBuffer, so that step must have succeeded
        // first. inFlight_ then shares ownership until the swap or the destructor takes over.
        commandBuffer_->commit();
        v_.inFlight_ = commandBuffer_;
    }

private:
    GlFrameView& v_;
    QOpenGLContext* context_ = nullptr;
    QOpenGLFunctions_3_3_Core* f_ = nullptr;
    std::shared_ptr<GlCommandBuffer> commandBuffer_;
};

void GlFrameView::paintGL() {
    Backend backend(*this);
    FrameSteps steps;
    // The scale is fixed once per frame, after the caller's prepare has run. Building the draw
    // data and encoding it both read lastFrameScale_, so they agree even if the source of the
    // scale changes in between.
    steps.prepare = [this] {
        if (prepare) prepare();
        lastFrameScale_ = frameScale ? frameScale() : devicePixelRatioF();
    };
    steps.buildDrawData = buildDrawData;
    steps.dropDrawData = dropDrawData;
    drawFrame(coordinator_, backend, steps, pool.get(), ProfileIntervals::renderer());
}

void GlFrameView::encodeFrame(QOpenGLFunctions_3_3_Core& gl) {
    auto* f = &gl;
    const double dpr = devicePixelRatioF();
    const double scale = lastFrameScale_;
    const QSize size = drawableSize(this->size(), scale);
    // The tolerance absorbs rounding in the scale. An 800 × 600 widget at ratio 1 with frame scale
    // 2 draws offscreen at 1600 × 1200 and is blitted down to 800 × 600. An empty size goes
    // straight to the widget's framebuffer.
    drawingOffscreen_ = std::abs(scale - dpr) > 1e-9 && size.width() > 0 && size.height() > 0;
    // The offscreen target is kept between frames and rebuilt only when its size changes.
    if (drawingOffscreen_ && offscreenSize_ != size) {
        releaseOffscreen();
        f->glGenFramebuffers(1, &offscreenFramebuffer_);
        f->glBindFramebuffer(GL_FRAMEBUFFER, offscreenFramebuffer_);
        f->glGenRenderbuffers(1, &offscreenColour_);
        f->glBindRenderbuffer(GL_RENDERBUFFER, offscreenColour_);
        f->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width(), size.height());
        f->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, offscreenColour_);
        offscreenSize_ = size;
    }
    // The encoder clears and draws into whatever is bound, and the setup above may have left
    // another framebuffer bound, so the target is chosen before begin.
    bindFrameTarget();
    encoder_->begin(size.width(), size.height(), clearColor);
    if (encode) encode(*encoder_, Float2{float(size.width()), float(size.height())});
    if (drawingOffscreen_) {
        const QSize target = drawableSize(this->size(), dpr);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreenFramebuffer_);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
        f->glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, target.width(), target.height(),
                             GL_COLOR_BUFFER_BIT, GL_LINEAR);
        // The blit needed separate read and draw bindings; this points both back at the widget's
        // framebuffer for whatever follows the frame.
        f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }
}

void GlFrameView::bindFrameTarget() {
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context());
    if (!f) return;
    f->glBindFramebuffer(GL_FRAMEBUFFER, drawingOffscreen_ ? offscreenFramebuffer_ : defaultFramebufferObject());
    // The viewport is set here only for the offscreen case; a direct frame keeps the one already
    // in force.
    if (drawingOffscreen_) f->glViewport(0, 0, offscreenSize_.width(), offscreenSize_.height());
}

void GlFrameView::releaseOffscreen() {
    // Needs this widget's context to be current when there is something to delete. If no functions
    // can be had, the names are only forgotten, and a later frame makes new ones.
    if (!offscreenFramebuffer_ && !offscreenColour_) return;
    if (auto* f = context() ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context()) : nullptr) {
        f->glDeleteFramebuffers(1, &offscreenFramebuffer_);
        f->glDeleteRenderbuffers(1, &offscreenColour_);
    }
    offscreenFramebuffer_ = offscreenColour_ = 0;
    offscreenSize_ = {};
}

void GlFrameView::swapped() {
    if (presented) presented();
    // Emptying the member first means that a further swap cannot poll the same command buffer
    // twice. A swap without a new commit finds null and only reports the presentation.
    if (auto commandBuffer = std::exchange(inFlight_, nullptr)) {
        // This runs from a signal, outside paintGL, so the context cannot be assumed current.
        makeCurrent();
        GlCommandBuffer::pollUntilDone(commandBuffer, executor_);
    }
}

}  // namespace TessalyView
