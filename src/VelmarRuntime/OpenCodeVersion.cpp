#include "VelmarRuntime/OpenCodeVersion.h"

#include <charconv>
#include <regex>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

namespace {
constexpr std::size_t maximumOutputBytes = 256;
constexpr std::string_view prefix = "opencode v";

const std::regex& semanticVersion() {
    static const std::regex pattern(
        R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
        R"((?:-(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
        R"((?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?)",
        std::regex::ECMAScript);
    return pattern;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

std::optional<OpenCodeVersion> OpenCodeVersion::parse(std::string_view output) {
    if (output.size() > maximumOutputBytes) return std::nullopt;
    std::string text = trimWhitespaceAndNewlines(output);
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    if (!std::regex_match(text, semanticVersion())) return std::nullopt;

    std::string_view core(text);
    core = core.substr(0, core.find_first_of("-+"));
    std::int64_t numbers[3];
    for (int index = 0; index < 3; ++index) {
        auto dot = core.find('.');
        if ((index < 2) != (dot != std::string_view::npos)) return std::nullopt;
        auto value = decimal(core.substr(0, dot));
        if (!value) return std::nullopt;
        numbers[index] = *value;
        core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
    }
    return OpenCodeVersion{numbers[0], numbers[1], numbers[2], std::move(text)};
}

}  // namespace VelmarRuntime
