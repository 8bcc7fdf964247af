/*
 * Declares the categories, their conversions to and from text, and a hash that lets them serve as
 * keys in unordered containers.
 */
#pragma once
// What kind of outside program a tool descriptor names.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

enum class ToolCategory { harness, modelServer, infrastructure, shell };

std::string_view toString(ToolCategory category);
bool fromString(std::string_view text, ToolCategory& category);

namespace ToolCategories {
std::optional<ToolCategory> fromRawValue(std::string_view text);
std::string rawValue(ToolCategory category);
}  // namespace ToolCategories

}  // namespace VelmarCore

template <>
struct std::hash<VelmarCore::ToolCategory> {
    // Hashes the text form, so equal categories hash alike; noexcept means an exception in here
    // would end the program.
    std::size_t operator()(VelmarCore::ToolCategory category) const noexcept {
        return std::hash<std::string_view>()(toString(category));
    }
};
