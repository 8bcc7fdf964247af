#pragma once
// The drawable view: a GL widget that draws only when asked, one frame at a
// time through the frame coordinator. A frame's commands end in a fence; its
// completion is polled on the main thread from the swap onwards, and the
// swap itself is the presentation.
#include <QOpenGLWidget>

#include <functional>
#include <memory>

#include "TessalyView/gpu/GlCommandBuffer.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GpuFrameCoordinator.h"

class QOpenGLFunctions_3_3_Core;

namespace VelmarPlatform {
class Executor;
}

namespace TessalyView {

class GlFrameView : public QOpenGLWidget {
public:
    // Draws one frame's layers; the viewport is the drawable size in pixels.
    using Encode = std::function<void(GlEncoder& encoder, Float2 viewport)>;

    GlFrameView(std::shared_ptr<GlDevice> device, const GlPipelines& pipelines, VelmarPlatform::Executor& executor,
                GpuFrameCoordinator::Callbacks callbacks, QWidget* parent = nullptr);
    ~GlFrameView() override;

    Encode encode;
    Float4 clearColor{0, 0, 0, 1};
    // Runs before the frame clears: the place to set the clear colour.
    std::function<void()> prepare;
    // Builds the frame's draw data once a drawable is there; `dropDrawData`
    // forgets it when the frame is refused after that.
    std::function<void()> buildDrawData, dropDrawData;
    // The frame's pooled buffers go back to it when the frame completes.
    std::shared_ptr<BufferPool> pool;
    std::function<void()> presented;
    // True when the context reported a reset; the frame is refused as
    // having no command buffer. Tests lose the context through it.
    std::function<bool()> resetReported;
    // The frame's pixels per point; none is the widget's device-pixel ratio.
    // Another scale is drawn offscreen at that size and blitted in.
    std::function<double()> frameScale;
    // Binds the current frame's colour target (after a context switch).
    void bindFrameTarget();
    double lastFrameScale() const { return lastFrameScale_; }
    GpuFrameCoordinator& coordinator() const { return *coordinator_; }
    // The drawable size: ceil(scale × bounds).
    static QSize drawableSize(QSize bounds, double scale);

protected:
    void paintGL() override;

private:
    class Backend;
    void encodeFrame(QOpenGLFunctions_3_3_Core& f);
    void swapped();
    std::shared_ptr<GlDevice> device_;
    const GlPipelines& pipelines_;
    VelmarPlatform::Executor& executor_;
    std::shared_ptr<GpuFrameCoordinator> coordinator_;
    std::unique_ptr<GlEncoder> encoder_;
    std::shared_ptr<GlCommandBuffer> inFlight_;
    void releaseOffscreen();
    unsigned offscreenFramebuffer_ = 0, offscreenColour_ = 0;
    QSize offscreenSize_;
    bool drawingOffscreen_ = false;
    double lastFrameScale_ = 0;
};

}  // namespace TessalyView
