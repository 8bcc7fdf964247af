#pragma once
// The state of one divider handle between panes: a drag always starts again
// from the layout and divider captured when it began, so the panes follow
// the pointer without accumulating error; hovering pushes a resize cursor
// that leaving (or the handle disappearing) pops exactly once.
#include <optional>
#include <utility>

#include "VelmarTerminal/ProjectPaneArrangement.h"

namespace VelmarTerminal {

class PaneDividerHandleState {
public:
    enum class Cursor { resizeLeftRight, resizeUpDown };
    struct CursorChange {
        enum class Kind { push, pop } kind;
        Cursor cursor;  // what was pushed, or what is popped
        bool operator==(const CursorChange&) const = default;
    };

    static constexpr double highlightedOpacity = 0.7;
    static constexpr double idleOpacity = 0.001;  // invisible, still hit-tested

    explicit PaneDividerHandleState(ProjectPaneArrangement::Divider divider) : divider_(std::move(divider)) {}

    // The arrangement moved the divider (a new frame and extents, same id).
    void update(ProjectPaneArrangement::Divider divider) { divider_ = std::move(divider); }
    const ProjectPaneArrangement::Divider& divider() const { return divider_; }

    // One change of the drag with its total translation in window points;
    // answers the layout to store in the binding.
    VelmarCore::ProjectPaneLayout dragChanged(const VelmarCore::ProjectPaneLayout& current, double translationX,
                                              double translationY);
    void dragEnded() { dragOrigin_.reset(); }
    bool dragging() const { return dragOrigin_.has_value(); }

    // A hover report; a repeated state changes nothing.
    std::optional<CursorChange> hoverChanged(bool hovering);
    std::optional<CursorChange> disappeared();

    bool hovering() const { return hovering_; }
    double opacity() const { return hovering_ || dragOrigin_ ? highlightedOpacity : idleOpacity; }
    Cursor cursor() const;

private:
    ProjectPaneArrangement::Divider divider_;
    std::optional<std::pair<VelmarCore::ProjectPaneLayout, ProjectPaneArrangement::Divider>> dragOrigin_;
    bool hovering_ = false;
};

}  // namespace VelmarTerminal
