/*
 * Loads and saves the permission setting as one whole file, holding the mutex for the full call so
 * that accesses through the same store object do not overlap.
 */
#include "VelmarControl/ControlPermissionStore.h"

#include "VelmarControl/ControlPaths.h"

namespace VelmarControl {

namespace {
ControlError invalidSettings() { return ControlError("invalid_request", "Invalid permission settings"); }
}  // namespace

ControlPermissionStore::ControlPermissionStore(std::optional<std::filesystem::path> root)
    : files_(root ? std::move(*root) : ControlPaths::defaultRoot()) {}

std::expected<ControlPermissions, ControlStoreError> ControlPermissionStore::load() {
    std::lock_guard lock(mutex_);
    auto value = files_.read<ControlPermissions>(fileName, maximumBytes);
    if (!value) {
        // Only a missing file yields the initial setting. Other read failures are returned, so a
        // damaged file is not taken for a first start.
        if (value.error() == ControlFileErrorKind::fileReadNoSuchFile) return ControlPermissions::initial();
        return std::unexpected(value.error());
    }
    // Needed after a successful read, because ControlPermissions::fromJSON does not apply these
    // limits.
    if (!value->isValid()) return std::unexpected(invalidSettings());
    return std::move(*value);
}

std::expected<void, ControlStoreError> ControlPermissionStore::save(const ControlPermissions& permissions) {
    std::lock_guard lock(mutex_);
    if (!permissions.isValid()) return std::unexpected(invalidSettings());
    auto written = files_.write(permissions, fileName, maximumBytes, false);
    if (!written) return std::unexpected(written.error());
    return {};
}

}  // namespace VelmarControl
