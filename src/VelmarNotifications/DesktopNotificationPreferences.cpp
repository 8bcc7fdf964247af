#include "VelmarNotifications/DesktopNotificationPreferences.h"

#include <algorithm>
#include <cctype>

namespace VelmarNotifications {

bool UserDefaultsDesktopNotificationPreferences::boolValue(const std::string& key, bool defaultValue) const {
    const auto stored = defaults_.object(key);
    if (!stored) return defaultValue;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) return stored->get<double>() != 0;
    // The defaults' Boolean reading of text: "true" or "yes", or a number.
    if (stored->is_string()) {
        std::string text = stored->get<std::string>();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        if (text == "true" || text == "yes") return true;
        try {
            return std::stod(text) != 0;
        } catch (...) {
            return false;
        }
    }
    return false;
}

void UserDefaultsDesktopNotificationPreferences::set(bool value, const std::string& key) {
    // A failed write reports nothing: the setting stays as it is in memory.
    (void)defaults_.set(key, value);
}

}  // namespace VelmarNotifications
