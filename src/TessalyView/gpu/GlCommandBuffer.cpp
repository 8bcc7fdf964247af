/*
 * Follows a frame's GL commands from commit to completion through a fence that is polled without
 * blocking. The status starts at notEnqueued, becomes committed, may pass through scheduled while
 * the GPU works, and ends at completed or error. Every ending goes through finish, which runs the
 * waiting handlers after the final status and error are set.
 */
#include "TessalyView/gpu/GlCommandBuffer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <fmt/format.h>

#include "TessalyView/gpu/GlDevice.h"
#include "VelmarPlatform/Executor.h"

namespace TessalyView {

std::string glErrorName(unsigned error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    }
    // Other codes are printed as four hex digits, so 0x0507 gives "GL error 0x0507".
    return fmt::format("GL error 0x{:04x}", error);
}

GlCommandBuffer::GlCommandBuffer(std::shared_ptr<GlDevice> device) : device_(std::move(device)) {}

GlCommandBuffer::~GlCommandBuffer() {
    if (!fence_) return;
    if (GlDevice::Scope scope(*device_); scope) scope.gl().glDeleteSync(static_cast<GLsync>(fence_));
}

void GlCommandBuffer::addCompletedHandler(std::function<void()> handler) {
    // After the end there is no later poll to run the handler, so it runs right here.
    if (finished_) {
        handler();
        return;
    }
    handlers_.push_back(std::move(handler));
}

void GlCommandBuffer::commit() {
    if (status_ != GpuTrackedCommandBufferStatus::notEnqueued) return;
    auto* context = QOpenGLContext::currentContext();
    if (!context || !context->isValid()) {
        contextLost();
        return;
    }
    auto& f = device_->gl();
    if (GLenum e = f.glGetError(); e != GL_NO_ERROR) {
        // GL can hold several error flags. The first one is reported and the rest are drained, so
        // they are not charged to the next frame.
        while (f.glGetError() != GL_NO_ERROR) {
        }
        error_ = glErrorName(e);
    }
    fence_ = f.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // poll waits without the flush bit, so without this flush the fence might never reach the GPU
    // and never signal.
    f.glFlush();
    status_ = GpuTrackedCommandBufferStatus::committed;
    if (!fence_ && !error_) error_ = "no fence";
}

bool GlCommandBuffer::poll() {
    if (finished_) return true;
    if (status_ == GpuTrackedCommandBufferStatus::notEnqueued) return false;
    // An error found at commit ends the frame on the first poll, without waiting for the fence;
    // the destructor still deletes that fence.
    if (error_) {
        status_ = GpuTrackedCommandBufferStatus::error;
        finish();
        return true;
    }
    GlDevice::Scope scope(*device_);
    if (!scope) {
        contextLost();
        return true;
    }
    // A zero timeout only asks for the state. An unsignalled fence falls through to scheduled, and
    // the caller polls again.
    GLenum wait = scope.gl().glClientWaitSync(static_cast<GLsync>(fence_), 0, 0);
    if (wait == GL_ALREADY_SIGNALED || wait == GL_CONDITION_SATISFIED) {
        status_ = GpuTrackedCommandBufferStatus::completed;
        finish();
        return true;
    }
    if (wait == GL_WAIT_FAILED) {
        error_ = glErrorName(scope.gl().glGetError());
        status_ = GpuTrackedCommandBufferStatus::error;
        finish();
        return true;
    }
    status_ = GpuTrackedCommandBufferStatus::scheduled;
    return false;
}

void GlCommandBuffer::contextLost() {
    if (finished_) return;
    error_ = "context reset";
    status_ = GpuTrackedCommandBufferStatus::error;
    fence_ = nullptr;  // it went with its context
    finish();
}

void GlCommandBuffer::finish() {
    finished_ = true;
    // The flag is set and the list moved out first, so a handler that adds another has it run at
    // once instead of changing the vector being walked. The handlers' captures are released when
    // this returns.
    auto handlers = std::move(handlers_);
    handlers_.clear();
    for (auto& handler : handlers) handler();
}

// Call it after commit, since an uncommitted buffer keeps being polled. The posted task owns the
// command buffer but only refers to the executor, which must outlive it.
void GlCommandBuffer::pollUntilDone(std::shared_ptr<GlCommandBuffer> commandBuffer, VelmarPlatform::Executor& executor,
                                    double interval) {
    if (commandBuffer->poll()) return;
    executor.postAfter(interval, [commandBuffer, &executor, interval] { pollUntilDone(commandBuffer, executor, interval); });
}

}  // namespace TessalyView
