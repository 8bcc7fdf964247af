#include "VelmarControl/ControlBackgroundSettings.h"


namespace VelmarControl {

using VelmarCore::JSON;

std::string_view toString(ControlBackgroundMode mode) {
    switch (mode) {
    case ControlBackgroundMode::automatic: return "automatic";
    case ControlBackgroundMode::notifyOnly: return "notifyOnly";
    case ControlBackgroundMode::off: return "off";
    }
    return "off";
}

bool fromString(std::string_view text, ControlBackgroundMode& mode) {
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
                                                                   v.mode = r.required<ControlBackgroundMode>("mode");
                                                                   return v;
                                                               });
}

}  // namespace VelmarControl
