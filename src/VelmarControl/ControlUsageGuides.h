#pragma once
// The user's replacements of the built-in usage guides, one text per known
// harness and role, and the revision digest an agent uses to notice that its
// guide changed.
#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "VelmarControl/ControlUsageGuideRole.h"
#include "VelmarCore/JSONCodec.h"

namespace VelmarControl {

struct ControlUsageGuides {
    static constexpr std::array<std::string_view, 4> harnessIDs{"claude", "codex", "gemini", "opencode"};
    static constexpr std::size_t maximumTextBytes = 16000;

    std::map<std::string, std::string> overrides;

    ControlUsageGuides() = default;
    explicit ControlUsageGuides(std::map<std::string, std::string> overrides) : overrides(std::move(overrides)) {}

    static std::string key(std::string_view harnessID, ControlUsageGuideRole role);

    std::string text(std::string_view harnessID, ControlUsageGuideRole role) const;
    bool isCustomized(std::string_view harnessID, ControlUsageGuideRole role) const;
    std::string revision(std::string_view harnessID, ControlUsageGuideRole role) const;

    static bool validText(std::string_view text);
    bool isValid() const;

    bool operator==(const ControlUsageGuides&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlUsageGuides, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl
