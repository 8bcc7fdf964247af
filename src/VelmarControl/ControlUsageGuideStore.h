#pragma once
// Keeps the user's usage-guide replacements in "usage-guides.json" of the
// control directory. Every save replaces the whole set; an invalid set is
// refused on loading and on saving.
#include <cstddef>
#include <optional>
#include <string_view>

#include "VelmarControl/ControlSettingsStore.h"
#include "VelmarControl/ControlStoreError.h"
#include "VelmarControl/ControlUsageGuides.h"

namespace VelmarControl {

struct ControlUsageGuideRules {
    using Value = ControlUsageGuides;
    using Error = ControlStoreError;
    static constexpr std::string_view fileName = "usage-guides.json";
    static constexpr std::size_t maximumBytes = 262144;
    // No file yet: no replacements, every guide built in.
    static std::optional<Value> missing() { return ControlUsageGuides(); }
    static bool valid(const Value& value) { return value.isValid(); }
    static ControlError invalid() { return ControlError("invalid_request", "Invalid usage guide settings"); }
};

class ControlUsageGuideStore : public ControlSettingsStore<ControlUsageGuideRules> {
public:
    using ControlSettingsStore::ControlSettingsStore;
};

}  // namespace VelmarControl
