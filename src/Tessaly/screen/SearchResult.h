#pragma once
// A match in buffer cells: the first matched cell (absolute row) and the
// number of cells up to just after the last, counting `cols` per row crossed.
#include <cstdint>
#include <string>

namespace Tessaly {

struct SearchResult {
    // The term of a plain search, the matched text of a regular expression (UTF-8).
    std::string term;
    int64_t col = 0;
    int64_t row = 0;
    int64_t size = 0;

    bool operator==(const SearchResult&) const = default;
};

}  // namespace Tessaly
