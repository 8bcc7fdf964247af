#pragma once
// The text around a position for the application's text hooks.
#include <cstdint>
#include <string>
#include <vector>

#include "Tessaly/LinkMatch.h"

namespace Tessaly {

class Buffer;

struct TerminalTextHookHit {
    struct Utf16Range {
        int64_t location = 0;
        int64_t length = 0;
        bool operator==(const Utf16Range&) const = default;
    };
    struct Cell {
        int64_t row = 0;
        ColumnRange columns;
        Utf16Range utf16Range;
        bool operator==(const Cell&) const = default;
    };
    std::u16string text;
    int64_t utf16Offset = 0;
    const Buffer* buffer = nullptr;  // identity only
    std::vector<Cell> cells;
};

}  // namespace Tessaly
