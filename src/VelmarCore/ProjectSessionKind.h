#pragma once
// Whether a session runs a harness or a plain shell.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

enum class ProjectSessionKind { agent, terminal };

std::string_view toString(ProjectSessionKind kind);
bool fromString(std::string_view text, ProjectSessionKind& kind);

namespace ProjectSessionKinds {
std::optional<ProjectSessionKind> fromRawValue(std::string_view text);
std::string rawValue(ProjectSessionKind kind);
}  // namespace ProjectSessionKinds

}  // namespace VelmarCore

template <>
struct std::hash<VelmarCore::ProjectSessionKind> {
    std::size_t operator()(VelmarCore::ProjectSessionKind kind) const noexcept {
        return std::hash<std::string_view>()(toString(kind));
    }
};
