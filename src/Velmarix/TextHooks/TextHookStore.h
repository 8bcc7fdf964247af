#pragma once
// What the composition root builds until the text-hook store exists: it holds its
// settings and does nothing a user could take for the feature.
#include <filesystem>
#include <optional>

namespace Velmarix {

// The text-hook settings file: named only.
struct TextHookStore {
    std::optional<std::filesystem::path> file;
};

}  // namespace Velmarix
