// The drawable view on llvmpipe: frames drawn when asked, one at a time,
// presented at the swap and completed through the fence.
#include <gtest/gtest.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>
#include <QWidget>

#include "TessalyView/gpu/GlFrameView.h"
#include "VelmarQtPlatform/QtExecutor.h"

using namespace TessalyView;

// Follows one view from its first exposure through presentation and completion, then asks it for
// another frame.
TEST(GlFrameView, DrawsPresentsAndCompletesFrames) {
    auto device = GlDevice::shared();
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 core context on " << QGuiApplication::platformName().toStdString();
    auto pipelines = GlPipelines::make(device);
    ASSERT_TRUE(pipelines) << pipelines.error().description();
    VelmarQtPlatform::QtExecutor executor;
    int idles = 0, presented = 0;
    std::vector<GpuRendererRecoveryReport> reports;

    // Declared before the view so that the view is destroyed first and leaves its parent. The
    // other way round, the window would delete a child that lives on the stack.
    QWidget window;
    window.resize(80, 40);
    GlFrameView view(device, **pipelines, executor,
                     {[] { return true; }, [](GpuFrameRefusalReason) {},
                      [&](const GpuRendererRecoveryReport& r) { reports.push_back(r); }, [&] { ++idles; }},
                     &window);
    view.setGeometry(0, 0, 40, 20);
    view.presented = [&] { ++presented; };
    std::vector<ColorCell> cells{{{0, 0}, {20, 20}, {1, 0, 0, 1}}};
    std::shared_ptr<GlBuffer> buffer;
    // Called for a frame with the view's own size, 40 wide and not the window's 80. The cells are
    // uploaded on the first call and the buffer is reused afterwards.
    view.encode = [&](GlEncoder& encoder, Float2 viewport) {
        EXPECT_EQ(viewport.x, 40.f);
        if (!buffer) {
            buffer = std::static_pointer_cast<GlBuffer>(device->makeBuffer(4096));
            buffer->write(std::as_bytes(std::span(cells)));
        }
        encoder.drawCells((*pipelines)->cellColor, *buffer, 1);
    };
    view.clearColor = {0, 0, 1, 1};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Waits for both counts, because presentation and completion come separately: after the swap
    // alone the frame could still be active.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented >= 1 && idles >= 1; }, 10000));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(view.coordinator().hasActiveFrame());

    QImage picture = view.grabFramebuffer();
    ASSERT_EQ(picture.size(), QSize(40, 20));
    // The red cell covers x 0 to 19, so x 5 lies inside it and x 30 shows the blue clear colour.
    EXPECT_EQ(picture.pixelColor(5, 10), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(30, 10), QColor(0, 0, 255));

    // Asked again, it draws again.
    int before = presented;
    view.update();
    // Compared with the count taken just before, since the first wait promises at least one frame,
    // not exactly one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented > before; }, 10000));
    EXPECT_GE(idles, 2);
}

TEST(GlFrameView, TheDrawableSizeRoundsUp) {
    EXPECT_EQ(GlFrameView::drawableSize({40, 20}, 1), QSize(40, 20));
    // 41 × 1.5 is 61.5 and 21 × 1.5 is 31.5; rounding down would leave part of a pixel uncovered
    // at the right and bottom edges.
    EXPECT_EQ(GlFrameView::drawableSize({41, 21}, 1.5), QSize(62, 32));
    EXPECT_EQ(GlFrameView::drawableSize({40, 20}, 2), QSize(80, 40));
}

TEST(GlFrameView, AFrameThatRaisesAGlErrorAsksForRecovery) {
    auto device = GlDevice::shared();
    if (!device) GTEST_SKIP() << "no OpenGL 3.3 core context on " << QGuiApplication::platformName().toStdString();
    auto pipelines = GlPipelines::make(device);
    ASSERT_TRUE(pipelines);
    VelmarQtPlatform::QtExecutor executor;
    std::vector<GpuRendererRecoveryReport> reports;
    int idles = 0;
    QWidget window;
    window.resize(40, 20);
    GlFrameView view(device, **pipelines, executor,
                     {[] { return true; }, [](GpuFrameRefusalReason) {},
                      [&](const GpuRendererRecoveryReport& r) { reports.push_back(r); }, [&] { ++idles; }},
                     &window);
    view.setGeometry(0, 0, 40, 20);
    view.encode = [&](GlEncoder&, Float2) {
        // The value names no capability, so GL changes nothing and records GL_INVALID_ENUM, which
        // stays set until it is read. The call goes through the current context so that the error
        // lands where the frame is being drawn.
        QOpenGLContext::currentContext()->functions()->glEnable(0x7FFF);
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 10000));
    EXPECT_EQ(reports[0].reason, GpuFrameRefusalReason::activeFrame);
    EXPECT_EQ(reports[0].commandBufferStatus, GpuTrackedCommandBufferStatus::error);
    EXPECT_EQ(reports[0].commandBufferError, "GL_INVALID_ENUM");
    // A failed frame must also reach the idle callback, as a completed one does.
    EXPECT_GE(idles, 1);
}
