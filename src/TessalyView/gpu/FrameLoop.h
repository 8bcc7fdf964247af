#pragma once
// One frame, step by step: admitted by the coordinator, refused at the first
// step that fails (drawable, render pass, command buffer, encoder), else
// submitted, encoded and committed, with the pool's buffers handed back when
// the GPU is done. The GL view is one backend; the tests' fake is another.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/gpu/GpuFrameCoordinator.h"
#include "TessalyView/gpu/ProfileIntervals.h"
#include "TessalyView/gpu/RendererRecords.h"

namespace TessalyView {

class FrameCommandBuffer : public GpuCommandBuffer {
public:
    virtual GpuTrackedCommandBufferStatus status() const = 0;
    virtual std::optional<std::string> error() const = 0;
};

class FrameBackend {
public:
    virtual ~FrameBackend() = default;
    virtual bool currentDrawable() = 0;
    virtual bool currentRenderPass() = 0;
    // None when the queue gives none.
    virtual std::shared_ptr<FrameCommandBuffer> makeCommandBuffer() = 0;
    virtual bool makeRenderEncoder(FrameCommandBuffer& commandBuffer) = 0;
    // Clears and draws the frame's layers.
    virtual void encode() = 0;
    // Presents and commits; completion comes through the command buffer's handlers.
    virtual void commit(const std::shared_ptr<FrameCommandBuffer>& commandBuffer) = 0;
};

struct FrameSteps {
    // False once the terminal view is gone.
    std::function<bool()> viewAlive;
    // Smoothing, scale and the blink timer, before anything is asked of the drawable.
    std::function<void()> prepare;
    std::function<void()> buildDrawData;
    // A refused frame's draw data is dropped.
    std::function<void()> dropDrawData;
};

void drawFrame(const std::shared_ptr<GpuFrameCoordinator>& coordinator, FrameBackend& backend,
               const FrameSteps& steps, BufferPool* pool, ProfileIntervals& profile);

}  // namespace TessalyView
