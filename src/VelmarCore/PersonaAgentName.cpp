#include "VelmarCore/PersonaAgentName.h"

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace VelmarCore::PersonaAgentName {
namespace {

bool isRefused(char32_t c) {
    if (isControlOrFormat(c)) return true;
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::optional<std::string> normalized(std::string_view name) {
    // Measured before trimming: surrounding spaces count.
    if (name.size() > maximumUTF8Bytes) return std::nullopt;
    if (containsScalar(name, isRefused)) return std::nullopt;
    std::string result = canonicalComposition(trimmingWhitespaceAndNewlines(name));
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace VelmarCore::PersonaAgentName
