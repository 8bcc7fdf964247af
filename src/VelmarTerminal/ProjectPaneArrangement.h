#pragma once
// Where each visible pane of a project tab goes, and the seams between
// neighbours that the user drags to resize. Balanced tiling decides how many
// panes share a row; the stored weights decide row heights and the widths in
// each row, so sizes survive a resize of the area and the coming and going of
// other panes. Lengths in points, y downwards.
#include <string>
#include <vector>

#include "VelmarCore/ProjectPaneLayout.h"
#include "VelmarCore/UUID.h"
#include "VelmarTerminal/PaneGeometry.h"

namespace VelmarTerminal {

class ProjectPaneArrangement {
public:
    static constexpr double minimumPaneWidth = 180;
    static constexpr double minimumPaneHeight = 100;
    // Rows are grouped as balanced tiling groups them at this minimum width.
    static constexpr double tilingMinimumWidth = 360;
    static constexpr double dividerThickness = 6;

    struct Divider {
        enum class Axis { horizontal, vertical };  // horizontal: between rows
        Axis axis = Axis::vertical;
        std::vector<VelmarCore::UUID> leadingIDs;
        std::vector<VelmarCore::UUID> trailingIDs;
        PaneRect frame;
        double leadingExtent = 0;
        double trailingExtent = 0;

        // Axis and pane ids only, never geometry, so a handle keeps its
        // identity while a drag moves it.
        std::string id() const;
        bool operator==(const Divider&) const = default;
    };

    ProjectPaneArrangement(const std::vector<VelmarCore::UUID>& paneIDs, const VelmarCore::ProjectPaneLayout& layout,
                           const PaneRect& rect);

    const std::vector<PaneRect>& frames() const { return frames_; }
    const std::vector<Divider>& dividers() const { return dividers_; }

    // The weights after dragging `divider` by `translation` points (positive
    // grows the left or upper side); unchanged when it cannot move.
    static VelmarCore::ProjectPaneLayout resized(const VelmarCore::ProjectPaneLayout& layout, const Divider& divider,
                                                 double translation);

    // Splits `available` by weights without squeezing an item below
    // `minimum` while all fit at the minimum; the results add up exactly.
    static std::vector<double> extents(const std::vector<double>& weights, double available, double minimum);

private:
    std::vector<PaneRect> frames_;
    std::vector<Divider> dividers_;
};

std::string_view toString(ProjectPaneArrangement::Divider::Axis axis);

}  // namespace VelmarTerminal
