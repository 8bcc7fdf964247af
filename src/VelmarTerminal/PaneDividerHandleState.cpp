/*
 * Turns drag reports into layouts and hover reports into cursor changes for the caller to apply.
 */
#include "VelmarTerminal/PaneDividerHandleState.h"

namespace VelmarTerminal {

using Axis = ProjectPaneArrangement::Divider::Axis;

PaneDividerHandleState::Cursor PaneDividerHandleState::cursor() const {
    return divider_.axis == Axis::vertical ? Cursor::resizeLeftRight : Cursor::resizeUpDown;
}

// Translations are totals: reports of 10 and then 15 move the seam by 15, not 25.
VelmarCore::ProjectPaneLayout PaneDividerHandleState::dragChanged(const VelmarCore::ProjectPaneLayout& current,
                                                                   double translationX, double translationY) {
    // Later reports ignore `current`, and update() does not touch this copy, until the drag ends.
    if (!dragOrigin_) dragOrigin_.emplace(current, divider_);
    const auto& [layout, divider] = *dragOrigin_;
    const double translation = divider.axis == Axis::vertical ? translationX : translationY;
    return ProjectPaneArrangement::resized(layout, divider, translation);
}

std::optional<PaneDividerHandleState::CursorChange> PaneDividerHandleState::hoverChanged(bool hovering) {
    if (hovering == hovering_) return std::nullopt;
    hovering_ = hovering;
    return CursorChange{hovering ? CursorChange::Kind::push : CursorChange::Kind::pop, cursor()};
}

// Also drops a running drag, and pops only if a push is outstanding, so a following
// hoverChanged(false) returns nothing.
std::optional<PaneDividerHandleState::CursorChange> PaneDividerHandleState::disappeared() {
    dragOrigin_.reset();
    if (!hovering_) return std::nullopt;
    hovering_ = false;
    return CursorChange{CursorChange::Kind::pop, cursor()};
}

}  // namespace VelmarTerminal
