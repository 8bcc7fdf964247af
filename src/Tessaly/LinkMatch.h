#pragma once
// A link found in terminal text: an OSC 8 hyperlink or a URL or path that is
// merely written there.
#include <cstdint>
#include <string>
#include <vector>

namespace Tessaly {

// A half-open column range.
struct ColumnRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;
    bool operator==(const ColumnRange&) const = default;
};

struct LinkMatch {
    struct RowRange {
        int64_t row = 0;
        ColumnRange range;
        bool operator==(const RowRange&) const = default;
    };
    std::string text;
    int64_t row = 0;
    ColumnRange range;
    bool isExplicit = false;
    std::vector<RowRange> rowRanges;
    bool operator==(const LinkMatch&) const = default;
};

}  // namespace Tessaly
