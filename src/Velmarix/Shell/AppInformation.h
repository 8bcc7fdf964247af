#pragma once
// What the About window shows of the running build: version, build number,
// whether it is a preview and the copyright line. The build writes them into
// the application folder's information file, Contents/Info.json, under the
// keys the Mac's bundle dictionary uses.
#include <filesystem>
#include <string>

#include "VelmarUpdates/BundleInformation.h"

namespace Velmarix {

struct AppInformation {
    static constexpr const char* fileName = VelmarUpdates::BundleInformation::fileName;
    static constexpr std::uintmax_t maximumBytes = VelmarUpdates::BundleInformation::maximumBytes;

    std::string version;
    std::string build;
    bool isPreview = false;
    std::string copyright;
    // Empty when the file names none.
    std::string bundleIdentifier;

    // Never fails: a missing key, or a value that is not a text, gives "–"
    // for version and build, no preview and an empty copyright.
    static AppInformation read(const std::filesystem::path& applicationFolder);
    // The folder of the running program.
    static std::filesystem::path applicationFolder();

    static const std::string& website();
    static std::string websiteHost();
};

}  // namespace Velmarix
