#pragma once
// A detached thread counts itself out before its thread-local state (OpenSSL's
// among it) is torn down; a test whose process exits in between gets leak
// reports. These wait until the process's own thread count has come down.
#include <cstddef>

namespace VelmarTesting {

// The threads of this process, from /proc/self/task.
std::size_t threadsOfThisProcess();

// Polls up to `tries` times, 10 ms apart, until at most `atMost` threads are left.
bool waitForThreadsOfThisProcess(std::size_t atMost, int tries = 3000);

}  // namespace VelmarTesting
