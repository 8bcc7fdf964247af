#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/OwnProcesses.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"

using namespace VelmarRuntime;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The test program run again as a helper that left its run's group: it
// makes its standard output 64 GiB large while the run goes, maps it shared
// and writable, tells its pid and, once the test says go, writes a byte into
// every 64 MiB of the map (1,024 pages in all) and waits to be killed.
// VELMAR_MAPPED_WRITER names the pid file, VELMAR_MAPPED_WRITER_GO the file
// it waits for.
[[noreturn]] void mappedWriter(const char* pidFile, const char* go) {
    constexpr off_t size = off_t(64) << 30;
    if (::ftruncate(1, size) != 0) ::_exit(2);
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, 1, 0);
    const std::string pid = std::to_string(::getpid()) + "\n";
    const int fd = ::open(pidFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::write(fd, pid.data(), pid.size()) < 0) ::_exit(1);
        ::close(fd);
    }
    for (int i = 0; i < 6000 && ::access(go, F_OK) != 0; ++i) ::usleep(10'000);
    if (map != MAP_FAILED)
        for (off_t at = 0; at < size; at += off_t(64) << 20) static_cast<volatile char*>(map)[at] = 'x';
    ::sleep(60);
    ::_exit(0);
}

[[maybe_unused]] const bool helperMode = [] {
    const char* pidFile = std::getenv("VELMAR_MAPPED_WRITER");
    const char* go = std::getenv("VELMAR_MAPPED_WRITER_GO");
    if (pidFile && go) mappedWriter(pidFile, go);
    return false;
}();

}  // namespace

namespace {

std::expected<std::string, CommandFailure> shell(const std::string& script, std::int64_t limit = 65536,
                                                 std::chrono::duration<double> timeout = 5s,
                                                 std::stop_token stop = {}) {
    return CommandRunner().run("/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}}, timeout, limit, stop);
}

// Output files in the temporary folder, and memory files this process
// still holds (as their /proc/self/fd entries).
std::vector<fs::path> leftOutputFiles() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(*VelmarPlatform::privateTemporaryDirectory())) {
        if (e.path().filename().string().starts_with("velmarix-command-")) found.push_back(e.path());
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const auto target = fs::read_symlink(e.path(), linkError).string();
        if (!linkError && target.starts_with("/memfd:velmarix-command-")) found.push_back(e.path());
    }
    return found;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Stopped at its limit, a run takes the output from a pipe as it comes;
// it answers as a plain run does, the whole output and the cut one alike.
TEST(CommandRunner, SuccessfulOutputIsCutDecodedAndTrimmed) {
    VelmarTesting::TemporaryHome home;
    const std::string x100k = std::string(100'000, 'x');
    struct Case {
        const char* script;
        std::int64_t limit;
        std::string expected;
    } cases[] = {
        {"printf abcde", 5, "abcde"},
        {"printf abcdef", 5, "abcde\n[Output truncated]"},
        {"printf ' \\n\\t \\r\\n'", 100, ""},
        {"printf '  a b \\n\\n'", 100, "a b"},
        {"printf 'a\\377b\\342\\202'", 100, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        // A character cut by the limit is replaced, then the marker follows.
        {"printf 'x\\342\\202\\254'", 3, "x\xEF\xBF\xBD\n[Output truncated]"},
        {"printf out; printf err >&2", 100, "outerr"},
        {"printf abc", 0, "[Output truncated]"},  // the marker's line break is trimmed
        // More than a pipe holds, written by a program that ends by itself.
        {"head -c 100000 /dev/zero | tr '\\0' x", 100'000, x100k},
        {"head -c 100001 /dev/zero | tr '\\0' x", 100'000, x100k + "\n[Output truncated]"},
    };
    for (bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "stopped at the limit" : "plain");
        for (const auto& c : cases) {
            CommandOptions options;
            options.stopAtOutputLimit = bounded;
            auto outcome = CommandRunner().execute("/bin/sh", {"-c", c.script}, {{"PATH", "/usr/bin:/bin"}}, 5s,
                                                   c.limit, options);
            ASSERT_TRUE(outcome) << c.script << ": " << outcome.error().message;
            auto result = CommandRunner::result("/bin/sh", *outcome);
            ASSERT_TRUE(result) << c.script << ": " << result.error().message;
            EXPECT_EQ(*result, c.expected) << c.script;
            EXPECT_EQ(outcome->outputExceeded, bounded && c.expected.ends_with("[Output truncated]")) << c.script;
        }
    }
    EXPECT_TRUE(leftOutputFiles().empty());
}

TEST(CommandRunner, NonZeroStatusKeepsTheUntrimmedOutput) {
    VelmarTesting::TemporaryHome home;
    auto failed = shell("printf ' oops\\n'; exit 3");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().origin, CommandFailure::Origin::runtime);
    EXPECT_EQ(failed.error().message, "sh exited 3:  oops\n");

    auto cut = shell("printf 0123456789; exit 1", 4);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "sh exited 1: 0123\n[Output truncated]");

    auto signalled = shell("kill -9 $$");
    ASSERT_FALSE(signalled);
    EXPECT_EQ(signalled.error().message, "sh exited 9: ");
    EXPECT_TRUE(leftOutputFiles().empty());
}

TEST(CommandRunner, ChildIgnoringTerminationIsKilledAfterTheGrace) {
    VelmarTesting::TemporaryHome home;
    auto pidFile = home.root() / "pid";
    auto start = std::chrono::steady_clock::now();
    auto result = shell("echo $$ > '" + pidFile.string() + "'; trap '' TERM; while :; do sleep 0.05; done", 65536,
                        0.3s);
    double elapsed = secondsSince(start);
    ASSERT_FALSE(result);
    // The message names the program only, never its arguments.
    EXPECT_EQ(result.error().message, "Command timed out or was cancelled: sh");
    EXPECT_GE(elapsed, 0.3 + 0.15);
    // The child never ends by itself: returning at all shows the kill; the
    // bound only keeps a lost kill from hanging the run.
    EXPECT_LT(elapsed, 60.0);
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "child still exists";
    EXPECT_TRUE(leftOutputFiles().empty());
}

TEST(CommandRunner, CancellationStopsTheChildOrPreventsTheStart) {
    VelmarTesting::TemporaryHome home;
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    auto result = shell("sleep 600", 65536, 900s, source.get_token());
    double elapsed = secondsSince(start);
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Command timed out or was cancelled: sh");
    // Long before the child's own end or the time-out: the cancellation stopped it.
    EXPECT_LT(elapsed, 60.0);

    std::stop_source early;
    early.request_stop();
    auto marker = home.root() / "started";
    auto never = shell("touch '" + marker.string() + "'", 65536, 5s, early.get_token());
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().origin, CommandFailure::Origin::cancelled);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(leftOutputFiles().empty());
}

namespace {

// A run as `run` makes it, and one stopped at its output limit, whose child
// writes its output into a pipe.
std::expected<std::string, CommandFailure> runAs(bool bounded, const fs::path& executable,
                                                 const std::vector<std::string>& arguments, const Environment& env) {
    CommandOptions options;
    options.stopAtOutputLimit = bounded;
    auto outcome = CommandRunner().execute(executable, arguments, env, 5s, 4096, options);
    if (!outcome) return std::unexpected(outcome.error());
    return CommandRunner::result(executable, *outcome);
}

}  // namespace

TEST(CommandRunner, MissingExecutableReportsTheStartError) {
    VelmarTesting::TemporaryHome home;
    for (bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "stopped at the limit" : "plain");
        auto result = runAs(bounded, home.root() / "no-such-program", {}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().origin, CommandFailure::Origin::system);
        EXPECT_EQ(result.error().code, ENOENT);
        EXPECT_NE(result.error().message.find("no-such-program"), std::string::npos);
    }
    EXPECT_TRUE(leftOutputFiles().empty());
}

TEST(CommandRunner, ChildSeesOnlyTheGivenEnvironmentAndRunsInThePrivateTemporaryFolder) {
    VelmarTesting::TemporaryHome home;
    for (bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "stopped at the limit" : "plain");
        ::setenv("VELMAR_RUNNER_LEAK", "1", 1);
        auto env = runAs(bounded, "/usr/bin/env", {}, {{"ONLY", "this value"}, {"EMPTY", ""}});
        ::unsetenv("VELMAR_RUNNER_LEAK");
        ASSERT_TRUE(env) << env.error().message;
        EXPECT_EQ(*env, "EMPTY=\nONLY=this value");

        auto cwd = runAs(bounded, "/bin/pwd", {"-P"}, {});
        ASSERT_TRUE(cwd) << cwd.error().message;
        EXPECT_EQ(fs::path(*cwd), fs::canonical(*VelmarPlatform::privateTemporaryDirectory()));

        // Standard input is the null device: a reader sees end of file at
        // once. Standard error goes to the same file, and nothing else of
        // this process is open in the child.
        auto input = runAs(bounded, "/bin/sh", {"-c", "wc -c; echo err >&2; ls /proc/self/fd | wc -l"},
                           {{"PATH", "/usr/bin:/bin"}});
        ASSERT_TRUE(input) << input.error().message;
        EXPECT_EQ(*input, "0\nerr\n4");
    }
}

TEST(CommandRunner, OverlappingRunsOnOneRunnerKeepTheirOwnOutput) {
    VelmarTesting::TemporaryHome home;
    CommandRunner runner;
    std::vector<std::thread> threads;
    std::vector<std::string> results(6);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            auto r = runner.run("/bin/sh", {"-c", "sleep 0.1; echo run" + std::to_string(i)}, {}, 5s, 100);
            results[i] = r ? *r : r.error().message;
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], "run" + std::to_string(i));
}

TEST(CommandRunner, ExitStatusLostToAnotherReaperIsNotSuccess) {
    VelmarTesting::TemporaryHome home;
    // With SIGCHLD ignored the system reaps children itself.
    auto previous = ::signal(SIGCHLD, SIG_IGN);
    auto result = shell("exit 3");
    ::signal(SIGCHLD, previous);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ECHILD);
    EXPECT_TRUE(leftOutputFiles().empty());
}

TEST(CommandRunner, AProgramWritingPastTheLimitIsStopped) {
    VelmarTesting::TemporaryHome home;
    // `yes` never ends by itself; the deadline is far beyond the test's run.
    auto outcome = CommandRunner().execute("/usr/bin/yes", {}, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(600), 1000, {});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->outputExceeded);
    EXPECT_FALSE(outcome->timedOut);
    std::string lines;
    while (lines.size() < 1000) lines += "y\n";
    EXPECT_EQ(outcome->output, lines.substr(0, 1000) + "\n[Output truncated]");
    EXPECT_TRUE(leftOutputFiles().empty());
    auto text = CommandRunner().run("/usr/bin/yes", {"abc"}, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(600), 8);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "abc\nabc\n\n[Output truncated]");
}

// A program that never stops writing is stopped at the limit: the run
// answers the cut output as a success, and the private file never holds
// more than one byte past the limit, however late the run looks at it.
TEST(CommandRunner, OutputBeyondTheLimitStopsTheProgramWhenAsked) {
    VelmarTesting::TemporaryHome home;
    std::atomic<bool> running = true;
    std::atomic<std::uintmax_t> largest = 0;
    std::thread watcher([&] {
        while (running) {
            for (const auto& f : leftOutputFiles()) {
                std::error_code ec;
                const auto size = fs::file_size(f, ec);
                if (!ec && size > largest) largest = size;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    CommandOptions options;
    options.stopAtOutputLimit = true;
    // `yes` never ends by itself: only the bound ends this run.
    auto outcome = CommandRunner().execute("/usr/bin/yes", {}, {{"PATH", "/usr/bin:/bin"}}, 300s, 2'000'000, options);
    running = false;
    watcher.join();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_EQ(outcome->exitCode, 0);
    EXPECT_TRUE(outcome->outputExceeded);
    ASSERT_EQ(outcome->output.size(), 2'000'000 + std::string_view("\n[Output truncated]").size());
    EXPECT_TRUE(outcome->output.starts_with("y\ny\n"));
    EXPECT_TRUE(outcome->output.ends_with("\n[Output truncated]"));
    EXPECT_GT(largest.load(), 0u) << "the watcher saw the file";
    EXPECT_LE(largest.load(), 2'000'001u) << "the file held more than one byte past the limit";
    EXPECT_TRUE(leftOutputFiles().empty());
}

// The bound is on what the program prints, never on the files it and its
// own children write (a filter storing its objects).
TEST(CommandRunner, OutputLimitLeavesTheFilesTheProgramWritesWhole) {
    VelmarTesting::TemporaryHome home;
    const auto file = home.root() / "written";
    for (bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "standard error apart" : "standard error with the output");
        fs::remove(file);
        CommandOptions options;
        options.stopAtOutputLimit = true;
        options.separateStandardError = separate;
        auto outcome = CommandRunner().execute(
            "/bin/sh", {"-c", "sh -c 'head -c 300000 /dev/zero > \"$0\"' '" + file.string() + "' && wc -c < '" +
                                  file.string() + "'"},
            {{"PATH", "/usr/bin:/bin"}}, 20s, 4096, options);
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->exitCode, 0) << outcome->output << outcome->errorOutput;
        EXPECT_FALSE(outcome->outputExceeded);
        EXPECT_EQ(outcome->output, "300000\n");
        EXPECT_EQ(fs::file_size(file), 300'000u);
    }
    EXPECT_TRUE(leftOutputFiles().empty());
}

namespace {

// Whether a process still runs (a zombie that its new parent has not yet
// reaped has ended).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

std::vector<pid_t> pids(const fs::path& file) {
    std::vector<pid_t> out;
    std::ifstream in(file);
    for (pid_t p = 0; in >> p;) out.push_back(p);
    return out;
}

}  // namespace

// Helpers a program starts in the background belong to its run: stopped
// with it at the output limit and at the deadline, and killed when it ends
// without them. None of them writes on into the output file.
TEST(CommandRunner, EveryRunStopsTheWholeProcessGroup) {
    VelmarTesting::TemporaryHome home;
    const auto list = home.root() / "pids";
    const std::string writers = "yes x & echo $! >> '" + list.string() + "'; yes y & echo $! >> '" + list.string() + "'; ";
    struct Case {
        std::string name;
        std::string script;
        std::chrono::duration<double> timeout;
        bool exceeded;
        bool timedOut;
    };
    const std::vector<Case> cases{
        {"output limit", writers + "wait", 600s, true, false},
        {"deadline", "yes > /dev/null & echo $! >> '" + list.string() + "'; sleep 600 & echo $! >> '" + list.string() +
                         "'; wait",
         0.3s, false, true},
        {"own end", "sleep 600 & echo $! >> '" + list.string() + "'; yes > /dev/null & echo $! >> '" + list.string() + "'",
         600s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(list);
        auto outcome = CommandRunner().execute("/bin/sh", {"-c", c.script}, {{"PATH", "/usr/bin:/bin"}}, c.timeout,
                                               2'000'000, {});
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->outputExceeded, c.exceeded);
        EXPECT_EQ(outcome->timedOut, c.timedOut);
        EXPECT_LE(outcome->output.size(), 2'000'000 + std::string_view("\n[Output truncated]").size());
        const auto started = pids(list);
        EXPECT_EQ(started.size(), 2u);
        // Killed is killed; the kernel may take a moment to take it down.
        for (pid_t p : started) {
            for (int i = 0; i < 1000 && running(p); ++i) std::this_thread::sleep_for(1ms);
            EXPECT_FALSE(running(p)) << "pid " << p << " outlived its run";
        }
        EXPECT_TRUE(leftOutputFiles().empty());
    }
}

TEST(CommandRunner, StandardErrorKeptApartLeadsTheFailureText) {
    VelmarTesting::TemporaryHome home;
    CommandOptions options;
    options.separateStandardError = true;
    auto outcome = CommandRunner().execute("/bin/sh", {"-c", "echo out; echo warning >&2; exit 3"},
                                           {{"PATH", "/usr/bin:/bin"}}, 5s, 65536, options);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->output, "out\n");
    EXPECT_EQ(outcome->errorOutput, "warning\n");
    EXPECT_EQ(CommandRunner::result("/bin/sh", *outcome).error().message, "sh exited 3: warning\nout\n");
    EXPECT_TRUE(leftOutputFiles().empty());
}

// Warnings without end neither stop the program nor cut its output: past
// the bound its writes to standard error fail, and it goes on (here `yes`
// ends on the refused write, and the script reports its status).
TEST(CommandRunner, StandardErrorPastTheLimitIsBoundedApartWhileTheOutputStaysWhole) {
    VelmarTesting::TemporaryHome home;
    for (bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "stopped at the limit" : "unbounded");
        CommandOptions options;
        options.separateStandardError = true;
        options.stopAtOutputLimit = bounded;
        // The deadline is far beyond the test's run: only the bound ends `yes`.
        auto outcome = CommandRunner().execute("/bin/sh", {"-c", "echo first; yes warning >&2; echo \"yes ended $?\""},
                                               {{"PATH", "/usr/bin:/bin"}}, 600s, 100'000, options);
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_FALSE(outcome->timedOut);
        EXPECT_FALSE(outcome->outputExceeded);
        EXPECT_EQ(outcome->exitCode, 0);
        EXPECT_EQ(outcome->output, "first\nyes ended 1\n");
        EXPECT_TRUE(outcome->errorOutput.starts_with("warning\nwarning\n"));
        EXPECT_EQ(outcome->errorOutput.size(), 65536 + std::string_view("\n[Output truncated]").size());
        EXPECT_EQ(*CommandRunner::result("/bin/sh", *outcome), "first\nyes ended 1");
    }
    EXPECT_TRUE(leftOutputFiles().empty());
}

namespace {

// Whether the file a process holds as its standard output has grown past
// `size` (in bytes, or with `blocks` in allocated blocks: a file grown
// before the run's end holds holes that writes through a map fill without
// changing its size), looked at until the process has ended (a refused
// write ends `yes`, a fault the mapping writer) or the file has grown; at
// most `passes` looks, 10 ms apart.
struct Watched {
    bool grew = false;
    bool ended = false;
};
std::uintmax_t heldSize(pid_t pid, bool blocks) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), &st) != 0) return 0;
    return static_cast<std::uintmax_t>(blocks ? st.st_blocks : st.st_size);
}
Watched watchWriter(pid_t pid, std::uintmax_t size, bool blocks, int passes) {
    for (int i = 0; i < passes; ++i) {
        if (!running(pid)) return {false, true};
        if (heldSize(pid, blocks) > size) return {true, false};
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

}  // namespace

// A helper that leaves the run's process group is out of reach of the
// group's kill and keeps running, but once the run has ended its writes to
// the run's files fail: they never grow after the run. One that made the
// file large while the run went and maps it cannot fill it either: the file
// is emptied, so that its map faults.
TEST(CommandRunner, HelpersThatLeftTheGroupCannotGrowTheFilesAfterTheRun) {
    VelmarTesting::TemporaryHome home;
    const auto pidFile = home.root() / "writer";
    const auto go = home.root() / "go";
    // The writer tells its pid, then waits for the test before it writes.
    const std::string writer = "echo \\$\\$ > '" + pidFile.string() + "'; until [ -e '" + go.string() +
                               "' ]; do sleep 0.01; done; exec yes x";
    const std::string quoted = "\"" + writer + "\"";
    const std::string mapped = "setsid env ASAN_OPTIONS=handle_sigbus=0 VELMAR_MAPPED_WRITER='" + pidFile.string() +
                               "' VELMAR_MAPPED_WRITER_GO='" + go.string() + "' '" +
                               fs::read_symlink("/proc/self/exe").string() + "' &";
    struct Case {
        std::string name;
        std::string start;
        // The file is 64 GiB while the run goes, so the run may be stopped
        // for it; its size no longer tells whether it grew.
        bool mapped = false;
    };
    const std::vector<Case> cases{
        {"setsid", "setsid sh -c " + quoted + " &"},
        {"setsid -f", "setsid -f sh -c " + quoted},
        {"setpgid", "perl -e 'setpgrp(0, 0); exec \"sh\", \"-c\", $ARGV[0]' " + quoted + " &"},
        {"double fork", "( sh -c " + quoted + " & ) &"},
        {"mapped and made large", mapped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pidFile);
        fs::remove(go);
        const std::string script = c.start + "\nuntil [ -s '" + pidFile.string() + "' ]; do sleep 0.01; done";
        auto outcome = CommandRunner().execute("/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}}, 600s, 65536, {});
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_TRUE(outcome->exitCode == 0 || (c.mapped && outcome->outputExceeded)) << outcome->exitCode;
        EXPECT_FALSE(outcome->timedOut);
        // A run stopped for its output may end before the writer told its pid.
        for (int i = 0; i < 3000 && pids(pidFile).empty(); ++i) std::this_thread::sleep_for(10ms);
        const auto writers = pids(pidFile);
        ASSERT_EQ(writers.size(), 1u);
        const pid_t pid = writers[0];
        // Still waiting for the go, so surely the writer.
        const auto started = VelmarTesting::processStartTime(pid);
        ASSERT_TRUE(started);
        const auto atEnd = heldSize(pid, c.mapped);
        EXPECT_TRUE(!c.mapped || atEnd == 0) << atEnd << " blocks at the run's end";
        std::ofstream(go) << "";
        const auto watched = watchWriter(pid, atEnd, c.mapped, 3000);
        EXPECT_FALSE(watched.grew) << "the output file grew after its run";
        EXPECT_TRUE(watched.ended) << "the writer neither wrote nor ended";
        VelmarTesting::signalIfStartedAt(pid, *started);
    }
    EXPECT_TRUE(leftOutputFiles().empty());
}

// A program stopped before it could remove its lock file: the lock it held
// is removed after its end; the deadline is passed on a test clock.
TEST(CommandRunner, ALockLeftByAStoppedProgramIsRemovedWhenItIsItsOwn) {
    VelmarTesting::TemporaryHome home;
    const auto lock = home.root() / "index.lock";
    const auto other = home.root() / "other.lock";
    std::ofstream(other) << "someone else's\n";
    std::atomic<double> now = 0;
    CommandOptions options;
    options.gentleStop = true;
    options.removeLeftLocks = true;
    options.terminationGrace = 0.1s;
    // Past the deadline once the lock is there, and never before.
    options.clock = [&] { return fs::exists(lock) ? now = 1e9 : now.load(); };
    auto outcome = CommandRunner().execute(
        "/bin/sh", {"-c", "exec 3> '" + lock.string() + "'; trap '' TERM; while :; do sleep 0.05; done"},
        {{"PATH", "/usr/bin:/bin"}}, 600s, 65536, options);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->timedOut);
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(fs::exists(other)) << "a lock the program never held stays";
}

// The tmux server that a first client starts leaves the run's group on
// purpose, and detaches its standard streams from the run's files: it and
// its session outlive the run.
TEST(CommandRunner, ATmuxServerStartedByARunKeepsRunning) {
    VelmarTesting::TemporaryHome home;
    const auto socket = home.root() / "tmux";
    const Environment env{{"PATH", "/usr/bin:/bin"}, {"HOME", home.root().string()}, {"TERM", "xterm-256color"}};
    const CommandRunner runner;
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket.string(), "-f", "/dev/null"});
        return runner.run("/usr/bin/tmux", args, env, 5s, 65536);
    };
    auto started = tmux({"new-session", "-d", "-s", "kept", "sleep 600"});
    ASSERT_TRUE(started) << started.error().message;
    auto server = tmux({"display-message", "-p", "-t", "=kept:", "#{pid}"});
    ASSERT_TRUE(server) << server.error().message;
    for (const char* fd : {"0", "1", "2"}) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + *server + "/fd/" + fd, ec), "/dev/null") << "fd " << fd;
    }
    for (int i = 0; i < 3; ++i) {
        auto pane = tmux({"list-panes", "-t", "=kept:", "-F", "#{pane_dead}"});
        ASSERT_TRUE(pane) << pane.error().message;
        EXPECT_EQ(*pane, "0");
    }
    EXPECT_TRUE(running(std::stoi(*server)));
    (void)tmux({"kill-server"});
    EXPECT_TRUE(leftOutputFiles().empty());
}

namespace {

// This process with some of its standard descriptors closed for a while,
// so that the files a run makes land on them; they come back at the end.
class ClosedStandardDescriptors {
public:
    explicit ClosedStandardDescriptors(std::vector<int> closed) : closed_(std::move(closed)) {
        for (int fd : closed_) {
            saved_.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ::close(fd);
        }
    }
    ~ClosedStandardDescriptors() {
        for (std::size_t i = 0; i < closed_.size(); ++i) {
            ::dup2(saved_[i], closed_[i]);
            ::close(saved_[i]);
        }
    }

private:
    std::vector<int> closed_, saved_;
};

}  // namespace

// A program started with its own 0-2 closed (as a desktop launcher may)
// makes its output files there: the child still gets each where it belongs,
// and a start that fails is reported as failed, its errno never taken for
// output.
TEST(CommandRunner, StartsStayRightWithThisProcessStandardDescriptorsClosed) {
    VelmarTesting::TemporaryHome home;
    struct Result {
        std::string name;
        std::expected<CommandOutcome, CommandFailure> missing, placed;
    };
    std::vector<Result> results;
    {
        for (const auto& closed : std::vector<std::vector<int>>{{0, 1, 2}, {0}, {1, 2}}) {
            for (bool bounded : {true, false}) {
                for (bool separate : {true, false}) {
                    CommandOptions options;
                    options.stopAtOutputLimit = bounded;
                    options.separateStandardError = separate;
                    std::string name = "closed";
                    for (int fd : closed) name += " " + std::to_string(fd);
                    name += bounded ? ", bounded" : ", plain";
                    name += separate ? ", standard error apart" : ", standard error with the output";
                    // Nothing may print while they are closed: results are
                    // looked at once they are back.
                    ClosedStandardDescriptors gone(closed);
                    auto missing = CommandRunner().execute(home.root() / "no-such-program", {}, {}, 5s, 4096, options);
                    auto placed = CommandRunner().execute(
                        "/bin/sh", {"-c", "echo out; echo err >&2; wc -c; ls /proc/self/fd | wc -l"},
                        {{"PATH", "/usr/bin:/bin"}}, 5s, 4096, options);
                    results.push_back({name, std::move(missing), std::move(placed)});
                }
            }
        }
    }
    for (const auto& r : results) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.missing) << "exit " << r.missing->exitCode << ": " << r.missing->output;
        EXPECT_EQ(r.missing.error().origin, CommandFailure::Origin::system);
        EXPECT_EQ(r.missing.error().code, ENOENT);
        ASSERT_TRUE(r.placed) << r.placed.error().message;
        EXPECT_EQ(r.placed->exitCode, 0);
        // Standard input reads the null device, and the child holds 0-2 only.
        const bool separate = r.name.ends_with("apart");
        EXPECT_EQ(r.placed->output, separate ? "out\n0\n4\n" : "out\nerr\n0\n4\n");
        EXPECT_EQ(r.placed->errorOutput, separate ? "err\n" : "");
    }
    EXPECT_TRUE(leftOutputFiles().empty());
}

namespace {

// The end of a program with three runs in flight, each with a helper in its
// group: an ordinary one, a gentle one that cleans up on SIGTERM, and one
// the end waits for (a change that must not be cut), which goes on once the
// other two came back and notes a SIGTERM if it gets one. Ends this (forked)
// process with 0 when the first two came back stopped, the third finished
// by itself before the end returned, unsignalled, and a run asked for
// afterwards never started; the pids of all six go to `pids`.
[[noreturn]] void endWithRunsInFlight(const fs::path& folder) {
    const auto list = folder / "pids";
    const auto cleaned = folder / "cleaned";
    const auto release = folder / "release", finished = folder / "finished", signalled = folder / "signalled";
    const std::string record = "sleep 600 & echo $! >> '" + list.string() + "'; echo $$ >> '" + list.string() + "'; ";
    std::atomic<int> stopped = 0, ended = 0, completed = 0;
    std::thread([&] {
        auto outcome = CommandRunner().execute("/bin/sh", {"-c", record + "wait"}, {{"PATH", "/usr/bin:/bin"}}, 900s,
                                               65536, {});
        if (outcome && outcome->timedOut) ++stopped;
        ++ended;
    }).detach();
    std::thread([&] {
        CommandOptions gentle;
        gentle.gentleStop = true;
        gentle.terminationGrace = 60s;
        auto outcome = CommandRunner().execute(
            "/bin/sh", {"-c", "trap 'touch \"" + cleaned.string() + "\"; exit 1' TERM; " + record + "wait"},
            {{"PATH", "/usr/bin:/bin"}}, 900s, 65536, gentle);
        if (outcome && outcome->timedOut) ++stopped;
        ++ended;
    }).detach();
    std::thread([&] {
        CommandOptions change;
        change.gentleStop = true;
        change.unboundedOutput = true;
        change.waitedForAtTheEnd = true;
        auto outcome = CommandRunner().execute(
            "/bin/sh",
            {"-c", "trap 'touch \"" + signalled.string() + "\"' TERM; " + record + "while [ ! -e '" + release.string() +
                       "' ]; do sleep 0.02; done; touch '" + finished.string() + "'"},
            {{"PATH", "/usr/bin:/bin"}}, 900s, 65536, change);
        if (outcome && !outcome->timedOut && outcome->exitCode == 0) ++completed;
    }).detach();
    for (int i = 0; i < 3000 && pids(list).size() < 6; ++i) std::this_thread::sleep_for(10ms);
    if (pids(list).size() < 6) {
        std::fprintf(stderr, "the runs did not start\n");
        std::_Exit(2);
    }
    // The change goes on only once the end has stopped the others.
    std::thread([&] {
        for (int i = 0; i < 6000 && ended < 2; ++i) std::this_thread::sleep_for(10ms);
        std::ofstream{release};
    }).detach();
    CommandRunner::stopAllRuns(30s);
    if (!fs::exists(finished) || fs::exists(signalled)) {
        std::fprintf(stderr, "the end %s the change in flight\n", fs::exists(signalled) ? "signalled" : "did not wait for");
        std::_Exit(6);
    }
    for (int i = 0; i < 3000 && (ended < 2 || completed < 1); ++i) std::this_thread::sleep_for(10ms);
    if (stopped != 2 || completed != 1) {
        std::fprintf(stderr, "%d of 2 runs came back stopped, %d of 1 finished\n", stopped.load(), completed.load());
        std::_Exit(3);
    }
    if (!fs::exists(cleaned)) {
        std::fprintf(stderr, "the gentle run had no grace\n");
        std::_Exit(4);
    }
    const auto marker = folder / "started";
    CommandOptions change;
    change.waitedForAtTheEnd = true;
    auto late = CommandRunner().run("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, {}, 5s, 100);
    auto lateChange = CommandRunner().execute("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, {}, 5s, 100, change);
    std::this_thread::sleep_for(100ms);
    if (late || late.error().origin != CommandFailure::Origin::cancelled || lateChange ||
        lateChange.error().origin != CommandFailure::Origin::cancelled || fs::exists(marker)) {
        std::fprintf(stderr, "a run started after the end\n");
        std::_Exit(5);
    }
    std::_Exit(0);
}

// The end with a change in flight and an ordinary run: the end calls its
// hook once, after it stopped the run and before it waits for the change,
// which goes on only when the hook lets it (or, without a hook, 60 s
// later); with nothing left to wait for it calls none. Ends this (forked)
// process with 0 when so.
[[noreturn]] void endWaitingForAChange(const fs::path& folder) {
    const auto ordinary = folder / "ordinary", changing = folder / "changing";
    const auto release = folder / "release", finished = folder / "finished";
    std::thread([&] {
        (void)CommandRunner().execute("/bin/sh", {"-c", "echo $$ > '" + ordinary.string() + "'; sleep 600"},
                                      {{"PATH", "/usr/bin:/bin"}}, 900s, 65536, {});
    }).detach();
    std::thread([&] {
        CommandOptions change;
        change.unboundedOutput = true;
        change.waitedForAtTheEnd = true;
        (void)CommandRunner().execute("/bin/sh",
                                      {"-c", "echo $$ > '" + changing.string() + "'; while [ ! -e '" +
                                                 release.string() + "' ]; do sleep 0.02; done; touch '" +
                                                 finished.string() + "'"},
                                      {{"PATH", "/usr/bin:/bin"}}, 900s, 65536, change);
    }).detach();
    for (int i = 0; i < 3000 && (pids(ordinary).empty() || pids(changing).empty()); ++i)
        std::this_thread::sleep_for(10ms);
    if (pids(ordinary).empty() || pids(changing).empty()) {
        std::ofstream{release};
        std::fprintf(stderr, "the runs did not start\n");
        std::_Exit(2);
    }
    std::thread([&] {
        std::this_thread::sleep_for(60s);
        std::ofstream{release};
    }).detach();
    int calls = 0;
    bool inOrder = false;
    CommandRunner::stopAllRuns(30s, [&] {
        ++calls;
        inOrder = !running(pids(ordinary).front()) && running(pids(changing).front()) && !fs::exists(finished);
        std::ofstream{release};
    });
    if (calls != 1 || !inOrder || !fs::exists(finished)) {
        std::fprintf(stderr, "%d calls, %s, the change %s\n", calls, inOrder ? "in order" : "out of order",
                     fs::exists(finished) ? "finished" : "did not finish");
        std::_Exit(3);
    }
    CommandRunner::stopAllRuns(1s, [&] { ++calls; });
    if (calls != 1) {
        std::fprintf(stderr, "called with nothing left to wait for\n");
        std::_Exit(4);
    }
    std::_Exit(0);
}

// The end with two runs that may outlive the program, neither signalled
// by it: one that works until the test lets it go on (after the program has
// gone) and notes a SIGTERM if it gets one, and one that never ends by
// itself, with a helper in its group, bounded at 5 s. Each writes the pids
// of its script and its watchdog (and of the helper) to "pids". Ends this
// (forked) process with 0 when the end came back within 2 s without calling
// its hook, both runs still went on and a late one never started.
[[noreturn]] void endWithRunsThatOutliveIt(const fs::path& folder) {
    const auto list = folder / "pids", release = folder / "release", finished = folder / "finished";
    const auto signalled = folder / "signalled", marker = folder / "started";
    const std::string record = "echo $$ $PPID >> '" + list.string() + "'; ";
    CommandOptions outliving;
    outliving.outlivesTheProgram = true;
    std::thread([&] {
        (void)CommandRunner().execute("/bin/sh",
                                      {"-c", "trap 'touch \"" + signalled.string() + "\"' TERM; " + record +
                                                 "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done; " +
                                                 "touch '" + finished.string() + "'"},
                                      {{"PATH", "/usr/bin:/bin"}}, 120s, 65536, outliving);
    }).detach();
    std::thread([&] {
        (void)CommandRunner().execute(
            "/bin/sh", {"-c", "sleep 600 & echo $! >> '" + list.string() + "'; " + record + "wait"},
            {{"PATH", "/usr/bin:/bin"}}, 5s, 65536, outliving);
    }).detach();
    for (int i = 0; i < 3000 && pids(list).size() < 5; ++i) std::this_thread::sleep_for(10ms);
    if (pids(list).size() < 5) {
        std::fprintf(stderr, "the runs did not start\n");
        std::_Exit(2);
    }
    std::thread([] {
        std::this_thread::sleep_for(2s);
        std::fprintf(stderr, "the end waited for a run that outlives the program\n");
        std::_Exit(7);
    }).detach();
    bool called = false;
    CommandRunner::stopAllRuns(30s, [&] { called = true; });
    const auto started = pids(list);
    if (called || fs::exists(signalled) || !std::all_of(started.begin(), started.end(), running)) {
        std::fprintf(stderr, "the end %s\n", called ? "waited" : "stopped a run that outlives the program");
        std::_Exit(3);
    }
    auto late = CommandRunner().execute("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, {}, 5s, 100, outliving);
    std::this_thread::sleep_for(100ms);
    if (late || late.error().origin != CommandFailure::Origin::cancelled || fs::exists(marker)) {
        std::fprintf(stderr, "a run started after the end\n");
        std::_Exit(5);
    }
    std::_Exit(0);
}

// This (forked) process on a terminal of its own, which a run asks for a
// line: ends with 0 when the run ended by itself, refused.
[[noreturn]] void readTheTerminalInARun() {
    if (::setsid() < 0) std::_Exit(2);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(2);
    // Opened by a session leader that has none, it becomes its terminal.
    if (::open(::ptsname(master), O_RDWR) < 0) std::_Exit(2);
    auto outcome = CommandRunner().execute("/bin/sh", {"-c", "read line < /dev/tty"}, {{"PATH", "/usr/bin:/bin"}}, 30s,
                                           65536, {});
    if (!outcome) std::_Exit(3);
    if (outcome->timedOut) {
        std::fprintf(stderr, "the run was stopped by the terminal\n");
        std::_Exit(4);
    }
    std::_Exit(outcome->exitCode != 0 ? 0 : 5);
}

// `end` ends a child program with runs in flight, which write their pids
// to the file "pids" of the folder it is given: `count` of them started, and
// none outlives the program.
void expectNoRunOutlivesTheEnd(void (*end)(const fs::path&), std::size_t count) {
    VelmarTesting::TemporaryHome home;
    const auto folder = home.root() / "end";
    fs::create_directories(folder);
    EXPECT_EXIT(end(folder), testing::ExitedWithCode(0), "");
    const auto started = pids(folder / "pids");
    EXPECT_EQ(started.size(), count);
    for (pid_t p : started) {
        for (int i = 0; i < 1000 && running(p); ++i) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(running(p)) << "pid " << p << " outlived the program";
        if (running(p)) ::kill(p, SIGKILL);
    }
}

}  // namespace

// The runs of a program that ends are stopped with it: none of their
// children, nor the helpers in their groups, outlives the program. A change
// in flight is let finish, however long it takes.
TEST(CommandRunner, TheProgramsEndStopsEveryRunInFlight) { expectNoRunOutlivesTheEnd(endWithRunsInFlight, 6); }

// A run that may outlive the program (a user's filter under git) holds
// the program's end neither up nor back: the end returns at once, the run
// goes on to its own end without the program, and one that does not end is
// killed at its bound, its helpers and watchdog with it, though the program
// has gone.
TEST(CommandRunner, TheProgramsEndLeavesARunThatOutlivesItToItsBound) {
    VelmarTesting::TemporaryHome home;
    const auto folder = home.root() / "end";
    fs::create_directories(folder);
    EXPECT_EXIT(endWithRunsThatOutliveIt(folder), testing::ExitedWithCode(0), "");
    std::ofstream{folder / "release"};
    const auto started = pids(folder / "pids");
    EXPECT_EQ(started.size(), 5u);
    const auto allEnded = [&] { return std::none_of(started.begin(), started.end(), running); };
    for (int i = 0; i < 6000 && !allEnded(); ++i) std::this_thread::sleep_for(10ms);
    for (pid_t p : started) {
        EXPECT_FALSE(running(p)) << "pid " << p << " outlived its bound";
        if (running(p)) ::kill(p, SIGKILL);
    }
    EXPECT_TRUE(fs::exists(folder / "finished")) << "the run did not go on without the program";
    EXPECT_FALSE(fs::exists(folder / "signalled"));
}

// A run never reads the terminal the program was started from: a program
// that asks there gets an error at once, where in a group of the terminal's
// session it would be stopped (SIGTTIN) until its deadline.
TEST(CommandRunner, ARunCannotReadTheProgramsTerminal) {
    EXPECT_EXIT(readTheTerminalInARun(), testing::ExitedWithCode(0), "");
}

// The program's end lets its caller act before it waits, without a bound,
// for a change in flight: only then, and only once, after the other runs
// were stopped.
TEST(CommandRunner, TheProgramsEndCallsItsHookBeforeWaitingForAChange) {
    VelmarTesting::TemporaryHome home;
    const auto folder = home.root() / "end";
    fs::create_directories(folder);
    EXPECT_EXIT(endWaitingForAChange(folder), testing::ExitedWithCode(0), "");
}
