#pragma once
// The G0..G3 designations and the set invoked into GL. A null set maps
// nothing.
#include <array>
#include <cstdint>

#include "Tessaly/screen/CharSets.h"

namespace Tessaly {

struct CharacterSets {
    const CharSet* charset = nullptr;
    std::array<const CharSet*, 4> gCharsets{};
    uint8_t gLevel = 0;

    // SI, SO and the locking shifts.
    void setgLevel(uint8_t level) {
        gLevel = level;
        charset = level < gCharsets.size() ? gCharsets[level] : nullptr;
    }
    // A designation; the set in use follows when its slot is invoked.
    void setgCharset(uint8_t slot, const CharSet* set) {
        if (slot >= gCharsets.size()) return;
        gCharsets[slot] = set;
        if (slot == gLevel) charset = set;
    }
    bool operator==(const CharacterSets&) const = default;
};

}  // namespace Tessaly
