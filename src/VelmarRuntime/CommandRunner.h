#pragma once
// Runs one short-lived outside program: explicit executable, argument vector
// and complete environment, a deadline and a limit on the output read back.
// Standard output and standard error are captured together in a private file,
// so the child never blocks on a full pipe while we poll; only a run stopped
// at its output limit reads its output through a pipe, as it comes. The
// file is a memory file; when the run ends it is emptied and sealed, so that
// nothing that still holds it can make it grow again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/CommandFailure.h"

namespace VelmarRuntime {

using Environment = std::map<std::string, std::string>;

// How a run differs from the default one.
struct CommandOptions {
    // The child's working folder; absent: the private temporary folder.
    std::optional<std::filesystem::path> directory;
    // Keep the last `outputLimit` bytes instead of the first (no marker).
    bool keepTail = false;
    // Name of the output file, before it is made unique: prefix + UUID +
    // suffix.
    std::string outputPrefix = "velmarix-command-";
    std::string outputSuffix;
    // Between SIGTERM and SIGKILL when the deadline passes; a stop request
    // kills at once.
    std::chrono::duration<double> terminationGrace = std::chrono::milliseconds(150);
    // Standard error to the null device, for programs whose output is read
    // as a document.
    bool discardStandardError = false;
    // Standard error to a file of its own, so that what the program writes
    // there never mixes into the output that is parsed; its first 65,536
    // bytes come back in `errorOutput` and lead a failure's message. It is
    // bounded apart from the output: past the larger of `outputLimit` and
    // 65,536 bytes, the program's further writes there fail and it runs on.
    bool separateStandardError = false;
    // Once the program has written more than `outputLimit` bytes, it is
    // stopped and the run answers the first `outputLimit` bytes with the
    // truncation note, as a success with `outputExceeded` set; so is one
    // that wrote that much and ended. Its output comes through a pipe that
    // the run reads only up to `outputLimit` + 1 bytes: past them the
    // program waits on the full pipe until it is stopped, however late a
    // loaded machine lets the run look. Only the output is bounded, never
    // the files the program and what it starts write (a filter's objects).
    // Not with `keepTail`.
    bool stopAtOutputLimit = false;
    // The program may write any amount: it is never stopped for its output,
    // only at the deadline or a stop request, and still only `outputLimit`
    // + 1 bytes are read back. For programs that must not be cut off
    // half-way through a change (a checkout). Overrides `stopAtOutputLimit`.
    bool unboundedOutput = false;
    // A stop request, too, sends SIGTERM and waits up to the grace before
    // SIGKILL, for programs that must clean up (git removes its lock files).
    bool gentleStop = false;
    // The program's end never stops it: the end waits for it to finish,
    // however long that takes, for a change that cut off half-way would
    // leave things between two states (a checkout). One that has not
    // started when the end comes never starts. Its own deadline and stop
    // request still stop it.
    bool waitedForAtTheEnd = false;
    // The run may outlive the program: the program's end neither stops it
    // nor waits for it, and it goes on to its own end after the program has
    // gone, for a program whose child cut off half-way would leave its
    // half-written files (a user's filter under a git status). A watchdog
    // started with it, which outlives the program too, kills its process
    // group once the timeout has passed on the system's clock (never on
    // `clock`); it ends as soon as the run's program does, whose parent it
    // is (a program it cannot start ends the run with status 127). One that
    // has not started when the end comes never starts. Its own deadline and
    // stop request still stop it while the program runs. Not with
    // `removeLeftLocks`.
    bool outlivesTheProgram = false;
    // A file ending in ".lock" that the program held open and left behind
    // when it ended (killed before it could clean up) is removed, only when
    // it is still the very file the program held (git's own lock files).
    bool removeLeftLocks = false;
    // The monotonic clock of the deadline, in seconds; empty: the system's
    // continuous clock. Tests move it to pass a deadline at a chosen moment.
    std::function<double()> clock;
};

// What a program did: its status and output (decoded, not trimmed), or that
// it outlived the deadline or the stop request and was ended.
struct CommandOutcome {
    int exitCode = 0;
    std::string output;
    bool timedOut = false;
    // The program wrote more than the limit and was stopped; `output` holds
    // the first `outputLimit` bytes with the truncation marker. Whoever
    // parses the whole output must not take it as whole.
    bool outputExceeded = false;
    // Standard error, when it was kept apart.
    std::string errorOutput;
};

// Every run leads a session of its own, and with it a process group: it
// never reads the terminal the program was started from (a filter that asks
// there gets an error instead of stopping its group). The whole group is
// stopped at the deadline, at a stop request and when the output passes the
// limit (unless it is unbounded), and what is left of it when the program
// ends by itself is killed: nothing it started outlives the run. A helper
// that left the group (a daemon, the tmux server) keeps running, but once
// the run has ended the run's files are empty and its writes to them fail:
// they never grow after it.
class CommandRunner {
public:
    CommandRunner() = default;

    // A program that keeps writing past the limit (and has not ended within
    // a poll interval) is stopped, so that its output file stays bounded.
    // The output (cut to `outputLimit` bytes with "\n[Output truncated]"
    // appended when cut, invalid UTF-8 replaced by U+FFFD), trimmed of white
    // space at both ends. A status other than 0 fails with the untrimmed
    // output in the message. A stop request counts like the deadline.
    // Thread-safe: runs on one runner may overlap.
    std::expected<std::string, CommandFailure> run(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments,
                                                   const Environment& environment,
                                                   std::chrono::duration<double> timeout,
                                                   std::int64_t outputLimit,
                                                   std::stop_token stop = {}) const;

    // For the program's end: every run in flight in this process is stopped
    // as a stop request stops it (a gentle one gets its grace), and every run
    // asked for from now on fails as cancelled without starting. Waits up to
    // `wait` for the runs to end, then kills the process groups of those
    // still running, so that no child of a run outlives the program. A run
    // `waitedForAtTheEnd` that has started is never signalled: this returns
    // once it has ended by itself, with no bound of its own. One that
    // `outlivesTheProgram` is left running, neither signalled nor waited
    // for: its watchdog bounds it. When one waited for is still in flight
    // once the others are stopped, `beforeWaitingForChanges` is called once,
    // on this thread and outside the runner's lock, just before that wait
    // (the program lets a further signal end it there).
    // Thread-safe; for good: nothing runs again in this process.
    static void stopAllRuns(std::chrono::duration<double> wait,
                            const std::function<void()>& beforeWaitingForChanges = {});

    // What `run` makes of an outcome of the program `executable`.
    static std::expected<std::string, CommandFailure> result(const std::filesystem::path& executable,
                                                             const CommandOutcome& outcome);

    // The same run with its options, reporting the status and a time-out
    // instead of failing on them; fails only when the program cannot be run.
    std::expected<CommandOutcome, CommandFailure> execute(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& arguments,
                                                          const Environment& environment,
                                                          std::chrono::duration<double> timeout,
                                                          std::int64_t outputLimit, const CommandOptions& options,
                                                          std::stop_token stop = {}) const;
};

// UTF-8 with every invalid sequence (its maximal subpart) replaced by U+FFFD.
std::string decodeUTF8Replacing(std::string_view bytes);

// Removes Unicode white space and line breaks at both ends of valid UTF-8.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace VelmarRuntime
