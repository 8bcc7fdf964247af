#pragma once
// What the view saw when the mouse button went down.
#include <cstdint>

namespace Tessaly {

struct SemanticPromptPointerSnapshot {
    bool selectionWasActive = false;
    bool didDrag = false;
    int64_t clickCount = 0;
    bool pressWasSemanticEligible = false;
    bool operator==(const SemanticPromptPointerSnapshot&) const = default;
};

}  // namespace Tessaly
