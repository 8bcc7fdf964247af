/*
 * Turns the delivery mode into its stored text and back, and loads and saves it as a small file.
 * Decoding goes through fromString's table lookup, so toString holds the only spelling of each
 * mode. A mutex orders loads and saves made through one store object.
 */
#include "VelmarControl/ControlBackgroundSettings.h"

#include "VelmarControl/ControlPaths.h"

namespace VelmarControl {

using VelmarCore::JSON;

std::string_view toString(ControlBackgroundMode mode) {
    switch (mode) {
    case ControlBackgroundMode::automatic: return "automatic";
    case ControlBackgroundMode::notifyOnly: return "notifyOnly";
    case ControlBackgroundMode::off: return "off";
    }
    // A value outside the enumeration reads as "off", the choice that delivers nothing.
    return "off";
}

bool fromString(std::string_view text, ControlBackgroundMode& mode) {
    // A new mode must also be listed in allBackgroundModes, or its text is never recognised. The
    // match is exact, and mode keeps its old value on failure.
    for (auto m : allBackgroundModes)
        if (toString(m) == text) {
            mode = m;
            return true;
        }
    return false;
}

JSON ControlBackgroundSettings::toJSON() const { return VelmarCore::ObjectWriter().set("mode", mode).json(); }

std::expected<ControlBackgroundSettings, VelmarCore::DecodingError> ControlBackgroundSettings::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundSettings>(json, "ControlBackgroundSettings",
                                                               [](const VelmarCore::ObjectReader& r) {
                                                                   ControlBackgroundSettings v;
                                                                   // A file without a mode fails to decode; the
                                                                   // automatic default is for a missing file only.
                                                                   v.mode = r.required<ControlBackgroundMode>("mode");
                                                                   return v;
                                                               });
}

ControlBackgroundSettingsStore::ControlBackgroundSettingsStore(std::optional<std::filesystem::path> root)
    : files_(root ? *root : ControlPaths::defaultRoot()) {}

std::expected<ControlBackgroundSettings, ControlFailure> ControlBackgroundSettingsStore::load() const {
    std::lock_guard lock(mutex_);
    auto settings = files_.read<ControlBackgroundSettings>(fileName, maximumBytes);
    if (!settings) {
        // Only a missing file counts as "nothing chosen"; a file that cannot be read or decoded is
        // reported, not replaced by the default.
        if (settings.error() == ControlFileErrorKind::fileReadNoSuchFile) return ControlBackgroundSettings{};
        return std::unexpected(ControlFailure(settings.error()));
    }
    return *settings;
}

std::expected<void, ControlFailure> ControlBackgroundSettingsStore::save(const ControlBackgroundSettings& settings) const {
    std::lock_guard lock(mutex_);
    // Uses the same size limit as load, so what is saved can be read back.
    if (auto written = files_.write(settings, fileName, maximumBytes, false); !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

}  // namespace VelmarControl
