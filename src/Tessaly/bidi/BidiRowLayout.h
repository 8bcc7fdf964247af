#pragma once
// The visual layout of one screen row holding right-to-left text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/screen/BidiPresentationState.h"

namespace Tessaly {

struct BidiCell {
    int64_t logicalCol = 0;  // where the cell starts in logical order
    int64_t width = 1;
    // Drawn instead of the cell's own character (a shaped or mirrored form).
    std::optional<std::u32string> display;
    bool operator==(const BidiCell&) const = default;
};

struct BidiRowLayout {
    std::vector<BidiCell> visualCells;  // left to right, blanks for unused columns
    std::vector<int64_t> logicalToVisualCol;
    std::vector<int64_t> visualToLogicalCol;
    BidiDirection baseDirection = BidiDirection::leftToRight;
    int64_t paragraphRevision = 0;
    bool operator==(const BidiRowLayout&) const = default;
};

}  // namespace Tessaly
