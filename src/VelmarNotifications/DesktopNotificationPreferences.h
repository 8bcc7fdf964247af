#pragma once
// Where the two settings of system notifications persist.
#include <string>

#include "VelmarPlatform/UserDefaults.h"

namespace VelmarNotifications {

class DesktopNotificationPreferences {
public:
    virtual ~DesktopNotificationPreferences() = default;
    // The stored Boolean, or the default when nothing is stored.
    virtual bool boolValue(const std::string& key, bool defaultValue) const = 0;
    virtual void set(bool value, const std::string& key) = 0;
};

// Over the user defaults: a stored false is honoured although the default
// is true; a key never written gives the default.
class UserDefaultsDesktopNotificationPreferences final : public DesktopNotificationPreferences {
public:
    explicit UserDefaultsDesktopNotificationPreferences(VelmarPlatform::UserDefaults defaults)
        : defaults_(std::move(defaults)) {}
    const VelmarPlatform::UserDefaults& defaults() const { return defaults_; }

    bool boolValue(const std::string& key, bool defaultValue) const override;
    void set(bool value, const std::string& key) override;

private:
    VelmarPlatform::UserDefaults defaults_;
};

}  // namespace VelmarNotifications
