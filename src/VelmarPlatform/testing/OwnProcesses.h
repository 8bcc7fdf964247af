#pragma once
// A pid read back from a file may have ended and been given to another
// process since (a long suite run as root wraps the pid space). These send a
// signal only while the pid is still the test's own process.
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace VelmarTesting {

// When `pid` started (field 22 of /proc/PID/stat, in clock ticks after
// boot); empty when there is no such process.
std::optional<unsigned long long> processStartTime(pid_t pid);

// Signals `pid` only while it runs `program`: as its executable (a compiled
// fake) or as an argument (a script, whose executable is its shell).
// Returns whether the signal was sent.
bool signalIfRunning(pid_t pid, const std::filesystem::path& program, int signal = SIGKILL);

// Signals `pid` only while it is the process that started at `started`, as
// read while it surely ran (a `sleep` or other program not of the test's own).
bool signalIfStartedAt(pid_t pid, unsigned long long started, int signal = SIGKILL);

}  // namespace VelmarTesting
