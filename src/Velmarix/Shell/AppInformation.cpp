#include "Velmarix/Shell/AppInformation.h"

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"

namespace Velmarix {

namespace {

constexpr const char* missing = "\u2013";

std::string textOr(const VelmarCore::JSON& object, const char* key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return fallback;
    return found->get<std::string>();
}

}  // namespace

AppInformation AppInformation::read(const std::filesystem::path& applicationFolder) {
    VelmarCore::JSON object = VelmarCore::JSON::object();
    if (auto bytes = VelmarPlatform::readFile(applicationFolder / fileName, maximumBytes)) {
        if (auto json = VelmarCore::parseJSON(*bytes); json && json->is_object()) object = std::move(*json);
    }
    AppInformation information;
    information.version = textOr(object, "CFBundleShortVersionString", missing);
    information.build = textOr(object, "CFBundleVersion", missing);
    information.isPreview = textOr(object, "VelmarReleaseStage", "") == "preview";
    information.copyright = textOr(object, "NSHumanReadableCopyright", "");
    information.bundleIdentifier = textOr(object, "CFBundleIdentifier", "");
    return information;
}

std::filesystem::path AppInformation::applicationFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : program.parent_path();
}

const std::string& AppInformation::website() {
    static const std::string address = "https://velmarix.app/";
    return address;
}

std::string AppInformation::websiteHost() { return "velmarix.app"; }

}  // namespace Velmarix
