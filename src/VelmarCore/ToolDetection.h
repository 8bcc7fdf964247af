#pragma once
// What looking for one tool found: its executable (and version), or why it
// is unusable. A tool that was simply not found has neither.
#include <filesystem>
#include <optional>
#include <string>

#include "VelmarCore/ToolDescriptor.h"

namespace VelmarCore {

struct ToolDetection {
    ToolDescriptor tool;
    std::optional<std::filesystem::path> executableURL;
    std::optional<std::string> version;
    std::optional<std::string> failure;  // a message for the user

    ToolDetection(ToolDescriptor tool, std::optional<std::filesystem::path> executableURL,
                  std::optional<std::string> version, std::optional<std::string> failure)
        : tool(std::move(tool)),
          executableURL(std::move(executableURL)),
          version(std::move(version)),
          failure(std::move(failure)) {}

    const std::string& id() const { return tool.id; }
    // A failure message does not make a found tool unfound.
    bool isFound() const { return executableURL.has_value(); }

    bool operator==(const ToolDetection&) const = default;
};

}  // namespace VelmarCore
