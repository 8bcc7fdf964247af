// The Qt executor runs posted work on the event loop in order, honours
// delays and cancellation, and takes work posted from other threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <thread>
#include <vector>

#include "VelmarQtPlatform/Clipboard.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarQtPlatform/URLOpener.h"

using VelmarQtPlatform::QtExecutor;

namespace {
// Qt allows one application object per process, so an existing one is reused. The argument
// variables are static because Qt keeps references to them for the application's whole life.
QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "VelmarQtPlatformTests";
  static char* argv[] = {name, nullptr};
  static auto* a = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       ? qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       : new QGuiApplication(argc, argv);
  return *a;
}
// No event loop runs during a test, so posted work moves only while this pumps events; the time
// limit turns a lost callback into a failed check instead of a hang.
void spinUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
}  // namespace

TEST(QtExecutor, RunsPostedWorkInOrderAndDelaysNotEarly) {
  app();
  QtExecutor executor;
  std::vector<int> order;
  const double start = executor.now();
  double delayedAt = 0;
  executor.postAfter(0.05, [&] {
    order.push_back(3);
    delayedAt = executor.now();
  });
  // Posted after the delayed item yet expected before it, so the order shows the delay and not the
  // order of posting.
  executor.post([&] { order.push_back(1); });
  executor.post([&] { order.push_back(2); });
  const auto cancelled = executor.postAfter(0.01, [&] { order.push_back(99); });
  executor.cancel(cancelled);
  executor.cancel(12345);  // unknown: nothing happens
  // Cancelled work that ran anyway would be due at 10 ms, before the 50 ms item: the list would
  // stop at 1, 2, 99 and fail the comparison.
  spinUntil([&] { return order.size() >= 3; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(delayedAt - start, 0.05);
}

TEST(QtExecutor, TakesWorkFromOtherThreads) {
  app();
  QtExecutor executor;
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  std::thread([&] {
    executor.post([&] {
      ranOn = std::this_thread::get_id();
      ++ran;
    });
    executor.postAfter(0.001, [&] { ++ran; });
  }).join();
  // The posting thread has already been joined, so both callbacks must outlive it and run on the
  // thread that pumps here.
  spinUntil([&] { return ran == 2; });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Clipboard, RoundTripsTextAndRefusesInvalidUTF8) {
  app();
  ASSERT_TRUE(VelmarQtPlatform::Clipboard::writeText("grüße"));
  EXPECT_EQ(VelmarQtPlatform::Clipboard::readText(), std::optional<std::string>("grüße"));
  // The bytes 0xff and 0xfe occur in no UTF-8 text. The read that follows shows that a refused
  // write leaves the earlier text in place.
  EXPECT_FALSE(VelmarQtPlatform::Clipboard::writeText(std::string("\xff\xfe", 2)));
  EXPECT_EQ(VelmarQtPlatform::Clipboard::readText(), std::optional<std::string>("grüße"));
}

TEST(URLOpener, RefusesTextThatIsNotAnAbsoluteURL) {
  app();
  EXPECT_FALSE(VelmarQtPlatform::URLOpener::open("not a url"));
  EXPECT_FALSE(VelmarQtPlatform::URLOpener::open("relative/path"));
}
