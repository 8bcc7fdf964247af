/*
 * Loads and saves the set of guide replacements as one size-limited file, holding mutex_
 * throughout so that calls on one store do not overlap.
 */
#include "VelmarControl/ControlUsageGuideStore.h"

#include "VelmarControl/ControlPaths.h"

namespace VelmarControl {

namespace {
ControlError invalidSettings() { return ControlError("invalid_request", "Invalid usage guide settings"); }
}  // namespace

ControlUsageGuideStore::ControlUsageGuideStore(std::optional<std::filesystem::path> root)
    : files_(root ? std::move(*root) : ControlPaths::defaultRoot()) {}

std::expected<ControlUsageGuides, ControlStoreError> ControlUsageGuideStore::load() {
    std::lock_guard lock(mutex_);
    auto value = files_.read<ControlUsageGuides>(fileName, maximumBytes);
    if (!value) {
        // Only an absent file counts as no replacements. Other read errors reach the caller, so an
        // unreadable file is not mistaken for an empty set.
        if (value.error() == ControlFileErrorKind::fileReadNoSuchFile) return ControlUsageGuides();
        return std::unexpected(value.error());
    }
    if (!value->isValid()) return std::unexpected(invalidSettings());
    return std::move(*value);
}

std::expected<void, ControlStoreError> ControlUsageGuideStore::save(const ControlUsageGuides& guides) {
    std::lock_guard lock(mutex_);
    // Checked before the write, so a refused set never reaches the file.
    if (!guides.isValid()) return std::unexpected(invalidSettings());
    auto written = files_.write(guides, fileName, maximumBytes, false);
    if (!written) return std::unexpected(written.error());
    return {};
}

}  // namespace VelmarControl
