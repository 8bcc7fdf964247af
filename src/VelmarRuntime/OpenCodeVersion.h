#pragma once
// The version OpenCode prints for "--version".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarRuntime {

struct OpenCodeVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::string string;  // without the "opencode v" prefix; pre-release and build kept

    // None unless the output (at most 256 bytes) is a semantic version,
    // optionally after "opencode v".
    static std::optional<OpenCodeVersion> parse(std::string_view output);

    bool operator==(const OpenCodeVersion&) const = default;
};

}  // namespace VelmarRuntime
