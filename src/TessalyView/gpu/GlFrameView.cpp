#include "TessalyView/gpu/GlFrameView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <cmath>

#include "VelmarPlatform/Executor.h"

namespace TessalyView {

namespace {
class ExecutorClock final : public MetalRecoveryClock {
public:
    explicit ExecutorClock(VelmarPlatform::Executor& executor) : executor_(executor) {}
    double now() const override { return executor_.now(); }

private:
    VelmarPlatform::Executor& executor_;
};
}  // namespace

GlFrameView::GlFrameView(std::shared_ptr<GlDevice> device, const GlPipelines& pipelines,
                         VelmarPlatform::Executor& executor, MetalFrameCoordinator::Callbacks callbacks,
                         QWidget* parent)
    : QOpenGLWidget(parent), device_(std::move(device)), pipelines_(pipelines), executor_(executor) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    setFormat(format);
    // A refused frame leaves the last picture in place.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    coordinator_ = MetalFrameCoordinator::make(std::make_shared<ExecutorClock>(executor_),
                                               std::make_shared<ExecutorMetalRecoveryScheduler>(executor_),
                                               std::move(callbacks));
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] { swapped(); });
}

GlFrameView::~GlFrameView() {
    makeCurrent();
    encoder_.reset();
    releaseOffscreen();
    doneCurrent();
    // A frame still in flight ends with its context.
    if (inFlight_) inFlight_->contextLost();
}

QSize GlFrameView::drawableSize(QSize bounds, double scale) {
    return QSize(int(std::ceil(scale * bounds.width())), int(std::ceil(scale * bounds.height())));
}

void GlFrameView::paintGL() {
    auto token = coordinator_->beginFrame();
    if (!token) return;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || !context->isValid() || defaultFramebufferObject() == 0) {
        coordinator_->refuse(*token, MetalFrameRefusalReason::missingDrawable);
        return;
    }
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    if (!f || context != this->context() || (resetReported && resetReported())) {
        coordinator_->refuse(*token, MetalFrameRefusalReason::missingCommandBuffer);
        return;
    }
    if (f->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        coordinator_->refuse(*token, MetalFrameRefusalReason::missingRenderPassDescriptor);
        return;
    }
    while (f->glGetError() != GL_NO_ERROR) {
    }
    // The vertex array belongs to this view's context, made on first use.
    if (!encoder_) encoder_ = std::make_unique<GlEncoder>(*f, pipelines_);
    if (!encoder_->valid() || f->glGetError() != GL_NO_ERROR) {
        encoder_.reset();
        coordinator_->refuse(*token, MetalFrameRefusalReason::missingRenderEncoder);
        return;
    }
    auto commandBuffer = std::make_shared<GlCommandBuffer>(device_);
    coordinator_->didSubmit(*token, [commandBuffer] { return commandBuffer->status(); },
                            [commandBuffer] { return commandBuffer->error(); });
    std::weak_ptr<MetalFrameCoordinator> weak = coordinator_;
    commandBuffer->addCompletedHandler([weak, t = *token, cb = commandBuffer.get()] {
        if (auto c = weak.lock()) c->complete(t, cb->status(), cb->error());
    });

    if (prepare) prepare();
    const double dpr = devicePixelRatioF();
    const double scale = frameScale ? frameScale() : dpr;
    lastFrameScale_ = scale;
    const QSize size = drawableSize(this->size(), scale);
    drawingOffscreen_ = std::abs(scale - dpr) > 1e-9 && size.width() > 0 && size.height() > 0;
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
    bindFrameTarget();
    encoder_->begin(size.width(), size.height(), clearColor);
    if (encode) {
        encode(*encoder_, Float2{float(size.width()), float(size.height())});
        // Uploads may have made the device's context current.
        if (QOpenGLContext::currentContext() != this->context()) makeCurrent();
    }
    if (drawingOffscreen_) {
        const QSize target = drawableSize(this->size(), dpr);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreenFramebuffer_);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
        f->glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, target.width(), target.height(),
                             GL_COLOR_BUFFER_BIT, GL_LINEAR);
        f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }
    commandBuffer->commit();
    inFlight_ = commandBuffer;
}

void GlFrameView::bindFrameTarget() {
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context());
    if (!f) return;
    f->glBindFramebuffer(GL_FRAMEBUFFER, drawingOffscreen_ ? offscreenFramebuffer_ : defaultFramebufferObject());
    if (drawingOffscreen_) f->glViewport(0, 0, offscreenSize_.width(), offscreenSize_.height());
}

void GlFrameView::releaseOffscreen() {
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
    if (auto commandBuffer = std::exchange(inFlight_, nullptr)) {
        makeCurrent();
        GlCommandBuffer::pollUntilDone(commandBuffer, executor_);
    }
}

}  // namespace TessalyView
