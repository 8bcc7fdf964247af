#pragma once
// A shown selection as search sees it; `end` is exclusive.
#include "Tessaly/screen/Position.h"

namespace Tessaly {

struct SearchSelection {
    Position start;
    Position end;

    bool operator==(const SearchSelection&) const = default;
};

}  // namespace Tessaly
