/*
 * Drives the frame coordinator through its whole cycle in virtual time. A frame starts with
 * beginFrame, which hands out a token, and ends with refuse, complete or invalidate; didSubmit in
 * between gives the coordinator a way to ask for the command buffer's state. Rig records the
 * redraws, reports and idle calls that come back, and advancing its executor fires the retry and
 * watchdog timers. The last tests cover the parsing of raw values and the profiling log lines.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "GpuFakes.h"
#include "TessalyView/gpu/GpuFrameCoordinator.h"
#include "TessalyView/gpu/ProfileIntervals.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/SystemLog.h"

using namespace TessalyView;
using TessalyViewTesting::ExecutorClock;
using Status = GpuTrackedCommandBufferStatus;
using Reason = GpuFrameRefusalReason;

namespace {

// A coordinator in virtual time whose callbacks record what they are asked.
struct Rig {
    // Declared before the coordinator, so it is destroyed after it; the clock and the scheduler
    // both refer to it.
    VelmarPlatform::ManualExecutor executor;
    bool eligible = true;
    std::vector<double> draws;
    std::vector<GpuRendererRecoveryReport> reports;
    int idles = 0;
    // Runs inside the redraw callback, so a test can call back into the coordinator from there.
    std::function<void()> onDraw;
    std::shared_ptr<GpuFrameCoordinator> c;

    Rig() {
        // The callbacks capture this, so a Rig must stay at the address where it was built.
        c = GpuFrameCoordinator::make(std::make_shared<ExecutorClock>(executor),
                                        std::make_shared<ExecutorGpuRecoveryScheduler>(executor),
                                        {[this] { return eligible; },
                                         [this](Reason) {
                                             draws.push_back(executor.now());
                                             if (onDraw) onDraw();
                                         },
                                         [this](const GpuRendererRecoveryReport& r) { reports.push_back(r); },
                                         [this] { ++idles; }});
    }
    GpuFrameCoordinator::Token begin() {
        auto t = c->beginFrame();
        EXPECT_TRUE(t);
        // EXPECT_TRUE does not stop the test, so an empty result falls back to a default token
        // instead of reading an empty optional.
        return t.value_or(GpuFrameCoordinator::Token{});
    }
    void submit(GpuFrameCoordinator::Token t, Status status, std::optional<std::string> error = std::nullopt) {
        // The coordinator gets functions, not values: it calls them when its watchdog needs the
        // state. Here they keep giving the same answer.
        c->didSubmit(t, [status] { return status; }, [error] { return error; });
    }
    // Every draw is refused, as with no drawable.
    void refuseEveryDraw(Reason reason) {
        // Each retry begins a frame and refuses it at once, which schedules the next retry, so the
        // chain runs on for as long as the executor advances.
        onDraw = [this, reason] {
            if (auto t = c->beginFrame()) c->refuse(*t, reason);
        };
    }
};

}  // namespace

TEST(GpuFrameCoordinator, OneFrameAtATimeAndThePendingRedrawAfterIt) {
    Rig r;
    auto first = r.begin();
    EXPECT_EQ(first.value, 1u);
    // Besides being turned away, this call asks for a redraw: one comes from the first retry
    // delay, 0.016 s, and one more when the active frame completes.
    EXPECT_FALSE(r.c->beginFrame());
    EXPECT_TRUE(r.c->hasActiveFrame());
    r.executor.advance(0.016);
    EXPECT_EQ(r.draws, std::vector<double>{0.016});

    r.submit(first, Status::scheduled);
    r.c->complete(first, Status::completed, std::nullopt);
    EXPECT_EQ(r.idles, 1);
    EXPECT_EQ(r.draws.size(), 2u);  // the pending redraw
    EXPECT_FALSE(r.c->hasActiveFrame());

    // Late and repeated completions, and completions of other tokens, do nothing.
    r.c->complete(first, Status::error, "late");
    auto second = r.begin();
    EXPECT_EQ(second.value, 2u);
    // The stale token must not end the second frame, which is still active below.
    r.c->complete(first, Status::error, "stale");
    EXPECT_EQ(r.idles, 1);
    EXPECT_TRUE(r.reports.empty());
    EXPECT_TRUE(r.c->hasActiveFrame());
}

TEST(GpuFrameCoordinator, RefusalsBackOffThenOneReportPerEpisode) {
    Rig r;
    r.refuseEveryDraw(Reason::missingDrawable);
    // The first refusal has a different reason from the later ones, which shows below whose reason
    // the report carries.
    r.c->refuse(r.begin(), Reason::missingCommandBuffer);
    EXPECT_EQ(r.idles, 1);
    r.executor.advance(0.5);
    // Sums of the delays 0.016, 0.033, 0.066, 0.125 and 0.25 s: 0.016 + 0.033 = 0.049, + 0.066 =
    // 0.115, and so on. From there the delay stays at 0.25 s, giving draws at 0.74 and 0.99 s.
    std::vector<double> expected{0.016, 0.049, 0.115, 0.240, 0.490};
    ASSERT_EQ(r.draws.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(r.draws[i], expected[i], 1e-9) << i;
    EXPECT_TRUE(r.reports.empty());

    // Brings the clock to 1.05 s, just past the one second of failure after which a report is due.
    r.executor.advance(0.55);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].reason, Reason::missingDrawable);  // the last refusal's
    EXPECT_NEAR(r.reports[0].failureDuration, 1.0, 1e-9);
    EXPECT_FALSE(r.reports[0].commandBufferStatus);
    EXPECT_FALSE(r.reports[0].commandBufferError);
    EXPECT_NEAR(r.draws.back() - r.draws[r.draws.size() - 2], 0.25, 1e-9);

    r.executor.advance(3);
    EXPECT_EQ(r.reports.size(), 1u);  // still the same episode

    // A submission ends the episode and the back-off starts again.
    r.onDraw = nullptr;
    r.executor.advance(0.25);
    auto t = r.begin();
    r.submit(t, Status::committed);
    size_t drawsBefore = r.draws.size();
    // Half a second is less than the frame watchdog's one second, so the open frame causes no
    // report or redraw here.
    r.executor.advance(0.5);
    EXPECT_EQ(r.draws.size(), drawsBefore);  // the pending retry was cancelled
    r.c->complete(t, Status::completed, std::nullopt);
    double start = r.executor.now();
    r.c->refuse(r.begin(), Reason::missingRenderEncoder);
    r.executor.advance(0.02);
    // 0.016 s again rather than the 0.25 s the earlier episode had reached.
    EXPECT_NEAR(r.draws.back() - start, 0.016, 1e-9);
}

TEST(GpuFrameCoordinator, FrameWatchdogReadsTheCommandBuffer) {
    struct Case {
        // What the submitted frame answers when the watchdog asks; empty means didSubmit is never
        // called.
        std::optional<Status> probe;
        std::optional<std::string> error;
        bool reported;
        std::optional<Status> reportedStatus;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, true, std::nullopt},  // admitted, never submitted
        {Status::scheduled, std::nullopt, true, Status::scheduled},
        {Status::committed, std::nullopt, true, Status::committed},
        {Status::completed, std::nullopt, false, std::nullopt},  // treated as its completion
        {Status::error, "GL_OUT_OF_MEMORY", true, Status::error},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.probe ? rawValue(*k.probe) : "no probe");
        Rig r;
        auto t = r.begin();
        if (k.probe) r.submit(t, *k.probe, k.error);
        // Stops just short of the one-second limit; the next step, to 1.001 s, crosses it.
        r.executor.advance(0.999);
        EXPECT_TRUE(r.reports.empty());
        r.executor.advance(0.002);
        ASSERT_EQ(r.reports.size(), k.reported ? 1u : 0u);
        // A finished status, good or bad, lets the watchdog end the frame itself. With scheduled,
        // committed or no submission the frame is reported but stays active, since the GPU may
        // still answer. An empty probe compares unequal to both.
        bool endedByWatchdog = k.probe == Status::completed || k.probe == Status::error;
        EXPECT_EQ(r.c->hasActiveFrame(), !endedByWatchdog);
        if (k.reported) {
            EXPECT_EQ(r.reports[0].reason, Reason::activeFrame);
            EXPECT_NEAR(r.reports[0].failureDuration, 1.0, 0.01);
            EXPECT_EQ(r.reports[0].commandBufferStatus, k.reportedStatus);
            EXPECT_EQ(r.reports[0].commandBufferError, k.error);
        }
        // No second report from the watchdog for the same frame.
        if (!endedByWatchdog) {
            EXPECT_FALSE(r.c->beginFrame());
        }
        // Long enough for several more watchdog periods, so a repeating watchdog would show up as
        // extra reports.
        r.executor.advance(5);
        EXPECT_EQ(r.reports.size(), k.reported ? 1u : 0u);
    }
}

TEST(GpuFrameCoordinator, AReportedFrameStillCompletesNormally) {
    Rig r;
    auto t = r.begin();
    r.submit(t, Status::scheduled);
    EXPECT_FALSE(r.c->beginFrame());  // asks for a redraw after it
    // Reaches the watchdog limit exactly. The report does not use up the token, so the completion
    // below still counts.
    r.executor.advance(1.0);
    ASSERT_EQ(r.reports.size(), 1u);
    // Taken after the advance, because the turned-away beginFrame has already led to retry draws;
    // only the redraw from the completion is to be counted.
    size_t draws = r.draws.size();
    r.c->complete(t, Status::completed, std::nullopt);
    EXPECT_EQ(r.idles, 1);
    EXPECT_EQ(r.draws.size(), draws + 1);
    EXPECT_EQ(r.reports.size(), 1u);

    // A completion with an error still reports even after the watchdog did.
    auto u = r.begin();
    r.submit(u, Status::scheduled);
    r.executor.advance(1.0);
    ASSERT_EQ(r.reports.size(), 2u);
    r.c->complete(u, Status::error, "context reset");
    // The first report came from frame t, the second from the watchdog on u and the third from u's
    // failed completion.
    ASSERT_EQ(r.reports.size(), 3u);
    EXPECT_EQ(r.reports[2].commandBufferStatus, Status::error);
    EXPECT_EQ(r.reports[2].commandBufferError, "context reset");
}

TEST(GpuFrameCoordinator, NothingIsWatchedOrRetriedWhileNotEligible) {
    Rig r;
    // Set before the frame begins, since eligibility is asked when a timer is about to be armed.
    r.eligible = false;
    r.refuseEveryDraw(Reason::missingDrawable);
    auto t = r.begin();
    r.executor.advance(2);
    EXPECT_TRUE(r.reports.empty());  // no frame watchdog was armed
    r.c->refuse(t, Reason::missingDrawable);
    r.executor.advance(5);
    EXPECT_TRUE(r.draws.empty());
    EXPECT_TRUE(r.reports.empty());
    // Not merely quiet: no timer is left that could wake the executor.
    EXPECT_EQ(r.executor.pendingCount(), 0u);

    // Visible again: the back-off starts from its first delay.
    r.eligible = true;
    r.onDraw = nullptr;
    double start = r.executor.now();
    r.c->refuse(r.begin(), Reason::missingDrawable);
    r.executor.advance(0.02);
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_NEAR(r.draws[0] - start, 0.016, 1e-9);
}

TEST(GpuFrameCoordinator, AfterInvalidateACompletionOnlyBecomesIdle) {
    Rig r;
    auto t = r.begin();
    r.submit(t, Status::scheduled);
    EXPECT_FALSE(r.c->beginFrame());  // pending redraw and a retry
    // Drops the pending redraw and the retry asked for above, so neither the three seconds nor the
    // completion below leads to a draw.
    r.c->invalidate();
    EXPECT_TRUE(r.c->hasActiveFrame());  // a submitted frame stays until done
    EXPECT_FALSE(r.c->beginFrame());
    r.executor.advance(3);
    r.c->complete(t, Status::error, "context reset");
    EXPECT_EQ(r.idles, 1);
    EXPECT_TRUE(r.draws.empty());
    EXPECT_TRUE(r.reports.empty());
    // Invalidation is lasting: becoming idle does not let new frames in.
    EXPECT_FALSE(r.c->beginFrame());

    // A frame that was never submitted ends at once.
    Rig s;
    s.begin();
    // No completion will ever arrive for a frame that was not submitted, so invalidate reports
    // idle itself.
    s.c->invalidate();
    EXPECT_EQ(s.idles, 1);
    EXPECT_FALSE(s.c->hasActiveFrame());
}

TEST(GpuFrameCoordinator, CompletionFromAnotherThread) {
    Rig r;
    auto t = r.begin();
    r.submit(t, Status::committed);
    std::thread gpu([&] { r.c->complete(t, Status::completed, std::nullopt); });
    // The join orders the callback's writes before the reads below; the Rig's fields have no lock
    // of their own.
    gpu.join();
    // Already 1 without advancing the executor, so becoming idle does not wait for a timer.
    EXPECT_EQ(r.idles, 1);
    EXPECT_FALSE(r.c->hasActiveFrame());
    r.executor.advance(2);
    EXPECT_TRUE(r.reports.empty());
}

TEST(GpuFrameCoordinator, TimersOfAReleasedCoordinatorDoNothing) {
    Rig r;
    r.begin();
    r.c.reset();
    // advance returns how many tasks it ran. The timer is still queued after the release, so it
    // must not keep the coordinator alive or use it unchecked.
    EXPECT_EQ(r.executor.advance(2), 1u);  // the watchdog ran and found nothing
    EXPECT_TRUE(r.reports.empty());
}

TEST(GpuRendererRecords, RawValuesMatchExactly) {
    EXPECT_EQ(gpuFrameRefusalReason("missingDrawable"), Reason::missingDrawable);
    EXPECT_EQ(gpuFrameRefusalReason("activeFrame"), Reason::activeFrame);
    EXPECT_FALSE(gpuFrameRefusalReason("MissingDrawable"));
    EXPECT_FALSE(gpuFrameRefusalReason(""));
    EXPECT_EQ(gpuTrackedCommandBufferStatus("error"), Status::error);
    EXPECT_EQ(gpuTrackedCommandBufferStatus("notEnqueued"), Status::notEnqueued);
    EXPECT_FALSE(gpuTrackedCommandBufferStatus("Completed"));

    // 7 is outside the named values and reads as an error, so an unexpected number is never taken
    // for success.
    const std::vector<std::pair<uint64_t, Status>> numeric{
        {0, Status::notEnqueued}, {3, Status::scheduled}, {4, Status::completed}, {5, Status::error}, {7, Status::error}};
    for (auto [value, status] : numeric) EXPECT_EQ(trackedCommandBufferStatus(value), status) << value;

    EXPECT_TRUE(gpuProfilingEnabled("1"));
    // The comparison is exact: no trimming, no numeric parsing and no other word for yes.
    for (const char* off : {"true", "01", "", " 1"}) EXPECT_FALSE(gpuProfilingEnabled(off)) << off;
    EXPECT_FALSE(gpuProfilingEnabled(nullptr));
}

TEST(GpuProfileIntervals, BeginAndEndLinesOnlyWhenSwitchedOn) {
    const VelmarPlatform::SystemLog log("Tessaly", "MetalProfile");
    VelmarPlatform::LogCapture capture;
    ProfileIntervals off(log, false);
    { ProfileIntervals::Scope scope(off, "Metal.Draw"); }
    EXPECT_TRUE(capture.entries().empty());

    ProfileIntervals on(log, true);
    {
        // Scopes log from their destructors, and locals are destroyed in reverse order, so Encode
        // ends before Draw and the lines nest.
        ProfileIntervals::Scope draw(on, "Metal.Draw");
        ProfileIntervals::Scope encode(on, "Metal.Encode");
    }
    auto lines = capture.entries();
    ASSERT_EQ(lines.size(), 4u);
    // Compares the start of the line, because the time after t= changes from run to run.
    EXPECT_TRUE(lines[0].message.starts_with("begin Metal.Draw id=1 t=")) << lines[0].message;
    EXPECT_TRUE(lines[1].message.starts_with("begin Metal.Encode id=2 t="));
    EXPECT_TRUE(lines[2].message.starts_with("end Metal.Encode id=2 t="));
    EXPECT_TRUE(lines[3].message.starts_with("end Metal.Draw id=1 t="));
    for (const auto& l : lines) {
        EXPECT_EQ(l.level, VelmarPlatform::LogLevel::debug);
        EXPECT_EQ(l.category, "MetalProfile");
    }
}
