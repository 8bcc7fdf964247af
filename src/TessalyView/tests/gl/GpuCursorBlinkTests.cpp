// The GPU view's cursor blink timer on llvmpipe: it runs while the cursor
// style blinks, flips every 0.7 seconds, and stops with the cursor hidden.
#include <gtest/gtest.h>

#include <QWindow>

#include "../ViewTesting.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlGpuSurface.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

// Starts with a steady cursor as the baseline, then switches to blinking and moves the clock by
// hand.
TEST(GpuCursorBlink, ABlinkingStyleFlipsEvery0_7SecondsUntilTheCursorHides) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    view.scroller().hide();
    const auto cell = *view.cellDimension();
    view.resize(int(cell.width() * 30), int(cell.height() * 6));
    view.show();
    // Blinks whether or not the view has the focus.
    view.caretView().tracksFocus = false;
    // The sequence ending in "6 q" selects a steady bar and the "5 q" below a blinking one, so
    // only the blinking changes.
    view.feed("steady\x1b[6 q");
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20, 0.02));
    ASSERT_TRUE(view.gpu().setUseGpu(true).has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return view.gpu().status().state == GpuRendererState::healthy; }, 20, 0.02));
    auto* surface = dynamic_cast<GlGpuSurface*>(view.gpu().surface());
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->cursorBlinkTimerRunning());
    EXPECT_TRUE(surface->renderer().cursorBlinkOn);

    view.feed("\x1b[5 q");
    // Waits for the timer before advancing, so the steps below count from about its start.
    ASSERT_TRUE(pumpUntil(executor, [&] { return surface->cursorBlinkTimerRunning(); }, 20, 0.02));
    EXPECT_TRUE(surface->renderer().cursorBlinkOn);
    executor.advance(0.6);
    EXPECT_TRUE(surface->renderer().cursorBlinkOn) << "not yet 0.7 seconds";
    // The clock is now about 0.75 seconds past the start, just beyond the first flip at 0.7. The
    // next step brings it to 1.45, beyond the second at 1.4.
    executor.advance(0.15);
    EXPECT_FALSE(surface->renderer().cursorBlinkOn);
    executor.advance(0.7);
    EXPECT_TRUE(surface->renderer().cursorBlinkOn);

    // Hides the cursor while its style still blinks, so hiding alone must stop the timer.
    view.feed("\x1b[?25l");
    ASSERT_TRUE(pumpUntil(executor, [&] { return !surface->cursorBlinkTimerRunning(); }, 20, 0.02));
    EXPECT_TRUE(surface->renderer().cursorBlinkOn) << "shown again for when the cursor comes back";
}
