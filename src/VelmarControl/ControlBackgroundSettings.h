#pragma once
// The user's one choice of how coordination events reach idle agents, kept
// in "background-settings.json". No file means nothing was ever chosen: the
// events are delivered automatically.
#include <array>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

enum class ControlBackgroundMode { automatic, notifyOnly, off };
std::string_view toString(ControlBackgroundMode mode);
bool fromString(std::string_view text, ControlBackgroundMode& mode);
inline constexpr std::array<ControlBackgroundMode, 3> allBackgroundModes = {
    ControlBackgroundMode::automatic, ControlBackgroundMode::notifyOnly, ControlBackgroundMode::off};

struct ControlBackgroundSettings {
    ControlBackgroundMode mode = ControlBackgroundMode::automatic;

    bool operator==(const ControlBackgroundSettings&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlBackgroundSettings, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

class ControlBackgroundSettingsStore {
public:
    static constexpr const char* fileName = "background-settings.json";
    static constexpr std::size_t maximumBytes = 65536;

    // Without a root: the default control directory. Touches no file.
    explicit ControlBackgroundSettingsStore(std::optional<std::filesystem::path> root = std::nullopt);

    // The stored settings, or the default when none were ever saved; every
    // other failure is passed on.
    std::expected<ControlBackgroundSettings, ControlFailure> load() const;
    // Replaces the stored settings.
    std::expected<void, ControlFailure> save(const ControlBackgroundSettings& settings) const;

private:
    mutable std::mutex mutex_;
    PrivateControlFiles files_;
};

}  // namespace VelmarControl
