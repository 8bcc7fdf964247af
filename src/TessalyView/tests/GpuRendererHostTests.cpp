// The GPU hosting state machine over a fake surface: switching on and off,
// presented frames, the 30-second recovery throttle, fallback to CPU
// drawing, window rebinding and retired renderers with frames in flight.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TessalyView/CaretView.h"
#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/TerminalView.h"
#include "VelmarPlatform/SystemLog.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {

// Draws nothing and only records what the host asks of it: counters for redraw requests and
// immediate draws, flags for being torn down. The tests set `inFlight` themselves, since no frame
// ever completes here on its own.
class FakeSurface : public GpuSurface {
public:
    int displays = 0, draws = 0;
    bool invalidated = false, removed = false, inFlight = false;
    void setNeedsDisplay() override { ++displays; }
    void drawNow() override { ++draws; }
    void invalidate() override { invalidated = true; }
    bool hasFrameInFlight() const override { return inFlight; }
    void removeFromView() override { removed = true; }
};

// Hands out FakeSurface objects and keeps a shared pointer to each in `made`, so a test can still
// inspect a surface after the host has dropped or replaced it. `device` only answers hasDevice();
// makeSurface() does not look at it.
class FakeFactory : public GpuSurfaceFactory {
public:
    bool device = true;
    std::optional<GpuError> failure;
    std::vector<std::shared_ptr<FakeSurface>> made;
    // Copied into a surface when it is made; changing it later leaves existing surfaces as they
    // are.
    bool inFlight = false;
    bool hasDevice() const override { return device; }
    std::expected<std::shared_ptr<GpuSurface>, GpuError> makeSurface(const QRectF&) override {
        // A set `failure` returns before anything is stored, so `made.size()` counts successful
        // creations only.
        if (failure) return std::unexpected(*failure);
        made.push_back(std::make_shared<FakeSurface>());
        made.back()->inFlight = inFlight;
        return made.back();
    }
};

// Member order matters. The application must exist before the view, the executor must outlive the
// view that refers to it, and `connection` comes after `published` so that it is destroyed first
// and its callback cannot write to a dead vector.
struct Host {
    // The comma expression calls app() for its effect while the members are being initialised; a
    // QWidget may not be constructed without a QApplication.
    bool appReady = (app(), true);
    // The manual clock starts at 100, which is why the first replacement below is stamped 100.0.
    VelmarPlatform::ManualExecutor executor{100};
    TerminalView view{executor};
    FakeFactory factory;
    GpuRendererHost& host = view.gpu();
    std::vector<GpuRendererState> published;
    VelmarPlatform::Connection connection =
        host.statusDidChange.connect([this](const GpuRendererStatus& s) { published.push_back(s.state); });
    Host() { host.setFactory(&factory); }
    // The cast holds because FakeFactory makes nothing but FakeSurface. There must be a surface:
    // after a fallback surface() is null and this must not be called.
    FakeSurface& current() { return *static_cast<FakeSurface*>(host.surface()); }
};

// Each value turns up in the log line that the recovery test looks for; 1.25, for one, is logged
// as 1.250.
GpuRendererRecoveryReport report() {
    return {GpuFrameRefusalReason::missingDrawable, 1.25, GpuTrackedCommandBufferStatus::error, std::string("gone")};
}

}  // namespace

TEST(GpuRendererHost, WithoutADeviceTheViewStaysOnTheCPU) {
    Host h;
    h.factory.device = false;
    auto result = h.host.setUseGpu(true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "No Metal device is available.");
    EXPECT_EQ(h.host.status().state, GpuRendererState::disabled);
    EXPECT_FALSE(h.host.isUsingGpuRenderer());
    // A refused switch is no transition, so subscribers hear nothing.
    EXPECT_TRUE(h.published.empty());
}

TEST(GpuRendererHost, SwitchingOnTwiceMakesOneSurfaceAndFramesMakeItHealthy) {
    Host h;
    ASSERT_TRUE(h.host.setUseGpu(true).has_value());
    ASSERT_TRUE(h.host.setUseGpu(true).has_value());
    EXPECT_EQ(h.factory.made.size(), 1u);
    EXPECT_EQ(h.host.status().state, GpuRendererState::waitingForFirstFrame);
    EXPECT_TRUE(h.view.caretView().isHidden()) << "the renderer draws the caret";
    h.host.didPresent(h.current(), 101);
    h.host.didPresent(h.current(), 102);
    // The second frame raises the count to 2 and moves the time to 102. Both survive switching
    // off, where only the state changes.
    EXPECT_EQ(h.host.status(), (GpuRendererStatus{GpuRendererState::healthy, 2, 102.0}));
    ASSERT_TRUE(h.host.setUseGpu(false).has_value());
    EXPECT_EQ(h.host.status(), (GpuRendererStatus{GpuRendererState::disabled, 2, 102.0}));
    EXPECT_FALSE(h.view.caretView().isHidden());
    // Two calls to switch on publish one waiting state, while healthy appears twice because each
    // frame changes the count and time even when the state stays the same.
    EXPECT_EQ(h.published, (std::vector<GpuRendererState>{GpuRendererState::waitingForFirstFrame,
                                                             GpuRendererState::healthy, GpuRendererState::healthy,
                                                             GpuRendererState::disabled}));
}

TEST(GpuRendererHost, RecoveryReplacesAtMostOncePer30SecondsThenFallsBack) {
    Host h;
    // Must exist before the recoveries, or their log entries would be missed.
    VelmarPlatform::LogCapture capture;
    ASSERT_TRUE(h.host.setUseGpu(true).has_value());
    // Uptime 100: the first request replaces the renderer.
    h.host.requiresRecovery(h.current(), report());
    EXPECT_EQ(h.factory.made.size(), 2u);
    EXPECT_EQ(h.host.lastReplacementAt(), 100.0);
    EXPECT_EQ(h.host.status().state, GpuRendererState::recovering);
    EXPECT_TRUE(h.factory.made[0]->invalidated);
    EXPECT_TRUE(h.factory.made[0]->removed);
    // The replacement is drawn at once through drawNow() instead of waiting for a later display
    // pass.
    EXPECT_EQ(h.current().draws, 1);
    // A frame of the replaced renderer changes nothing.
    h.host.didPresent(*h.factory.made[0], 101);
    EXPECT_EQ(h.host.status().state, GpuRendererState::recovering);
    h.host.didPresent(h.current(), 101);
    EXPECT_EQ(h.host.status().state, GpuRendererState::healthy);
    // Exactly 30 s later it replaces again; 29.9 s after that it falls back.
    h.executor.advance(30);
    // The clock is now 100 + 30 = 130. A gap of exactly 30 is enough, so the limit is inclusive.
    h.host.requiresRecovery(h.current(), report());
    EXPECT_EQ(h.factory.made.size(), 3u);
    EXPECT_EQ(h.host.lastReplacementAt(), 130.0);
    h.executor.advance(29.9);
    // At 159.9 only 29.9 have passed since 130, so no surface is requested and the count stays at
    // 3.
    h.host.requiresRecovery(h.current(), report());
    EXPECT_EQ(h.factory.made.size(), 3u);
    EXPECT_EQ(h.host.status().state, GpuRendererState::fellBackToCpu);
    EXPECT_FALSE(h.host.isUsingGpuRenderer());
    EXPECT_EQ(h.host.surface(), nullptr);
    EXPECT_FALSE(h.view.caretView().isHidden());
    // The flags accumulate over all entries, so neither the order of the lines nor other log
    // output in between matters.
    bool sawLine = false, sawFallback = false;
    for (const auto& entry : capture.entries()) {
        sawLine = sawLine || entry.message == "Tessaly Metal recovery reason=missingDrawable duration=1.250 "
                                              "status=error error=gone action=core-graphics";
        sawFallback = sawFallback || entry.message == "Tessaly: Metal renderer rebind failed; falling back to "
                                                      "CoreGraphics: Failed to create Metal command queue.";
    }
    EXPECT_TRUE(sawLine);
    EXPECT_TRUE(sawFallback);
    // Off after a fallback only turns the status to disabled; on starts afresh.
    ASSERT_TRUE(h.host.setUseGpu(false).has_value());
    EXPECT_EQ(h.host.status().state, GpuRendererState::disabled);
    ASSERT_TRUE(h.host.setUseGpu(true).has_value());
    EXPECT_EQ(h.host.status().state, GpuRendererState::waitingForFirstFrame);
    // The stamp of 130 is gone, so a recovery after this restart is not measured against the
    // replacement before the fallback.
    EXPECT_EQ(h.host.lastReplacementAt(), std::nullopt);
}

TEST(GpuRendererHost, AMoveToAnotherWindowRebindsAndARetiredRendererWaitsForItsFrame) {
    Host h;
    h.host.signpostsEnabled = true;
    ASSERT_TRUE(h.host.setUseGpu(true).has_value());
    // Set on this one surface and not on the factory, so that the replacement starts without a
    // frame in flight.
    h.factory.made[0]->inFlight = true;
    // Only the address of this int matters: it stands for the identity of a window.
    int otherWindow = 0;
    h.host.viewMovedToWindow(&otherWindow);
    EXPECT_EQ(h.factory.made.size(), 2u);
    EXPECT_EQ(h.host.status().state, GpuRendererState::recovering);
    EXPECT_TRUE(h.host.recoveryIntervalOpen());
    ASSERT_EQ(h.host.retired().size(), 1u) << "kept until its frame in flight completes";
    // Reporting the old surface idle is what releases it from the retired list; the new surface
    // need not have presented yet.
    h.host.didBecomeIdle(*h.factory.made[0]);
    EXPECT_TRUE(h.host.retired().empty());
    h.host.didPresent(h.current(), 100.5);
    EXPECT_EQ(h.host.status().state, GpuRendererState::healthy);
    // The interval opened by the rebind closes with the first frame of the new surface, not with
    // its creation.
    EXPECT_FALSE(h.host.recoveryIntervalOpen());
    // The same window again does nothing; a failing renderer falls back.
    h.host.viewMovedToWindow(&otherWindow);
    EXPECT_EQ(h.factory.made.size(), 2u);
    int thirdWindow = 0;
    h.factory.failure = GpuError{GpuError::Kind::pipelineCreationFailed, "no pipeline"};
    h.host.viewMovedToWindow(&thirdWindow);
    EXPECT_EQ(h.host.status().state, GpuRendererState::fellBackToCpu);
}

TEST(GpuRendererHost, RetryNeedsAVisibleUnoccludedWindowAndTheThrottleReadsItsVariable) {
    Host h;
    ASSERT_TRUE(h.host.setUseGpu(true).has_value());
    h.view.resize(100, 100);
    h.host.visibility = {true, true, false, false, false};
    EXPECT_TRUE(h.host.isGpuRendererEligibleForRetry());
    h.host.visibility.occluded = true;
    EXPECT_FALSE(h.host.isGpuRendererEligibleForRetry());
    h.host.visibility = {true, true, true, false, false};
    EXPECT_FALSE(h.host.isGpuRendererEligibleForRetry());
    // Switching on and resizing may already have asked for redraws, so the check below compares
    // against this baseline and not against zero.
    const int displays = h.current().displays;
    h.host.setScaleFactorOverride(3);
    h.host.setScaleFactorOverride(3);
    EXPECT_EQ(h.current().displays, displays + 1) << "only a change redraws";
    EXPECT_DOUBLE_EQ(h.host.renderingScaleFactor(), 3);
    h.host.setScaleFactorOverride(std::nullopt);
    EXPECT_DOUBLE_EQ(h.host.renderingScaleFactor(), h.view.backingScale());
    // Throttling is on when the variable is unset, and of the values tried here only "false" and
    // "0" turn it off; "no" does not.
    EXPECT_TRUE(GpuRendererHost::liveResizeThrottle(nullptr));
    EXPECT_FALSE(GpuRendererHost::liveResizeThrottle("false"));
    EXPECT_FALSE(GpuRendererHost::liveResizeThrottle("0"));
    EXPECT_TRUE(GpuRendererHost::liveResizeThrottle("no"));
}

// Finite overrides are raised to at least 1, so 0.5, 0 and -3 all give 1. NaN and both infinities
// count as no override and give the backing scale, itself raised to at least 1; negative infinity
// therefore does not simply become 1.
TEST(GpuRendererHost, FramesAreDrawnAtAFiniteScaleOfAtLeastOne) {
    Host h;
    const double backing = h.view.backingScale();
    struct Case {
        std::optional<double> override;
        double frame;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::max(backing, 1.0)},
        {2.0, 2.0},
        {0.5, 1.0},
        {0.0, 1.0},
        {-3.0, 1.0},
        {std::nan(""), std::max(backing, 1.0)},
        {std::numeric_limits<double>::infinity(), std::max(backing, 1.0)},
        {-std::numeric_limits<double>::infinity(), std::max(backing, 1.0)},
    };
    for (const auto& c : cases) {
        h.host.setScaleFactorOverride(c.override);
        // Exact comparison works because the result is one of the inputs or 1, never a rounded
        // sum. The -99 merely labels the case without an override in a failure message.
        EXPECT_EQ(h.host.frameScaleFactor(), c.frame) << (c.override ? *c.override : -99);
    }
}
