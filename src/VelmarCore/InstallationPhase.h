#pragma once
// The step an installation is in, in the order it passes them.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

// installingNode: the private Node.js that npm harnesses need where the
// system's is too old, installed once before the first of them.
enum class InstallationPhase { checking, installingNode, downloading, verifying };

std::string_view toString(InstallationPhase phase);
bool fromString(std::string_view text, InstallationPhase& phase);

namespace InstallationPhases {
std::optional<InstallationPhase> fromRawValue(std::string_view text);
std::string rawValue(InstallationPhase phase);
}  // namespace InstallationPhases

}  // namespace VelmarCore

template <>
struct std::hash<VelmarCore::InstallationPhase> {
    std::size_t operator()(VelmarCore::InstallationPhase phase) const noexcept {
        return std::hash<std::string_view>()(toString(phase));
    }
};
