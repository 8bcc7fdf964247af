#pragma once
// The input phase of the active prompt.
#include <cstdint>

namespace Tessaly {

enum class SemanticInputState : uint8_t { idle, prompt, armed, submitted };

}  // namespace Tessaly
