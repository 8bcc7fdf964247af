#pragma once
// One OSC 133 mark on a row.
#include <cstdint>

#include "Tessaly/screen/SemanticPromptKind.h"

namespace Tessaly {

struct SemanticMark {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    int64_t column = 0;
    uint64_t group = 0;

    bool operator==(const SemanticMark&) const = default;
};

}  // namespace Tessaly
