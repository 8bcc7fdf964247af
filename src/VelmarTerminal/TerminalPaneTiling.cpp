/*
 * Divides a rectangle into rows of equally large tiles. It derives the fewest rows the minimum
 * width permits, scores each row count from there up to one tile per row, and lays out the
 * cheapest. Scoring and layout split the tiles among rows in the same way, so the two must change
 * together.
 */
#include "VelmarTerminal/TerminalPaneTiling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VelmarTerminal::TerminalPaneTiling {

namespace {

constexpr double targetAspect = 1.6;

// Cost of all rows holding tilesInRow tiles. Such a row gets tilesInRow / n of the height, which
// keeps tile areas equal. The squared logarithm penalises twice the target aspect as much as half
// of it.
double kindCost(double W, double H, int n, int tilesInRow, int rows) {
    const double aspect = (W / tilesInRow) / (H * tilesInRow / n);
    const double logRatio = std::log(aspect / targetAspect);
    return logRatio * logRatio * double(tilesInRow * rows);
}

}  // namespace

std::vector<PaneRect> frames(int count, const PaneRect& rect, double minimumWidth) {
    if (count <= 0) return {};
    const double W = rect.width, H = rect.height;
    if (!(W > 0) || !(H > 0)) return std::vector<PaneRect>(std::size_t(count), rect);
    const double w = (std::isfinite(minimumWidth) && minimumWidth > 0) ? minimumWidth : preferredMinimumWidth;

    const double columns = std::trunc(W / w);
    // Limited to count while still a double, because a huge quotient would not fit in an int.
    int capacity = columns < 2 ? 1 : int(std::min<double>(columns, count));
    capacity = std::min(capacity, count);
    // Division rounded up: 5 tiles with room for 2 per row need at least 3 rows.
    const int first = (count + capacity - 1) / capacity;

    int best = first;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int r = first; r <= count; ++r) {
        // The first extra rows take one more tile: 5 tiles in 3 rows give 2, 2 and 1.
        const int base = count / r, extra = count % r;
        double cost = 0;
        if (r - extra > 0) cost += kindCost(W, H, count, base, r - extra);
        if (extra > 0) cost += kindCost(W, H, count, base + 1, extra);
        // Strict, so the smaller row count wins a tie.
        if (cost < bestCost) {
            bestCost = cost;
            best = r;
        }
    }

    std::vector<PaneRect> tiles;
    tiles.reserve(std::size_t(count));
    const int base = count / best, extra = count % best;
    int above = 0;
    for (int j = 0; j < best; ++j) {
        const int inRow = j < extra ? base + 1 : base;
        // Edges come from the running tile count rather than from summed heights, so rounding
        // errors do not build up from row to row.
        const double top = rect.y + H * above / count;
        const double height = (rect.y + H * (above + inRow) / count) - top;
        for (int k = 0; k < inRow; ++k) {
            const double left = rect.x + W * k / inRow;
            const double width = (rect.x + W * (k + 1) / inRow) - left;
            tiles.push_back({left, top, width, height});
        }
        above += inRow;
    }
    return tiles;
}

}  // namespace VelmarTerminal::TerminalPaneTiling
