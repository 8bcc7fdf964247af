#pragma once
// Keeps the one permission setting in "permissions.json" of the control
// directory. A value that breaks its limits is refused both ways, so the
// file on disk is never replaced by one the rules would reject.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "VelmarControl/ControlPermissions.h"
#include "VelmarControl/ControlStoreError.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

class ControlPermissionStore {
public:
    static constexpr std::string_view fileName = "permissions.json";
    static constexpr std::size_t maximumBytes = 1048576;

    // Without a root, the default control directory. Touches nothing on disk.
    explicit ControlPermissionStore(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return files_.root(); }

    // The stored value; the initial (disabled) value when nothing was ever
    // stored. A bad file is reported, never repaired or replaced.
    std::expected<ControlPermissions, ControlStoreError> load();
    std::expected<void, ControlStoreError> save(const ControlPermissions& permissions);

private:
    std::mutex mutex_;
    PrivateControlFiles files_;
};

}  // namespace VelmarControl
