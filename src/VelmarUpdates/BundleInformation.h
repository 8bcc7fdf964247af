#pragma once
// What the build wrote about itself into the application folder's
// information file, Contents/Info.json, under the keys of the Mac's bundle
// dictionary: version, build, release stage and copyright. The update
// adapter and the About window read it alike.
#include <cstdint>
#include <filesystem>
#include <string>

namespace VelmarUpdates {

struct BundleInformation {
    static constexpr const char* fileName = "Contents/Info.json";
    static constexpr std::uintmax_t maximumBytes = 65536;

    std::string version;
    std::string build;
    bool isPreview = false;
    std::string copyright;
    std::string bundleIdentifier;  // empty when the file names none

    // Never fails: a missing key, or a value that is not a text, gives "–"
    // for version and build, no preview and an empty copyright.
    static BundleInformation read(const std::filesystem::path& applicationFolder);
};

}  // namespace VelmarUpdates
