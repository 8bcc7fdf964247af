#pragma once
// The answers a harness program gives about itself ("--help", "--version",
// "app-server --help"), asked once per program file and kept while the file
// stays the same: a launch then asks nothing it already knows.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

class CapabilityProbes {
public:
    explicit CapabilityProbes(const CommandRunner& runner) : runner_(runner) {}

    // What `CommandRunner::run` gives for the program run with `arguments`
    // (5 s, 65,536 bytes). Only a successful run is kept, until the file (its
    // device, inode, size or modification time) changes; a run that failed,
    // could not start or timed out is asked again on the next launch.
    std::expected<std::string, CommandFailure> run(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments,
                                                   const Environment& environment);
    // The output, or none for any failure.
    std::optional<std::string> output(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                      const Environment& environment);

    // One cache for the whole program, for probes asked outside a launcher.
    static CapabilityProbes& shared();

    // How many programs were actually run (for tests).
    std::size_t runs() const;

private:
    using Key = std::tuple<std::string, std::vector<std::string>, dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

    const CommandRunner& runner_;
    mutable std::mutex mutex_;
    std::map<Key, std::expected<std::string, CommandFailure>> answers_;  // successes only
    std::size_t runs_ = 0;
};

}  // namespace VelmarRuntime
