#pragma once
// The image of an applet's logo file, read through `readAppletLogo`, so a
// logo that is no regular file never holds the main thread.
#include <QImage>

#include <filesystem>
#include <optional>

namespace Velmarix {

// Null when the file is no regular file, does not decode, or is SVG that
// would have Qt open another file. With `side`, a vector logo is drawn for a
// square of that size.
QImage appletLogoImage(const std::filesystem::path& file, std::optional<int> side = std::nullopt);

}  // namespace Velmarix
