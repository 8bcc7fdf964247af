/*
 * Lays panes out in rows inside a rectangle and turns a dragged seam into new weights. The
 * constructor takes the rows from the tiling, shares the height among them and then each row's
 * width among its panes through extents(), and records a divider with the extents on both sides of
 * every seam. resized() turns those extents and a translation into a changed layout, and the seam
 * moves when an arrangement is built again from it.
 */
#include "VelmarTerminal/ProjectPaneArrangement.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "VelmarTerminal/TerminalPaneTiling.h"

namespace VelmarTerminal {

using VelmarCore::ProjectPaneLayout;
using VelmarCore::UUID;
using Axis = ProjectPaneArrangement::Divider::Axis;

std::string_view toString(Axis axis) { return axis == Axis::horizontal ? "horizontal" : "vertical"; }

// Built from axis and panes, not position, so it stays the same while the seam moves:
// "vertical-A-B" between two panes, "horizontal-A:B-C" between rows.
std::string ProjectPaneArrangement::Divider::id() const {
    auto join = [](const std::vector<UUID>& ids) {
        std::string text;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i > 0) text += ':';
            text += ids[i].uuidString();
        }
        return text;
    };
    return std::string(toString(axis)) + "-" + join(leadingIDs) + "-" + join(trailingIDs);
}

// Shares `available` by weight but gives no entry less than the floor. Weights 1, 3, 6 with 1000
// available and minimum 290 start as 100, 300, 600. The first is fixed at 290, leaving 710; the
// second would now get about 237, so it is fixed as well, and the third takes 420.
std::vector<double> ProjectPaneArrangement::extents(const std::vector<double>& weights, double available,
                                                    double minimum) {
    const std::size_t n = weights.size();
    if (n == 0) return {};
    // When the minimum cannot fit for all, the equal share replaces it: three entries in 300 with
    // minimum 200 get a floor of 100.
    const double floor = std::min(minimum, available / double(n));
    std::vector<double> results(n, 0);
    std::vector<std::size_t> open(n);
    std::iota(open.begin(), open.end(), 0);
    double remaining = available;
    while (!open.empty()) {
        double sum = 0;
        for (auto i : open) sum += weights[i];
        std::vector<std::size_t> small, rest;
        // Repeated because fixing one entry shrinks what the others share. Each further pass has
        // fewer open entries, so the loop ends.
        for (auto i : open) (remaining * weights[i] / sum < floor ? small : rest).push_back(i);
        if (small.empty()) {
            for (auto i : open) results[i] = remaining * weights[i] / sum;
            break;
        }
        for (auto i : small) {
            results[i] = floor;
            remaining -= floor;
        }
        open = std::move(rest);
    }
    const double total = std::accumulate(results.begin(), results.end(), 0.0);
    // The last entry absorbs the rounding error, so the extents fill the space.
    results[n - 1] += available - total;
    return results;
}

ProjectPaneArrangement::ProjectPaneArrangement(const std::vector<UUID>& paneIDs, const ProjectPaneLayout& layout,
                                               const PaneRect& rect) {
    const std::size_t n = paneIDs.size();
    const bool usable = std::isfinite(rect.width) && std::isfinite(rect.height) && std::isfinite(rect.x) &&
                        std::isfinite(rect.y) && rect.width > 0 && rect.height > 0;
    if (n == 0 || !usable) {
        // One empty frame per pane keeps frames_ matched to paneIDs by index; there are no
        // dividers.
        frames_.assign(n, PaneRect{});
        return;
    }

    // Only the grouping of the tiles into rows is kept.
    const auto tiles = TerminalPaneTiling::frames(int(n), rect, tilingMinimumWidth);
    std::vector<std::vector<std::size_t>> rows;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // Tiles of a row share their y; the tolerance absorbs rounding in doubles.
        if (rows.empty() || std::abs(tiles[i].y - tiles[rows.back().back()].y) >= 0.001) rows.emplace_back();
        rows.back().push_back(i);
    }

    std::vector<double> rowWeights;
    for (const auto& row : rows) {
        double sum = 0;
        // A row weighs the sum of its panes, so with weights of 1 a row of two gets twice the
        // height of a row of one, unless the minimum steps in.
        for (auto i : row) sum += layout.weights(paneIDs[i]).vertical;
        rowWeights.push_back(sum);
    }
    const auto heights = extents(rowWeights, rect.height, minimumPaneHeight);

    frames_.resize(n);
    double y = rect.y;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        std::vector<double> widthWeights;
        for (auto i : row) widthWeights.push_back(layout.weights(paneIDs[i]).horizontal);
        const auto widths = extents(widthWeights, rect.width, minimumPaneWidth);
        double x = rect.x;
        for (std::size_t k = 0; k < row.size(); ++k) {
            frames_[row[k]] = {x, y, widths[k], heights[r]};
            x += widths[k];
            // x is already at the shared edge. The divider is centred on it and overlaps both
            // panes, taking no space from them.
            if (k + 1 < row.size())
                dividers_.push_back({Axis::vertical,
                                     {paneIDs[row[k]]},
                                     {paneIDs[row[k + 1]]},
                                     {x - dividerThickness / 2, y, dividerThickness, heights[r]},
                                     widths[k],
                                     widths[k + 1]});
        }
        y += heights[r];
        if (r + 1 < rows.size()) {
            // This seam moves whole rows, so it spans the full width and lists the panes of both.
            Divider divider{Axis::horizontal, {}, {}, {rect.x, y - dividerThickness / 2, rect.width, dividerThickness},
                            heights[r], heights[r + 1]};
            for (auto i : row) divider.leadingIDs.push_back(paneIDs[i]);
            for (auto i : rows[r + 1]) divider.trailingIDs.push_back(paneIDs[i]);
            dividers_.push_back(std::move(divider));
        }
    }
}

ProjectPaneLayout ProjectPaneArrangement::resized(const ProjectPaneLayout& layout, const Divider& divider,
                                                  double translation) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative extents.
    if (!std::isfinite(translation) || !(divider.leadingExtent > 0) || !(divider.trailingExtent > 0)) return layout;
    const double total = divider.leadingExtent + divider.trailingExtent;
    const double axisMinimum = divider.axis == Axis::vertical ? minimumPaneWidth : minimumPaneHeight;
    // Capped at half the total so the two bounds below cannot cross; a pair too small for two
    // minimums is split evenly.
    const double m = std::min(axisMinimum, total * 0.5);
    double newLeading = divider.leadingExtent + translation;
    if (newLeading < m) newLeading = m;
    if (newLeading > total - m) newLeading = total - m;
    const double newTrailing = total - newLeading;

    // A vertical seam changes widths, a horizontal one heights.
    auto component = [&](ProjectPaneLayout::Weights& w) -> double& {
        return divider.axis == Axis::vertical ? w.horizontal : w.vertical;
    };
    auto sum = [&](const std::vector<UUID>& ids) {
        double s = 0;
        for (const auto& id : ids) {
            auto w = layout.weights(id);
            s += component(w);
        }
        return s;
    };
    const double L = sum(divider.leadingIDs), T = sum(divider.trailingIDs);
    ProjectPaneLayout result = layout;
    auto scale = [&](const std::vector<UUID>& ids, double factor) {
        for (const auto& id : ids) {
            auto w = result.weights(id);
            component(w) *= factor;
            result.setWeights(w, id);
        }
    };
    // L + T is kept, so the pair's weight against other panes does not change, and one factor per
    // side keeps the ratios within it. With L = T = 1 and extents 300 and 300, a move by 150 gives
    // 450 of 600, hence weights 1.5 and 0.5 if the minimum allows it.
    scale(divider.leadingIDs, (L + T) * (newLeading / total) / L);
    scale(divider.trailingIDs, (L + T) * (newTrailing / total) / T);
    return result;
}

}  // namespace VelmarTerminal
