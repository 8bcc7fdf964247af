/*
 * Builds the default control directory path, resolving a relative one against the working
 * directory at call time.
 */
#include "VelmarControl/ControlPaths.h"

#include "VelmarPlatform/Paths.h"

namespace VelmarControl {

std::filesystem::path ControlPaths::defaultRoot() {
    auto root = VelmarPlatform::applicationSupportDirectory() / "Control";
    if (root.is_relative()) root = std::filesystem::absolute(root);
    return root;
}

}  // namespace VelmarControl
