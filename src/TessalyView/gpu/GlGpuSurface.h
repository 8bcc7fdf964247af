#pragma once
// The real GPU surface of a terminal view: a GL view placed over the view's
// cells with its renderer, reporting presentation, recovery and idleness to
// the view's renderer host. The factory hands them out where the platform
// can host a GL widget and a 3.3 core context exists.
#include <QPointer>

#include <expected>
#include <memory>
#include <optional>

#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlFrameView.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"
#include "VelmarPlatform/Executor.h"

namespace TessalyView {

class TerminalView;

class GlGpuSurface final : public GpuSurface, public std::enable_shared_from_this<GlGpuSurface> {
public:
    static std::expected<std::shared_ptr<GlGpuSurface>, GpuError> make(TerminalView& view,
                                                                        std::shared_ptr<GlDevice> device);
    ~GlGpuSurface() override;

    void setNeedsDisplay() override;
    void drawNow() override;
    void invalidate() override;
    bool hasFrameInFlight() const override;
    void removeFromView() override;

    GlFrameView* frameView() const { return frameView_.data(); }
    GlTerminalRenderer& renderer() const { return *renderer_; }
    // Follows the view's frame, background and blink state.
    void layout();
    // The cursor blink timer: on while the cursor style blinks and the view may blink it.
    void updateCursorBlinkTimer(bool shouldBlink);
    bool cursorBlinkTimerRunning() const { return blinkTimer_ != 0; }

private:
    GlGpuSurface(TerminalView& view, std::shared_ptr<GlDevice> device);
    void prepareFrame();
    void buildDrawData();
    void encode(GlEncoder& encoder, Float2 viewport);
    TerminalView* view() const;

    QPointer<QWidget> view_;
    std::shared_ptr<GlDevice> device_;
    std::unique_ptr<GlPipelines> pipelines_;
    std::unique_ptr<GlTerminalRenderer> renderer_;
    std::shared_ptr<BufferPool> pool_;
    std::optional<DrawData> frameData_;
    QPointer<GlFrameView> frameView_;
    VelmarPlatform::ExecutorHandle blinkTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class GlGpuSurfaceFactory final : public GpuSurfaceFactory {
public:
    explicit GlGpuSurfaceFactory(TerminalView& view) : view_(view) {}
    // The platform is asked first: offscreen and minimal never make a GL widget.
    bool hasDevice() const override;
    std::expected<std::shared_ptr<GpuSurface>, GpuError> makeSurface(const QRectF& frame) override;

private:
    TerminalView& view_;
};

}  // namespace TessalyView
