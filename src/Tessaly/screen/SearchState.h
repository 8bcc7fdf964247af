#pragma once
// What links consecutive search steps.
#include <optional>
#include <string>

#include "Tessaly/screen/SearchOptions.h"

namespace Tessaly {

struct SearchState {
    std::optional<std::string> cachedSearchTerm;
    std::optional<SearchOptions> lastSearchOptions;
};

}  // namespace Tessaly
