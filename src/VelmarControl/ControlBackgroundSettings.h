#pragma once
// The user's one choice of how coordination events reach idle agents, kept
// in "background-settings.json". No file means nothing was ever chosen: the
// events are delivered automatically.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlSettingsStore.h"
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

struct ControlBackgroundSettingsRules {
    using Value = ControlBackgroundSettings;
    using Error = ControlFailure;
    static constexpr std::string_view fileName = "background-settings.json";
    static constexpr std::size_t maximumBytes = 65536;
    // Nothing saved yet: deliver automatically.
    static std::optional<Value> missing() { return ControlBackgroundSettings{}; }
    static bool valid(const Value&) { return true; }
    static ControlError invalid() { return ControlError("invalid_request", "Invalid background settings"); }
    // Delivery stays off while the file does not load: a new choice must be
    // able to mend it.
    static constexpr bool replacesDamagedFile = true;
};

// load() gives the default settings for a missing file and passes every
// other failure on; save() replaces the file, a damaged one after moving it
// aside.
class ControlBackgroundSettingsStore : public ControlSettingsStore<ControlBackgroundSettingsRules> {
public:
    using ControlSettingsStore::ControlSettingsStore;
};

}  // namespace VelmarControl
