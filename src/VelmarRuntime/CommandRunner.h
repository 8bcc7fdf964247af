#pragma once
// Runs one short-lived outside program: explicit executable, argument vector
// and complete environment, a deadline and a limit on the output read back.
// Standard output and standard error are captured together in a private file,
// never a pipe, so the child never blocks on a full pipe while we poll.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/CommandFailure.h"

namespace VelmarRuntime {

using Environment = std::map<std::string, std::string>;

class CommandRunner {
public:
    CommandRunner() = default;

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
};

// UTF-8 with every invalid sequence (its maximal subpart) replaced by U+FFFD.
std::string decodeUTF8Replacing(std::string_view bytes);

// Removes Unicode white space and line breaks at both ends of valid UTF-8.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace VelmarRuntime
