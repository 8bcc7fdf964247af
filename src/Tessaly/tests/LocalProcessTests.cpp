// Real children on real pseudo-terminals: output in order and bounded by
// back-pressure, exit statuses, argument vectors, the default environment,
// a clean child (no inherited descriptors, default signals), ordered writes
// and a terminate that leaves no zombie behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Tessaly/process/LocalProcess.h"
#include "Tessaly/process/TerminalEnvironment.h"
#include "Tessaly/Log.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Tessaly;
using namespace std::chrono_literals;

namespace {

// A main loop the test thread pumps.
class PumpedQueue : public DeliveryQueue {
public:
    // May be called from any thread. The notify comes after the lock is released, so the woken
    // thread can take the mutex at once.
    void async(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        ready_.notify_one();
    }
    // Claims the main queue's role: the work runs on whichever thread calls runUntil.
    bool isMainQueue() const override { return true; }
    // Runs work until the predicate holds or the real-time limit passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        // The deadline is fixed once, so all waits share it. It takes effect only while the queue
        // is empty; work that is already waiting still runs after it.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                // On a timeout the predicate gets one last look, since it may depend on state that
                // changed without any queued work.
                if (!ready_.wait_until(lock, end, [&] { return !work_.empty(); })) return done();
                next = std::move(work_.front());
                work_.pop_front();
            }
            // Runs without the lock, because the work may itself call async, which takes the same
            // mutex.
            next();
            ++ran;
        }
        return true;
    }
    size_t ran = 0;

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
};

// Has no lock of its own, so its fields may be read only where the queue's work runs: on the
// pumping thread, or inside sync for a queue with its own thread.
class Recorder : public LocalProcessDelegate {
public:
    std::string output;
    // The outer optional tells whether an exit was reported at all, the inner one whether that
    // report carried a status.
    std::optional<std::optional<int32_t>> exit;
    size_t deliveries = 0;
    void processTerminated(LocalProcess&, std::optional<int32_t> exitCode) override { exit = exitCode; }
    void dataReceived(std::span<const uint8_t> slice) override {
        ++deliveries;
        output.append(slice.begin(), slice.end());
    }
    winsize getWindowSize() override { return {24, 80, 0, 0}; }
};

// The program writes a bare newline; the terminal's output processing turns it into a carriage
// return and newline.
std::string seqText(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + "\r\n";
    return s;
}

// A zombie keeps its /proc entry, so this turns true only after the child has been reaped.
bool processGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace

TEST(LocalProcess, StartsWithTheDocumentedInitialValues) {
    Recorder recorder;
    PumpedQueue queue;
    // Declared after the recorder and the queue, so it is destroyed first, while the pointers it
    // was given are still valid. The other tests keep this order.
    LocalProcess process(&recorder, &queue);
    EXPECT_EQ(LocalProcess::readSize, 131072u);
    EXPECT_EQ(LocalProcess::pendingHighWaterBytes, 4194304u);
    EXPECT_EQ(LocalProcess::pendingLowWaterBytes, 1048576u);
    EXPECT_FALSE(process.running());
    // -1 for the descriptor and 0 for the pid mean that there is no child.
    EXPECT_EQ(process.childfd(), -1);
    EXPECT_EQ(process.shellPid(), 0);
    EXPECT_EQ(process.sendCount, 0u);
}

TEST(LocalProcess, ALaggingConsumerStopsTheReaderAtTheHighWaterMarkAndGetsEveryByteInOrder) {
    Recorder recorder;
    PumpedQueue queue;
    LocalProcess process(&recorder, &queue);
    // About 10.9 MB of numbered lines.
    ASSERT_TRUE(process.startProcess("/usr/bin/seq", {"1", "1400000"}, std::vector<std::string>{}).has_value());
    // Nobody drains: reading stops once 4 MiB wait.
    uint64_t seen = 0;
    // Polls for at most 2 seconds and stops early once the mark is reached and two readings 10 ms
    // apart agree, which means the reader has come to rest.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(10ms);
        const uint64_t now = process.totalRead();
        if (now >= LocalProcess::pendingHighWaterBytes && now == seen) break;
        seen = now;
    }
    EXPECT_GE(process.totalRead(), LocalProcess::pendingHighWaterBytes);
    // The overshoot stays below one read: a read that starts one byte under the mark can add at
    // most readSize bytes.
    EXPECT_LT(process.totalRead(), LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    // Pumping drains the backlog, which lets the reader go on to the end of the output.
    ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); }));
    EXPECT_EQ(recorder.output, seqText(1, 1400000));
    ASSERT_TRUE(recorder.exit->has_value());
    EXPECT_EQ(**recorder.exit, 0);
    // Delivery was split into turns, with other work between them.
    EXPECT_GT(queue.ran, 2u);
}

TEST(LocalProcess, ReportsTheRawWaitStatus) {
    struct Case {
        std::string executable;
        std::vector<std::string> args;
        int exitStatus;
    };
    // A missing program still counts as a successful start, because the failure happens in the
    // child, which then exits with 127 as a shell would report it.
    for (const auto& c : {Case{"/bin/sh", {"-c", "exit 3"}, 3}, Case{"/nonexistent/program", {}, 127}}) {
        Recorder recorder;
        PumpedQueue queue;
        LocalProcess process(&recorder, &queue);
        ASSERT_TRUE(process.startProcess(c.executable, c.args).has_value());
        ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); })) << c.executable;
        ASSERT_TRUE(recorder.exit->has_value());
        EXPECT_TRUE(WIFEXITED(**recorder.exit));
        EXPECT_EQ(WEXITSTATUS(**recorder.exit), c.exitStatus) << c.executable;
        // The status is passed on undecoded. A normal exit keeps its code in the second byte, so
        // exit 3 arrives as 768 and 127 as 32512.
        EXPECT_EQ(**recorder.exit, c.exitStatus << 8);
        EXPECT_FALSE(process.running());
        EXPECT_EQ(process.shellPid(), 0) << "a reaped child's pid is forgotten";
    }
}

TEST(LocalProcess, TheArgumentVectorStartsWithTheProgramNameAndNoEnvironmentMeansTheDefault) {
    {
        Recorder recorder;
        PumpedQueue queue;
        LocalProcess process(&recorder, &queue);
        // The child prints its own argument vector, where a NUL ends each entry. The last argument
        // replaces the program name in the first entry, while /bin/cat is still what runs.
        ASSERT_TRUE(process.startProcess("/bin/cat", {"/proc/self/cmdline"}, std::nullopt, std::string("renamed"))
                        .has_value());
        ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); }));
        // The length is explicit because of the NULs: 7 + 1 + 18 + 1 = 27.
        EXPECT_EQ(recorder.output, std::string("renamed\0/proc/self/cmdline\0", 27));
    }
    {
        Recorder recorder;
        PumpedQueue queue;
        LocalProcess process(&recorder, &queue);
        ASSERT_TRUE(process.startProcess("/usr/bin/env", {}).has_value());
        ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); }));
        EXPECT_NE(recorder.output.find("TERM=xterm-256color\r\n"), std::string::npos) << recorder.output;
        EXPECT_NE(recorder.output.find("COLORTERM=truecolor\r\n"), std::string::npos);
        // The expected language depends on the machine: the fallback applies where the US English
        // locale is not installed.
        const std::string lang = localeIsInstalled("en_US.UTF-8") ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8";
        EXPECT_NE(recorder.output.find(lang + "\r\n"), std::string::npos);
        // The default environment has no PATH, so a child that looks up programs by name needs one
        // passed in, as the write test below does.
        EXPECT_EQ(recorder.output.find("PATH="), std::string::npos);
    }
}

TEST(LocalProcess, TheChildInheritsNoDescriptorsMaskOrIgnoredSignals) {
    // Without close-on-exec the descriptor would survive into the child unless starting a process
    // closes it. The high number is easy to find in the listing.
    const int stray = dup2(open("/dev/null", O_RDONLY), 77);  // no close-on-exec
    ASSERT_EQ(stray, 77);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // Ignored signals and the blocked mask both survive exec, so the child has a default state
    // only if it is reset before the program runs.
    sigaction(SIGQUIT, &ignore, &previous);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    Recorder recorder;
    PumpedQueue queue;
    LocalProcess process(&recorder, &queue);
    // The shell's descriptors, and the mask the shell had at exec, read by
    // the program it execs in place (a waiting shell blocks signals itself).
    auto started = process.startProcess(
        "/bin/sh", {"-c", "ls /proc/$$/fd; exec grep -E '^(SigBlk|SigIgn)' /proc/self/status"},
        std::vector<std::string>{});
    // The test process gets its own mask, signal action and descriptor table back before the first
    // assertion on the start, so a failure cannot leave them changed for later tests.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGQUIT, &previous, nullptr);
    close(77);
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); }));
    EXPECT_EQ(recorder.output.find("77"), std::string::npos) << recorder.output;
    // The zeros mean that no signal is blocked, neither SIGUSR2 from above nor any other. The next
    // check says the same of ignored ones, SIGQUIT included.
    EXPECT_NE(recorder.output.find("SigBlk:\t0000000000000000"), std::string::npos) << recorder.output;
    EXPECT_NE(recorder.output.find("SigIgn:\t0000000000000000"), std::string::npos) << recorder.output;
}

TEST(LocalProcess, WritesArriveWholeAndInOrder) {
    Recorder recorder;
    PumpedQueue queue;
    LocalProcess process(&recorder, &queue);
    const int lines = 60000;
    // head stops after the expected number of lines, so the child ends without an end-of-file on
    // its input. awk compares each line with its line number, so a lost, doubled or swapped piece
    // shows as "bad".
    ASSERT_TRUE(process
                    .startProcess("/bin/sh",
                                  {"-c", "stty raw -echo; printf 'raw\\n'; head -n " + std::to_string(lines) +
                                             " | awk '$1 != NR { print \"bad\", NR; exit } END { print \"ok\", NR }'"},
                                  std::vector<std::string>{"PATH=/usr/bin:/bin"})
                    .has_value());
    std::string text;
    for (int i = 1; i <= lines; ++i) text += std::to_string(i) + "\n";
    // The input goes once stty has switched the modes (it prints after).
    ASSERT_TRUE(queue.runUntil([&] { return recorder.output.find("raw") != std::string::npos; }));
    // Several sends, each far larger than the pseudo-terminal's buffer.
    const size_t piece = text.size() / 3 + 1;
    // The text has 348894 bytes. Rounding the piece up to 116299 gives exactly three sends, the
    // last of 116296 bytes, and the cuts fall without regard to line ends.
    for (size_t at = 0; at < text.size(); at += piece)
        process.send({reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(piece, text.size() - at)});
    EXPECT_EQ(process.sendCount, 3u);
    ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); }));
    EXPECT_NE(recorder.output.find("ok " + std::to_string(lines)), std::string::npos) << recorder.output;
    // The writer counts a send once its last write returned, which can be
    // after the child read it all and exited.
    for (int tries = 0; tries < 3000 && process.total() < text.size(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(process.total(), text.size());
}

TEST(LocalProcess, TerminateSignalsOnceReportsNothingAndLeavesNoZombie) {
    Recorder recorder;
    PumpedQueue queue;
    LocalProcess process(&recorder, &queue);
    ASSERT_TRUE(process.startProcess("/bin/sleep", {"100"}).has_value());
    // Kept for later, since shellPid() goes back to 0 once the child is reaped.
    const pid_t pid = process.shellPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process.running());
    EXPECT_FALSE(process.startProcess("/bin/sleep", {"1"}).has_value()) << "a second start is refused";
    EXPECT_EQ(process.shellPid(), pid);
    process.terminate();
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.childfd(), -1);
    // The reaper collects it: no zombie, and the pid is forgotten.
    for (int i = 0; i < 500 && !(processGone(pid) && process.shellPid() == 0); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(process.shellPid(), 0);
    // The predicate never holds, so this pumps for the full 100 ms and would deliver a late exit
    // report if one were queued.
    queue.runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(recorder.exit.has_value()) << "no exit report after terminate";
    // A second terminate has nothing left to signal.
    process.terminate();
}

TEST(LocalProcess, ReleasingTheProcessReapsItsChildWithoutASignal) {
    Recorder recorder;
    PumpedQueue queue;
    pid_t pid = 0;
    {
        LocalProcess process(&recorder, &queue);
        // Ignores SIGTERM, so only the hang-up of the closed terminal ends it.
        ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "trap '' TERM; sleep 0.3"}).has_value());
        // Copied out because the process object is gone after this block, while the check on its
        // child comes later.
        pid = process.shellPid();
    }
    for (int i = 0; i < 500 && !processGone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(processGone(pid));
}

TEST(LocalProcess, ASynchronousQueueGetsEveryChunkAndTheExitAfterIt) {
    Recorder recorder;
    // This queue works on a thread of its own, so the recorder is touched only inside sync, which
    // keeps the test thread from reading it during a delivery.
    DispatchQueue queue("delivery");
    LocalProcess process(&recorder, &queue);
    ASSERT_TRUE(process.startProcess("/usr/bin/seq", {"1", "200000"}, std::vector<std::string>{}).has_value());
    for (int i = 0; i < 2000; ++i) {
        bool done = false;
        queue.sync([&] { done = recorder.exit.has_value(); });
        if (done) break;
        std::this_thread::sleep_for(5ms);
    }
    // Seeing the exit has to imply complete output: a chunk delivered after the exit would be
    // missing from the comparison.
    queue.sync([&] {
        ASSERT_TRUE(recorder.exit.has_value());
        EXPECT_EQ(recorder.output, seqText(1, 200000));
    });
}

TEST(LocalProcess, SendAfterTheEndIsDropped) {
    Recorder recorder;
    PumpedQueue queue;
    LocalProcess process(&recorder, &queue);
    ASSERT_TRUE(process.startProcess("/bin/true", {}).has_value());
    ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); }));
    const std::string bytes = "late";
    process.send({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    // The bytes are dropped before they are counted as a send.
    EXPECT_EQ(process.sendCount, 0u);
}

TEST(LocalProcess, DataDumpsGoOnlyIntoAPrivateFolderAsPrivateFiles) {
    const VelmarTesting::TemporaryDirectory folder;
    const std::string open = folder.path().string();
    // The open mode comes first because both rounds share the folder: log-0 must still be absent
    // when it is checked, and only the second round creates it.
    for (mode_t mode : {0755, 0700}) {
        chmod(open.c_str(), mode);
        Recorder recorder;
        PumpedQueue queue;
        LocalProcess process(&recorder, &queue);
        process.setHostLogging(open);
        ASSERT_TRUE(process.startProcess("/bin/echo", {"dumped"}).has_value());
        ASSERT_TRUE(queue.runUntil([&] { return recorder.exit.has_value(); }));
        const std::string dump = open + "/log-0";
        struct stat st {};
        if (mode == 0755) {
            EXPECT_NE(stat(dump.c_str(), &st), 0) << "a folder others can read gets no dumps";
        } else {
            ASSERT_EQ(stat(dump.c_str(), &st), 0);
            // The mask strips the file type bits and leaves the permissions: read and write for
            // the owner alone.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

TEST(LocalProcess, TracesGoToTheInstalledLogAndNothingToStandardOutput) {
    struct RecordingLog : Log {
        // Needed because the writer thread logs while the test thread searches the lines.
        std::mutex lock;
        std::vector<std::string> lines;
        void write(LogLevel, std::string_view, std::string_view message) override {
            std::lock_guard guard(lock);
            lines.emplace_back(message);
        }
        bool has(std::string_view prefix) {
            std::lock_guard guard(lock);
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        }
    };
    auto log = std::make_shared<RecordingLog>();
    Recorder recorder;
    PumpedQueue queue;
    LocalProcess process(&recorder, &queue);
    process.debugIO = true;
    process.log = log;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(process.startProcess("/bin/cat", {}).has_value());
    const std::string bytes = "traced\n";
    process.send({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    // Output holding the text shows that the bytes reached the terminal, but not that the writer
    // has logged its completion yet, hence the wait that follows.
    ASSERT_TRUE(queue.runUntil([&] { return recorder.output.find("traced") != std::string::npos; }));
    // The writer thread logs the completion right after its write returns.
    for (int i = 0; i < 5000 && !log->has("[SEND-1] completed"); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(log->has("[SEND-1] completed"));
    process.terminate();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The count is that of "traced" plus its newline, and the 1 in the tag is the number of the
    // first send.
    EXPECT_TRUE(log->has("[SEND-1] Queuing 7 bytes"));
    EXPECT_TRUE(log->has("[READ] count="));
}
