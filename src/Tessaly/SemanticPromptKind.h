#pragma once
// The OSC 133 prompt kinds, in protocol order.
#include <cstdint>

namespace Tessaly {

enum class SemanticPromptKind : uint8_t { initial = 0, right = 1, continuation = 2, secondary = 3 };

}  // namespace Tessaly
