#pragma once
// A prompt mark as a position in the buffer.
#include "Tessaly/Position.h"
#include "Tessaly/SemanticPromptKind.h"

namespace Tessaly {

struct SemanticPromptAnchor {
    Position position;
    SemanticPromptKind kind = SemanticPromptKind::initial;

    bool operator==(const SemanticPromptAnchor&) const = default;
};

}  // namespace Tessaly
