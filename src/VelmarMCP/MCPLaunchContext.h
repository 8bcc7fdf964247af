#pragma once
// Where the control directory is and which launch token this helper carries,
// read from the environment the application gave the agent.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace VelmarMCP {

struct MCPLaunchContext {
    static constexpr std::size_t maximumRootBytes = 4096;

    std::string token;
    std::filesystem::path root;

    // None unless VELMARIX_CONTROL_TOKEN is 64 lower-case hexadecimal digits
    // and VELMARIX_CONTROL_ROOT is an absolute path of at most 4096 bytes
    // without control or format characters. Touches no file.
    static std::optional<MCPLaunchContext> make(const std::map<std::string, std::string>& environment);

    // The process environment as a map (the platform's reading of it).
    static std::map<std::string, std::string> processEnvironment();
};

}  // namespace VelmarMCP
