/*
 * Turns a category into its text and back. One switch holds the spellings, and parsing compares
 * its input with what that switch returns, so both directions agree.
 */
#include "VelmarCore/ToolCategory.h"

#include <array>

namespace VelmarCore {
namespace {
// A category missing here would still turn into text, but fromString could not read it back.
constexpr std::array<ToolCategory, 4> allCategories{ToolCategory::harness, ToolCategory::modelServer,
                                                    ToolCategory::infrastructure, ToolCategory::shell};
}

std::string_view toString(ToolCategory category) {
    switch (category) {
        case ToolCategory::harness: return "harness";
        case ToolCategory::modelServer: return "modelServer";
        case ToolCategory::infrastructure: return "infrastructure";
        case ToolCategory::shell: return "shell";
    }
    return "harness";
}

// The match is exact, so "Shell" is refused. On failure category keeps the value it had.
bool fromString(std::string_view text, ToolCategory& category) {
    for (auto candidate : allCategories) {
        if (toString(candidate) == text) {
            category = candidate;
            return true;
        }
    }
    return false;
}

namespace ToolCategories {

std::optional<ToolCategory> fromRawValue(std::string_view text) {
    ToolCategory category{};
    if (!fromString(text, category)) return std::nullopt;
    return category;
}

std::string rawValue(ToolCategory category) { return std::string(toString(category)); }

}  // namespace ToolCategories
}  // namespace VelmarCore
