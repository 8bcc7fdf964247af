#pragma once
// Keeps the user's usage-guide replacements in "usage-guides.json" of the
// control directory. Every save replaces the whole set; an invalid set is
// refused on loading and on saving.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "VelmarControl/ControlStoreError.h"
#include "VelmarControl/ControlUsageGuides.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

class ControlUsageGuideStore {
public:
    static constexpr std::string_view fileName = "usage-guides.json";
    static constexpr std::size_t maximumBytes = 262144;

    // Without a root, the default control directory. Touches nothing on disk.
    explicit ControlUsageGuideStore(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return files_.root(); }

    // No file yet: no replacements, every guide built in.
    std::expected<ControlUsageGuides, ControlStoreError> load();
    std::expected<void, ControlStoreError> save(const ControlUsageGuides& guides);

private:
    std::mutex mutex_;
    PrivateControlFiles files_;
};

}  // namespace VelmarControl
