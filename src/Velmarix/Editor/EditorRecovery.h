#pragma once
// What the composition root builds until the editor exists: it holds its
// settings and does nothing a user could take for the feature.
#include <filesystem>
#include <optional>

namespace Velmarix {

// The editor's recovery folder: named only.
struct EditorRecovery {
    std::optional<std::filesystem::path> directory;
};

}  // namespace Velmarix
