/*
 * Finds an applet's logo inside its package folder and reads its bytes; a step that fails gives
 * nullopt, with no error text.
 */
#include "VelmarApplets/AppletLogoFile.h"

#include <sys/stat.h>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarApplets {

std::optional<std::filesystem::path> appletLogoFile(const AppletInstallation& installation) {
    auto path = AppletPaths::contained(installation.manifest.logo, installation.directory, true);
    if (!path) return std::nullopt;
    struct stat st {};
    // lstat describes a final symbolic link itself, so a path still ending in one fails S_ISREG.
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return *path;
}

std::optional<std::string> readAppletLogo(const std::filesystem::path& file) {
    // No file of a package within its limits is larger.
    auto bytes = VelmarPlatform::readFile(file, AppletPaths::maximumPackageBytes, true);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace VelmarApplets
