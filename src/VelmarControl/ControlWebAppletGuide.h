#pragma once
// Serves the bundled WebApplet authoring guide topic by topic. The resource
// is read once, checked strictly and kept; a failed load is retried on the
// next call, so a fixed resource is picked up without a restart.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlWebAppletGuideTopic.h"
#include "VelmarControl/JSONValue.h"

namespace VelmarControl {

class ControlWebAppletGuide {
public:
    static constexpr std::size_t maximumResourceBytes = 131072;
    static constexpr std::size_t maximumTopicBytes = 24576;
    static constexpr std::size_t maximumFileBytes = 16384;
    static constexpr std::array<std::string_view, 5> starterFiles{"applet.json", "index.html", "style.css", "app.mjs",
                                                                  "logo.svg"};

    // Reads nothing yet.
    ControlWebAppletGuide(std::optional<std::filesystem::path> resource, std::filesystem::path packagesDirectory,
                          std::string version, std::string build);

    const std::optional<std::filesystem::path>& resource() const { return resource_; }
    const std::filesystem::path& packagesDirectory() const { return packagesDirectory_; }

    // The tool's answer for one topic; quickstart also carries the starter files.
    std::expected<JSONValue, ControlError> response(ControlWebAppletGuideTopic topic);

    struct Guide {
        struct File {
            std::string path;
            std::string content;
        };
        std::int64_t schemaVersion = 0;
        std::int64_t apiVersion = 0;
        std::string revision;
        std::string sdkSHA256;
        std::map<std::string, std::string> topics;
        std::vector<File> files;
    };

private:
    std::expected<const Guide*, ControlError> load();

    std::mutex mutex_;
    const std::optional<std::filesystem::path> resource_;
    const std::filesystem::path packagesDirectory_;
    const std::string version_;
    const std::string build_;
    std::optional<Guide> cached_;
};

}  // namespace VelmarControl
