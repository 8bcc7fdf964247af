/*
 * Runs one frame from admission to commit, with each stage timed under its own profile interval.
 * Once the coordinator hands out a token, each path ends in either one refusal or a submission
 * whose completion handler reports back with that token.
 */
#include "TessalyView/gpu/FrameLoop.h"

namespace TessalyView {

void drawFrame(const std::shared_ptr<GpuFrameCoordinator>& coordinator, FrameBackend& backend,
               const FrameSteps& steps, BufferPool* pool, ProfileIntervals& profile) {
    ProfileIntervals::Scope draw(profile, "Metal.Draw");
    auto token = coordinator->beginFrame();
    if (!token) return;
    if (steps.viewAlive && !steps.viewAlive()) {
        coordinator->refuse(*token, GpuFrameRefusalReason::missingDrawable);
        return;
    }
    if (steps.prepare) steps.prepare();
    // Only renderPass needs a starting value: the next block sets drawable, but the pass is asked
    // for only when there is a drawable.
    bool drawable, renderPass = false;
    {
        ProfileIntervals::Scope scope(profile, "Metal.CurrentDrawable");
        drawable = backend.currentDrawable();
    }
    if (drawable) {
        ProfileIntervals::Scope scope(profile, "Metal.RenderPass");
        renderPass = backend.currentRenderPass();
    }
    if (!drawable || !renderPass) {
        coordinator->refuse(*token, drawable ? GpuFrameRefusalReason::missingRenderPassDescriptor
                                             : GpuFrameRefusalReason::missingDrawable);
        return;
    }
    if (steps.buildDrawData) {
        ProfileIntervals::Scope scope(profile, "Metal.BuildDrawData");
        steps.buildDrawData();
    }
    std::shared_ptr<FrameCommandBuffer> commandBuffer;
    {
        ProfileIntervals::Scope encode(profile, "Metal.Encode");
        commandBuffer = backend.makeCommandBuffer();
        std::optional<GpuFrameRefusalReason> refusal;
        if (!commandBuffer) refusal = GpuFrameRefusalReason::missingCommandBuffer;
        else if (!backend.makeRenderEncoder(*commandBuffer)) refusal = GpuFrameRefusalReason::missingRenderEncoder;
        // Draw data has been built by now, so this refusal drops it; the earlier refusals happen
        // before the build and have nothing to drop.
        if (refusal) {
            if (steps.dropDrawData) steps.dropDrawData();
            coordinator->refuse(*token, *refusal);
            return;
        }
        // Submission is registered before the completion handler is added, because a command
        // buffer that has already finished may run the handler at once, and complete must find the
        // frame submitted.
        coordinator->didSubmit(*token, [commandBuffer] { return commandBuffer->status(); },
                               [commandBuffer] { return commandBuffer->error(); });
        // The buffer keeps its handlers: they hold it weakly.
        std::weak_ptr<FrameCommandBuffer> weakBuffer = commandBuffer;
        // Held weakly too, so a frame that finishes after its coordinator is gone is simply
        // ignored. The token is copied because the local one ends with this call.
        std::weak_ptr<GpuFrameCoordinator> weak = coordinator;
        commandBuffer->addCompletedHandler([weak, weakBuffer, t = *token] {
            auto c = weak.lock();
            auto b = weakBuffer.lock();
            if (c && b) c->complete(t, b->status(), b->error());
        });
        if (pool) pool->beginFrame();
        backend.encode();
    }
    ProfileIntervals::Scope commit(profile, "Metal.Commit");
    // The pool sees the command buffer before the backend commits it, so anything it attaches is
    // in place before completion can be reported.
    if (pool) pool->commit(*commandBuffer);
    backend.commit(commandBuffer);
}

}  // namespace TessalyView
