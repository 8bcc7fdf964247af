/*
 * Pins down the order, timing and lifetime rules of the executor, debouncer, signal and property
 * types. Delays pass by moving a ManualExecutor's own clock with advance(); waitAndRun is used
 * where a real thread posts the work.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/Signal.h"

using namespace VelmarPlatform;

TEST(ManualExecutor, RunsItemsAtTheirDueTimeInOrder) {
  ManualExecutor ex;
  std::vector<std::string> ran;
  ex.postAfter(0.3, [&] { ran.push_back("b@" + std::to_string(ex.now())); });
  ex.postAfter(0.1, [&] {
    ran.push_back("a");
    ex.postAfter(0.1, [&] { ran.push_back("a2"); });  // due at 0.2, before b
  });
  ex.post([&] { ran.push_back("now"); });
  const auto cancelled = ex.postAfter(0.2, [&] { ran.push_back("never"); });
  ex.cancel(cancelled);
  // Cancelling an id that is not pending must do nothing.
  ex.cancel(9999);
  EXPECT_EQ(ex.runPending(), 1u);
  // The step to 0.25 runs "a" at 0.1 and also "a2", due at 0.1 + 0.1 = 0.2. A delay posted from a
  // running item therefore counts from that item's due time; counted from the end of the step it
  // would be 0.35.
  EXPECT_EQ(ex.advance(0.25), 2u);
  EXPECT_DOUBLE_EQ(ex.now(), 0.25);
  EXPECT_EQ(ex.advance(1), 1u);
  // "b" sees the clock at its due time of 0.3, although the step that runs it goes on to 1.25.
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "a", "a2", "b@0.300000"}));
  EXPECT_EQ(ex.pendingCount(), 0u);
}

TEST(ManualExecutor, BadDelaysCountAsZeroAndWorkersCanPost) {
  ManualExecutor ex;
  int n = 0;
  ex.postAfter(-1, [&] { ++n; });
  ex.postAfter(std::numeric_limits<double>::quiet_NaN(), [&] { ++n; });
  EXPECT_EQ(ex.runPending(), 2u);
  std::thread worker([&] { ex.post([&] { n += 10; }); });
  EXPECT_TRUE(ex.waitAndRun(5));
  worker.join();
  EXPECT_EQ(n, 12);
}

TEST(Debouncer, LastScheduleWins) {
  ManualExecutor ex;
  Debouncer d(ex, 0.3);
  int value = 0;
  d.schedule([&] { value = 1; });
  ex.advance(0.2);
  d.schedule([&] { value = 2; });
  ex.advance(0.2);
  // The second schedule at 0.2 restarts the delay, so the work is due at 0.5: still pending at
  // 0.4, done after the next 0.1.
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(d.pending());
  ex.advance(0.1);
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(d.pending());
}

TEST(Signal, DisconnectsDuringEmitAndOutlivesItsConnections) {
  auto signal = std::make_unique<Signal<int>>();
  std::vector<int> seen;
  Connection second;
  Connection first = signal->connect([&](int v) {
    seen.push_back(v);
    second.reset();  // the later slot must not run once disconnected
    auto late = signal->connect([&](int) { seen.push_back(-1); });
    late.reset();
  });
  second = signal->connect([&](int v) { seen.push_back(v * 100); });
  signal->emit(1);
  signal->emit(2);
  // In the first emit 100 is missing because the first slot disconnected the second before its
  // turn, and -1 because the slot added during the emit was dropped again at once.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(signal->connectionCount(), 1u);
  signal.reset();
  first.reset();  // the signal is gone; disconnecting is harmless
}

TEST(Property, NotifiesOnlyOnChange) {
  Property<std::string> name("a");
  int changes = 0;
  auto c = name.changed.connect([&](const std::string&) { ++changes; });
  // Setting an equal value returns false and must not notify.
  EXPECT_FALSE(name.set("a"));
  EXPECT_TRUE(name.set("b"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(name.get(), "b");
}
