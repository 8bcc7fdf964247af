/*
 * Fills a BundleInformation from a JSON file in the application folder. The object starts out
 * empty and is replaced only if the file can be read within maximumBytes and holds a JSON object,
 * so a failure on the way ends in the same fallbacks as missing keys.
 */
#include "VelmarUpdates/BundleInformation.h"

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarUpdates {

namespace {

constexpr const char* missing = "\u2013";

std::string textOr(const VelmarCore::JSON& object, const char* key, std::string fallback) {
    auto found = object.find(key);
    // A value of another type counts as missing: a build written as the number 42 gives the
    // fallback, not "42".
    if (found == object.end() || !found->is_string()) return fallback;
    return found->get<std::string>();
}

}  // namespace

BundleInformation BundleInformation::read(const std::filesystem::path& applicationFolder) {
    VelmarCore::JSON object = VelmarCore::JSON::object();
    if (auto bytes = VelmarPlatform::readFile(applicationFolder / fileName, maximumBytes)) {
        if (auto json = VelmarCore::parseJSON(*bytes); json && json->is_object()) object = std::move(*json);
    }
    BundleInformation information;
    information.version = textOr(object, "CFBundleShortVersionString", missing);
    information.build = textOr(object, "CFBundleVersion", missing);
    information.isPreview = textOr(object, "VelmarReleaseStage", "") == "preview";
    information.copyright = textOr(object, "NSHumanReadableCopyright", "");
    information.bundleIdentifier = textOr(object, "CFBundleIdentifier", "");
    return information;
}

}  // namespace VelmarUpdates
