#include "VelmarRuntime/CapabilityProbes.h"

#include <sys/stat.h>

namespace VelmarRuntime {

std::expected<std::string, CommandFailure> CapabilityProbes::run(const std::filesystem::path& executable,
                                                                 const std::vector<std::string>& arguments,
                                                                 const Environment& environment) {
    struct stat info {};
    const bool known = ::stat(executable.c_str(), &info) == 0;
    const Key key{executable.string(), arguments, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                  info.st_mtim.tv_nsec};
    if (known) {
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(key); it != answers_.end()) return it->second;
    }
    // Run without the lock: two launches may probe one new program at once,
    // but neither waits on the other's child.
    auto outcome = runner_.execute(executable, arguments, environment, std::chrono::seconds(5), 65536, CommandOptions{});
    std::lock_guard lock(mutex_);
    ++runs_;
    if (!outcome) return std::unexpected(outcome.error());
    auto answer = CommandRunner::result(executable, *outcome);
    // A failed run may be a passing fault (a full disk, a locked file): asked again next time.
    if (known && answer) answers_.insert_or_assign(key, answer);
    return answer;
}

std::optional<std::string> CapabilityProbes::output(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const Environment& environment) {
    auto answer = run(executable, arguments, environment);
    return answer ? std::optional(*answer) : std::nullopt;
}

CapabilityProbes& CapabilityProbes::shared() {
    static const CommandRunner runner;
    static CapabilityProbes probes(runner);
    return probes;
}

std::size_t CapabilityProbes::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

}  // namespace VelmarRuntime
