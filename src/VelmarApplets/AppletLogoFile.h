#pragma once
// An applet's logo file in its package folder. Logos are read on the main
// thread while cards, rows and dialogs are built, so only a regular file is
// ever read: a FIFO, a folder or a device that a local package names as its
// logo gives no logo at once instead of holding the window.
#include <filesystem>
#include <optional>
#include <string>

#include "VelmarApplets/AppletRegistry.h"

namespace VelmarApplets {

// The manifest's `logo` confined to the installation's folder as
// `AppletPaths::contained` has it, and only when a regular file is there.
std::optional<std::filesystem::path> appletLogoFile(const AppletInstallation& installation);

// The bytes of a logo file, judged on what is opened: without waiting and
// without following a final link, read only when the opened file is a
// regular one, so a file swapped after `appletLogoFile` is judged again.
std::optional<std::string> readAppletLogo(const std::filesystem::path& file);

}  // namespace VelmarApplets
