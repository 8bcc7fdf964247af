// The synchronized-output time-out through a host scheduler or a passed
// deadline, and the bounds on Sixel images.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "Tessaly/HeadlessTerminal.h"
#include "Tessaly/graphics/SixelDecoder.h"
#include "KittyHarness.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

using Fixture = BasicFixture<>;
using namespace std::chrono_literals;

namespace {

// A scheduler on a virtual clock, run by hand.
class ManualScheduler : public Scheduler {
public:
    Clock::time_point clock{};
    std::map<Handle, std::pair<Clock::time_point, std::function<void()>>> pending;
    // Handles count up from 1 and are never given out twice, so cancelling work that has already
    // run erases nothing.
    Handle next = 1;
    size_t scheduled = 0;

    Clock::time_point now() const override { return clock; }
    Handle schedule(Clock::duration delay, std::function<void()> work) override {
        ++scheduled;
        // The due time is stored as a point on the virtual clock, not as a delay, so later steps
        // of any size compare against it directly.
        pending[next] = {clock + delay, std::move(work)};
        return next++;
    }
    void cancel(Handle handle) override { pending.erase(handle); }
    // The clock jumps the whole step first, so work sees the end of the step and not its own due
    // time. Due entries then run in handle order, not by due time: with handle 1 due at 5 ms and
    // handle 2 at 3 ms, advance(10ms) runs 1 first.
    void advance(Clock::duration by) {
        clock += by;
        for (;;) {
            // The search restarts from the beginning after each run because work may schedule or
            // cancel entries, which could leave a kept iterator dangling.
            auto due = std::find_if(pending.begin(), pending.end(), [&](auto& e) { return e.second.first <= clock; });
            if (due == pending.end()) return;
            // The function is moved out and its entry erased before the call, so the work finds
            // itself no longer pending and may schedule a successor.
            auto work = std::move(due->second.second);
            pending.erase(due);
            work();
        }
    }
};

int syncOffEvents(const RecordingDelegate& host) {
    return static_cast<int>(std::count(host.events.begin(), host.events.end(), "sync:off"));
}

}  // namespace

TEST(SynchronizedOutput, EndsAfterASecondThroughTheHostScheduler) {
    ManualScheduler scheduler;
    Fixture f(sized(10, 6), std::make_shared<TerminalContext>(&scheduler));
    f.t.feed("\x1b[?2026h");
    EXPECT_TRUE(f.t.synchronizedOutputActive());
    // 999 ms and then 1 ms bracket the time-out exactly: an entry is due when its time is at or
    // before the clock, so it fires at 1000 ms and not before.
    scheduler.advance(999ms);
    EXPECT_EQ(syncOffEvents(f.host), 0);
    scheduler.advance(1ms);
    EXPECT_EQ(syncOffEvents(f.host), 1);
    EXPECT_FALSE(f.t.synchronizedOutputActive());
    EXPECT_TRUE(scheduler.pending.empty());
}

TEST(SynchronizedOutput, EveryFrameReArmsWithoutPilingUpWork) {
    ManualScheduler scheduler;
    Fixture f(sized(10, 6), std::make_shared<TerminalContext>(&scheduler));
    // The clock stands still here, so no check can come due and clear itself; a frame that left
    // its own entry behind would show up in the pending size.
    for (int i = 0; i < 200000; ++i) f.t.feed("\x1b[?2026hx\x1b[?2026l");
    EXPECT_LE(scheduler.pending.size(), 1u);
    for (int i = 0; i < 1000; ++i) {
        // A thousand frames 10 ms apart cover ten virtual seconds without the mode ever being
        // switched off. The scheduled count also includes the loop above, so both loops together
        // must stay within 20.
        f.t.feed("\x1b[?2026h");
        scheduler.advance(10ms);
    }
    EXPECT_LE(scheduler.pending.size(), 1u);
    EXPECT_LE(scheduler.scheduled, 20u) << "about one check per second of frames, not one per frame";
    EXPECT_TRUE(f.t.synchronizedOutputActive()) << "re-armed 10 ms ago";
    // The last frame began 10 ms ago, so its deadline is 990 ms away and a full second passes it.
    scheduler.advance(1s);
    EXPECT_FALSE(f.t.synchronizedOutputActive());
}

TEST(SynchronizedOutput, WithoutASchedulerAPassedDeadlineEndsAtTheNextFeed) {
    Scheduler::Clock::time_point clock{};
    Fixture f;
    // The lambda reads the local clock by reference, so adding to that variable moves the
    // terminal's time.
    f.t.setClock([&] { return clock; });
    f.t.feed("\x1b[?2026h");
    clock += 2s;
    // The query compares the time and reports the mode as over, but the host hears of it only at
    // the next feed. Hence the event count is still 0 here and 1 after the "x".
    EXPECT_FALSE(f.t.synchronizedOutputActive()) << "a query sees the passed deadline";
    EXPECT_EQ(syncOffEvents(f.host), 0);
    f.t.feed("x");
    EXPECT_EQ(syncOffEvents(f.host), 1);
    f.t.feed("\x1b[?2026h");
    clock += 500ms;
    // With no input at all, honourDeadlines is what ends the mode: 500 ms into the second frame it
    // leaves it on, at 1000 ms it sends the second event.
    f.t.honourDeadlines();
    EXPECT_TRUE(f.t.synchronizedOutputActive());
    clock += 500ms;
    f.t.honourDeadlines();
    EXPECT_EQ(syncOffEvents(f.host), 2);
}

TEST(SixelImages, OneBitmapIsClippedToItsBudget) {
    // 10,000 pixels wide and 1,800 rows: 72 MB unclipped.
    std::string data = "#0;2;100;0;0";
    // "!10000~" repeats a column of six set pixels 10,000 times and "-" starts the next band, so
    // 300 bands make 1,800 rows of 40,000 bytes each.
    for (int band = 0; band < 300; ++band) data += "!10000~-";
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const SixelBitmap bitmap = SixelDecoder::decode(bytes, {});
    EXPECT_EQ(bitmap.width, 10000);
    EXPECT_LE(static_cast<int64_t>(bitmap.pixels.size()), SixelDecoder::maximumBitmapBytes);
    EXPECT_EQ(bitmap.pixels.size(), static_cast<size_t>(bitmap.width) * bitmap.height * 4);
    // The lower bound keeps the clipping from being too eager: 1,600 rows already take 64,000,000
    // bytes.
    EXPECT_GT(bitmap.height, 1600);
}

TEST(SixelImages, TheHeadlessTerminalDropsItsOldestImagesPastTheBudget) {
    TerminalOptions options = sized(10, 3);
    // Each image is 10 × 10 × 4 = 400 bytes, so two fit in 800 and a third, at 1,200, pushes out
    // the oldest.
    options.sixelImageCacheLimitBytes = 1000;
    HeadlessTerminal headless(nullptr, options, nullptr);
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> pixels(400, static_cast<uint8_t>(i));
        headless.createImageFromBitmap(headless.terminal(), pixels, 10, 10);
    }
    ASSERT_EQ(headless.images.size(), 2u);
    // Each image is filled with its own index, so a first byte of 2 shows that images 0 and 1
    // went.
    EXPECT_EQ(headless.images.front().pixels[0], 2);
}

TEST(SixelImages, ATerminalWithAViewDropsItsOldestLineImagesPastTheBudget) {
    // Places each image as the view does: a strip on the cursor's line,
    // then a line feed.
    struct Strips : RecordingDelegate {
        // The row is absolute, scrollback included. The line feed after it puts the next image one
        // row lower, so the four images start on rows 0 to 3.
        void createImageFromBitmap(Terminal& t, std::vector<uint8_t>&, int width, int height) override {
            auto strip = std::make_shared<KittyTesting::Piece>();
            strip->width = width;
            strip->height = height;
            t.buffer().attachImage(strip, t.buffer().yBase() + t.buffer().y());
            t.cmdLineFeedBasic();
        }
    };
    TerminalOptions options = sized(10, 8);
    // One image takes 10 × 6 × 4 = 240 bytes: two make 480, a third would make 720.
    options.sixelImageCacheLimitBytes = 500;  // two images of 10 × 6 pixels
    BasicFixture<Strips> f(options);
    // A Kitty placement's strip is the Kitty store's to keep or drop.
    auto kitty = std::make_shared<KittyTesting::Piece>();
    kitty->values.kittyIsKitty = true;
    // At four bytes a pixel this strip would be 4,000,000 bytes, far past the limit, so its
    // survival on row 7 shows that it is left out of the sum.
    kitty->width = kitty->height = 1000;
    f.t.buffer().attachImage(kitty, 7);
    for (int i = 0; i < 4; ++i) f.t.feed("\x1bPq#0;2;100;0;0#0!10~\x1b\\");
    std::vector<int> withImages;
    for (int row = 0; row < 8; ++row)
        if (f.line(row).images()) withImages.push_back(row);
    EXPECT_EQ(withImages, (std::vector<int>{2, 3, 7}));
}

TEST(HeadlessTerminal, WithoutAQueueItStillReadsItsProgramAndEnds) {
    // The flag is atomic because the exit callback may run on another thread, and it is declared
    // before the terminal so that it outlives the callback's reference to it.
    std::atomic<bool> ended{false};
    HeadlessTerminal headless(nullptr, sized(20, 3), [&](std::optional<int32_t>) { ended = true; });
    auto started = headless.process().startProcess("/bin/sh", {"-c", "printf ready"}, std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                                   std::nullopt, std::nullopt);
    ASSERT_TRUE(started.has_value());
    // Polls for up to 500 × 10 ms, five seconds, and stops as soon as the callback has run.
    for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended);
}
