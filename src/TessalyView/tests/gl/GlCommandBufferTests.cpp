// A frame's fence on real GL: its status, its completion handlers, and the
// coordinator and buffer pool it feeds.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>

#include "TessalyView/gpu/GlCommandBuffer.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GpuFrameCoordinator.h"
#include "VelmarPlatform/ManualExecutor.h"

using namespace TessalyView;
using Status = GpuTrackedCommandBufferStatus;

namespace {
// A frame's command buffer is followed here from creation to its end, together with the
// coordinator that reads its status and the pool that gets its buffers back through it. The clock,
// the recovery scheduler and the polling share one manual executor, so their time moves only when
// a test advances it. A frame is registered with the coordinator and given its buffers and
// completion handler before it is committed, and polling then brings it to its final status. Both
// tests need a current OpenGL context and skip when there is no device.
struct Clock final : GpuRecoveryClock {
    explicit Clock(VelmarPlatform::ManualExecutor& e) : e(e) {}
    double now() const override { return e.now(); }
    // Held by reference, so the executor has to outlive the clock; the test declares it before the
    // coordinator that keeps the clock.
    VelmarPlatform::ManualExecutor& e;
};
}  // namespace

TEST(GlCommandBuffer, AFencedFrameCompletesAndReturnsItsBuffers) {
    auto device = GlDevice::shared();
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 core context on " << QGuiApplication::platformName().toStdString();
    ASSERT_TRUE(device->makeCurrent());
    VelmarPlatform::ManualExecutor executor;
    std::vector<GpuRendererRecoveryReport> reports;
    int idles = 0;
    auto coordinator = GpuFrameCoordinator::make(
        std::make_shared<Clock>(executor), std::make_shared<ExecutorGpuRecoveryScheduler>(executor),
        {[] { return true; }, [](GpuFrameRefusalReason) {},
         [&](const GpuRendererRecoveryReport& r) { reports.push_back(r); }, [&] { ++idles; }});
    auto pool = std::make_shared<BufferPool>(*device);

    struct Case {
        const char* name;
        bool breakFrame;
        Status final;
        std::optional<std::string> error;
    };
    for (const Case& c : {Case{"clean", false, Status::completed, std::nullopt},
                          Case{"GL error", true, Status::error, "GL_INVALID_ENUM"}}) {
        SCOPED_TRACE(c.name);
        reports.clear();
        auto token = coordinator->beginFrame();
        ASSERT_TRUE(token);
        pool->beginFrame();
        auto commandBuffer = std::make_shared<GlCommandBuffer>(device);
        EXPECT_EQ(commandBuffer->status(), Status::notEnqueued);
        // The coordinator is given functions, not values, because the status is still notEnqueued
        // here and changes later. Each function shares ownership of the command buffer, so it can
        // be asked at any time.
        coordinator->didSubmit(*token, [commandBuffer] { return commandBuffer->status(); },
                               [commandBuffer] { return commandBuffer->error(); });
        std::vector<ColorCell> cells(3);
        ASSERT_TRUE(pool->makeBuffer(std::span<const ColorCell>(cells)));
        // An invalid capability raises GL_INVALID_ENUM without drawing anything, and GL keeps the
        // error flag until it is read. The frame can therefore pick it up later.
        if (c.breakFrame) device->gl().glEnable(0x7FFF);
        pool->commit(*commandBuffer);
        commandBuffer->addCompletedHandler([&, commandBuffer, t = *token] {
            coordinator->complete(t, commandBuffer->status(), commandBuffer->error());
        });
        commandBuffer->commit();
        EXPECT_EQ(commandBuffer->status(), Status::committed);
        // The GPU work is over after this, but the frame's end is only noticed by polling, which
        // starts below.
        device->gl().glFinish();

        // Polled every 2 ms on the executor: bounded by a count, not by a clock.
        GlCommandBuffer::pollUntilDone(commandBuffer, executor);
        // At most 1000 steps of 0.002 make two virtual seconds, so a frame that never completes
        // fails the next check instead of hanging the test.
        for (int i = 0; i < 1000 && coordinator->hasActiveFrame(); ++i) executor.advance(0.002);
        EXPECT_FALSE(coordinator->hasActiveFrame());
        EXPECT_EQ(commandBuffer->status(), c.final);
        EXPECT_EQ(commandBuffer->error(), c.error);
        EXPECT_EQ(pool->idleCount(4096), 1u);  // recycled at completion
        EXPECT_EQ(reports.size(), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_EQ(reports[0].commandBufferError, c.error);
        }
        // Taking the idle buffer out leaves nothing from this pass for the next one to count.
        pool->dequeue(4096);
    }
    EXPECT_EQ(idles, 2);
}

TEST(GlCommandBuffer, ALostContextEndsTheFrameWithAnError) {
    auto device = GlDevice::shared();
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 core context on " << QGuiApplication::platformName().toStdString();
    ASSERT_TRUE(device->makeCurrent());
    GlCommandBuffer commandBuffer(device);
    int completions = 0;
    commandBuffer.addCompletedHandler([&] { ++completions; });
    commandBuffer.commit();
    // The loss comes after the commit, while the frame is waiting for its fence. The next poll
    // must already report it as done, and the handler must have run exactly once.
    commandBuffer.contextLost();
    EXPECT_TRUE(commandBuffer.poll());
    EXPECT_EQ(commandBuffer.status(), Status::error);
    EXPECT_EQ(commandBuffer.error(), "context reset");
    EXPECT_EQ(completions, 1);
}
