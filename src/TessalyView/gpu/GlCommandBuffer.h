#pragma once
// A frame's GL commands up to a fence and a flush, with the status and
// completion handlers the frame coordinator and the buffer pool expect.
// Completion is found by polling the fence on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/gpu/FrameLoop.h"
#include "TessalyView/gpu/RendererRecords.h"

namespace VelmarPlatform {
class Executor;
}

namespace TessalyView {

class GlDevice;

class GlCommandBuffer final : public FrameCommandBuffer {
public:
    explicit GlCommandBuffer(std::shared_ptr<GlDevice> device);
    ~GlCommandBuffer() override;

    void addCompletedHandler(std::function<void()> handler) override;
    // Reads the frame's GL error, then fences and flushes.
    void commit();
    // True once the frame has finished, well or not; runs the handlers once.
    bool poll();
    // The context went away under the frame.
    void contextLost();

    GpuTrackedCommandBufferStatus status() const override { return status_; }
    std::optional<std::string> error() const override { return error_; }

    // Polls at once, then every `interval` seconds until the frame is done.
    static void pollUntilDone(std::shared_ptr<GlCommandBuffer> commandBuffer, VelmarPlatform::Executor& executor,
                              double interval = 0.002);

private:
    void finish();
    std::shared_ptr<GlDevice> device_;
    void* fence_ = nullptr;
    GpuTrackedCommandBufferStatus status_ = GpuTrackedCommandBufferStatus::notEnqueued;
    std::optional<std::string> error_;
    std::vector<std::function<void()>> handlers_;
    bool finished_ = false;
};

// The GL error's name, as the frame reports it.
std::string glErrorName(unsigned error);

}  // namespace TessalyView
