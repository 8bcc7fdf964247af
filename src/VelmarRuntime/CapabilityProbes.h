#pragma once
// The answers a harness program gives about itself ("--help", "--version",
// "app-server --help"), asked once per program file and kept while the file
// stays the same: a launch then asks nothing it already knows.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

class CapabilityProbes {
public:
    explicit CapabilityProbes(const CommandRunner& runner) : runner_(runner) {}

    // The trimmed output of the program run with `arguments` (5 s, 65,536
    // bytes), or none when it cannot be run or exits with another status
    // than 0. A run that times out is not kept, so a busy moment is asked
    // again; every other answer is kept until the file (its device, inode,
    // size or modification time) changes.
    std::optional<std::string> output(const std::string& executable, const std::vector<std::string>& arguments,
                                      const Environment& environment);

    // How many programs were actually run (for tests).
    std::size_t runs() const;

private:
    using Key = std::tuple<std::string, std::vector<std::string>, dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

    const CommandRunner& runner_;
    mutable std::mutex mutex_;
    std::map<Key, std::optional<std::string>> answers_;
    std::size_t runs_ = 0;
};

}  // namespace VelmarRuntime
