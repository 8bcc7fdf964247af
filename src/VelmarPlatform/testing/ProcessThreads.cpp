/*
 * Counts this process's live threads as entries of /proc/self/task, and polls that count until it
 * has fallen far enough.
 */
#include "VelmarPlatform/testing/ProcessThreads.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace VelmarTesting {

std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

bool waitForThreadsOfThisProcess(std::size_t atMost, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (threadsOfThisProcess() <= atMost) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more count after the last sleep catches a thread that ended during it, and decides alone
    // when `tries` is 0.
    return threadsOfThisProcess() <= atMost;
}

}  // namespace VelmarTesting
