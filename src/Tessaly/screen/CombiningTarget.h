#pragma once
// The cell a zero-width character printed at the cursor attaches to.
#include <cstdint>
#include <optional>

namespace Tessaly {

class Buffer;

struct CombiningTarget {
    int64_t y = 0;  // absolute row in the line ring
    int64_t x = 0;  // column
    bool operator==(const CombiningTarget&) const = default;
};

// Walks left from the cursor over width-0 cells; none at column 0 or when
// the cell found is empty.
std::optional<CombiningTarget> combiningTarget(Buffer& buffer);

}  // namespace Tessaly
