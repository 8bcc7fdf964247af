#pragma once
// A prompt mark as a position in the buffer.
#include "Tessaly/screen/Position.h"
#include "Tessaly/screen/SemanticPromptKind.h"

namespace Tessaly {

struct SemanticPromptAnchor {
    Position position;
    SemanticPromptKind kind = SemanticPromptKind::initial;

    bool operator==(const SemanticPromptAnchor&) const = default;
};

}  // namespace Tessaly
