/*
 * Climbs from the program's folder through at most three parents and returns the first
 * share/velmarix that holds an en.lproj folder; the overload without arguments gets its starting
 * path from the /proc/self/exe link.
 */
#include "VelmarOnboarding/ResourceLocations.h"

#include <system_error>

namespace VelmarOnboarding {

std::optional<std::filesystem::path> resourcesDirectory(const std::filesystem::path& executable) {
    std::error_code error;
    auto folder = executable.parent_path();
    for (int level = 0; level < 4 && !folder.empty(); ++level) {
        const auto candidate = folder / "share" / "velmarix";
        if (std::filesystem::is_directory(candidate / "en.lproj", error)) return candidate;
        // The root folder is its own parent, so the climb must stop there.
        const auto parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> resourcesDirectory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return resourcesDirectory(executable);
}

}  // namespace VelmarOnboarding
