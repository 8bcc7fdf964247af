#pragma once
// Keeps the one permission setting in "permissions.json" of the control
// directory. A value that breaks its limits is refused both ways, so the
// file on disk is never replaced by one the rules would reject.
#include <cstddef>
#include <optional>
#include <string_view>

#include "VelmarControl/ControlPermissions.h"
#include "VelmarControl/ControlSettingsStore.h"
#include "VelmarControl/ControlStoreError.h"

namespace VelmarControl {

struct ControlPermissionRules {
    using Value = ControlPermissions;
    using Error = ControlStoreError;
    static constexpr std::string_view fileName = "permissions.json";
    static constexpr std::size_t maximumBytes = 1048576;
    // Nothing stored yet: disabled, with the default rules.
    static std::optional<Value> missing() { return ControlPermissions::initial(); }
    static bool valid(const Value& value) { return value.isValid(); }
    static ControlError invalid() { return ControlError("invalid_request", "Invalid permission settings"); }
};

class ControlPermissionStore : public ControlSettingsStore<ControlPermissionRules> {
public:
    using ControlSettingsStore::ControlSettingsStore;
};

}  // namespace VelmarControl
