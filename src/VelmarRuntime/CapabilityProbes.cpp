#include "VelmarRuntime/CapabilityProbes.h"

#include <sys/stat.h>

namespace VelmarRuntime {

std::optional<std::string> CapabilityProbes::output(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const Environment& environment) {
    struct stat info {};
    const bool known = ::stat(executable.c_str(), &info) == 0;
    const Key key{executable, arguments, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    if (known) {
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(key); it != answers_.end()) return it->second;
    }
    // Run without the lock: two launches may probe one new program at once,
    // but neither waits on the other's child.
    auto outcome = runner_.execute(executable, arguments, environment, std::chrono::seconds(5), 65536, CommandOptions{});
    std::optional<std::string> answer;
    if (outcome && !outcome->timedOut && outcome->exitCode == 0) {
        // The same text `CommandRunner::run` returns.
        answer = trimWhitespaceAndNewlines(outcome->output);
    }
    std::lock_guard lock(mutex_);
    ++runs_;
    if (known && outcome && !outcome->timedOut) answers_.insert_or_assign(key, answer);
    return answer;
}

std::size_t CapabilityProbes::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

}  // namespace VelmarRuntime
