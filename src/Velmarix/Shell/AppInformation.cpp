/*
 * Turns the build's information file into the values the application shows, and tells where the
 * running program lies and which website belongs to it.
 */
#include "Velmarix/Shell/AppInformation.h"

#include "VelmarUpdates/BundleInformation.h"

namespace Velmarix {

AppInformation AppInformation::read(const std::filesystem::path& applicationFolder) {
    // One reader of the information file, shared with the update adapter.
    auto bundle = VelmarUpdates::BundleInformation::read(applicationFolder);
    return AppInformation{std::move(bundle.version), std::move(bundle.build), bundle.isPreview,
                          std::move(bundle.copyright), std::move(bundle.bundleIdentifier)};
}

std::filesystem::path AppInformation::applicationFolder() {
    std::error_code error;
    // The link names the executable itself, whatever directory it was started from. If it cannot
    // be read the working directory stands in, or an empty path if that fails too.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : program.parent_path();
}

const std::string& AppInformation::website() {
    static const std::string address = "https://velmarix.app/";
    return address;
}

std::string AppInformation::websiteHost() { return "velmarix.app"; }

}  // namespace Velmarix
