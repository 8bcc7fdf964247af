/*
 * Finds the character that a combining mark joins by stepping back over the spacer cells of wide
 * characters, and adds yBase so that the row indexes the line ring.
 */
#include "Tessaly/screen/CombiningTarget.h"

#include "Tessaly/screen/Buffer.h"

namespace Tessaly {

std::optional<CombiningTarget> combiningTarget(Buffer& buffer) {
    const int64_t row = buffer.y() + buffer.yBase();
    const int64_t x = buffer.x();
    if (x <= 0) return std::nullopt;
    const BufferLine& line = *buffer.lines()[row];
    int64_t col = x - 1;
    while (col > 0 && line[col].width == 0) col--;
    const CharData& cell = line[col];  // past the end reads the last cell
    if (cell.code == 0 || cell.width <= 0) return std::nullopt;
    return CombiningTarget{row, col};
}

}  // namespace Tessaly
