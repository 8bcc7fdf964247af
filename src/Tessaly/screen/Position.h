#pragma once
// A cell coordinate; whether the row counts from the screen top or from the
// buffer's first line is fixed by the user of the value.
#include <cstdint>
#include <string>

namespace Tessaly {

struct Position {
    enum class compareResult : uint8_t { before = 0, after = 1, equal = 2 };

    int64_t col = 0;
    int64_t row = 0;

    bool operator==(const Position&) const = default;

    // Reading order: top to bottom, then left to right.
    static compareResult compare(const Position& a, const Position& b) {
        if (a.row < b.row) return compareResult::before;
        if (a.row > b.row) return compareResult::after;
        if (a.col < b.col) return compareResult::before;
        if (a.col > b.col) return compareResult::after;
        return compareResult::equal;
    }

    std::string debugDescription() const {
        return "col=" + std::to_string(col) + " row=" + std::to_string(row);
    }
};

}  // namespace Tessaly
