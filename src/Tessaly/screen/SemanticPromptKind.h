#pragma once
// The OSC 133 prompt kinds, in protocol order.
#include <cstdint>
#include <string_view>

namespace Tessaly {

enum class SemanticPromptKind : uint8_t { initial = 0, right = 1, continuation = 2, secondary = 3 };

// The one-letter name of the kind in OSC 133 options ("k=").
constexpr std::string_view tagName(SemanticPromptKind kind) {
    switch (kind) {
    case SemanticPromptKind::initial: return "i";
    case SemanticPromptKind::right: return "r";
    case SemanticPromptKind::continuation: return "c";
    case SemanticPromptKind::secondary: return "s";
    }
    return "i";
}

constexpr std::string_view description(SemanticPromptKind kind) {
    switch (kind) {
    case SemanticPromptKind::initial: return "initial";
    case SemanticPromptKind::right: return "right";
    case SemanticPromptKind::continuation: return "continuation";
    case SemanticPromptKind::secondary: return "secondary";
    }
    return "initial";
}

}  // namespace Tessaly
