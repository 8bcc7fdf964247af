#pragma once
// The Kitty keyboard flags of one screen and the stack CSI > u pushes.
#include <cstdint>
#include <vector>

namespace Tessaly {

struct KeyboardModeState {
    int64_t flags = 0;
    std::vector<int> stack;
    bool operator==(const KeyboardModeState&) const = default;
};

}  // namespace Tessaly
