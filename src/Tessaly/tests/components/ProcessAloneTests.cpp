// The local process as a library of its own: linked without the terminal,
// a child starts with the terminal environment and its output and exit
// arrive on a serial queue.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Tessaly/process/DispatchQueue.h"
#include "Tessaly/process/LocalProcess.h"
#include "Tessaly/process/TerminalEnvironment.h"

using namespace Tessaly;
using namespace std::chrono_literals;

namespace {

// Output, end flag and status are written by callbacks and read by the test, so each access goes
// through the lock. Only the exit wakes the waiting test; arriving data does not.
struct Recorder : LocalProcessDelegate {
    std::mutex lock;
    std::condition_variable changed;
    std::string output;
    bool ended = false;
    std::optional<int32_t> status;
    void processTerminated(LocalProcess&, std::optional<int32_t> exitCode) override {
        std::lock_guard guard(lock);
        ended = true;
        status = exitCode;
        changed.notify_all();
    }
    void dataReceived(std::span<const uint8_t> slice) override {
        std::lock_guard guard(lock);
        output.append(slice.begin(), slice.end());
    }
    winsize getWindowSize() override { return {24, 80, 0, 0}; }
};

}  // namespace

TEST(ProcessAlone, AChildStartsWithTheTerminalEnvironment) {
    // The stub answers the locale question itself, so the expected lists do not depend on what the
    // machine has installed.
    const auto installed = [](std::string_view) { return true; };
    const auto env = terminalEnvironmentVariables(std::nullopt, true, installed);
    ASSERT_GE(env.size(), 3u);
    EXPECT_EQ(env[0], "TERM=xterm-256color");
    EXPECT_EQ(env[1], "COLORTERM=truecolor");
    EXPECT_EQ(env[2], "LANG=en_US.UTF-8");
    // Without true colour there is no COLORTERM entry, so LANG moves up from index 2 to 1.
    EXPECT_EQ(terminalEnvironmentVariables("vt100", false, installed)[1], "LANG=en_US.UTF-8");
    EXPECT_EQ(terminalEnvironmentVariables("vt100", false, [](std::string_view) { return false; })[1], "LANG=C.UTF-8");

    Recorder recorder;
    DispatchQueue queue("process-alone");
    {
        LocalProcess process(&recorder, &queue);
        // No environment is passed, so the variables found in the output below come from the
        // default that startProcess applies.
        ASSERT_TRUE(process.startProcess("/usr/bin/env", {}).has_value());
        std::unique_lock guard(recorder.lock);
        // The wait releases the lock, so callbacks can get in, and the predicate covers a child
        // that ended before the wait began.
        ASSERT_TRUE(recorder.changed.wait_for(guard, 20s, [&] { return recorder.ended; }));
    }
    // The queue is serial, so this empty task runs after everything queued before it, and output
    // still on its way is in before the test reads it.
    queue.sync([] {});
    std::lock_guard guard(recorder.lock);
    // The child writes a bare line feed; the pseudo-terminal turns it into "\r\n".
    EXPECT_NE(recorder.output.find("TERM=xterm-256color\r\n"), std::string::npos) << recorder.output;
    EXPECT_NE(recorder.output.find("COLORTERM=truecolor\r\n"), std::string::npos);
    ASSERT_TRUE(recorder.status.has_value());
    EXPECT_EQ(*recorder.status, 0);
}
